import QtQuick
import Velk.Ui
import Velk.Screens

// Alerts: the lowest level that alerts, whether the desktop takes notifications, and a test
// notification with its result.
VelkSection {
    id: root
    required property SettingsPresenter screen
    // The fixed texts, there from the presenter's start.
    readonly property var texts: screen.texts
    readonly property var notification: screen ? screen.notification : ({})

    title: root.texts.alertsTitle
    spacing: 10

    Item {
        width: parent.width
        height: Math.max(levelLabel.implicitHeight, picker.implicitHeight)
        Text {
            id: levelLabel
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - picker.width - 12)
            text: root.texts.alertLevelLabel
            font: Theme.body
            color: Theme.text
            elide: Text.ElideRight
        }
        SettingsPicker {
            id: picker
            objectName: "alertLevelPicker"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            accessibleName: levelLabel.text
            choices: root.screen ? root.screen.alertChoices : []
            value: root.screen ? root.screen.alertLevel : ""
            onChosen: function(choice) { if (root.screen) root.screen.chooseAlertLevel(choice) }
        }
    }
    SettingsNote {
        objectName: "alertsHelp"
        text: root.texts.alertsHelp
    }
    VelkLabel {
        objectName: "notificationStatus"
        width: parent.width
        wrap: true
        iconSize: 13
        spacing: 6
        font: Theme.caption
        // Empty until the presenter first reads the host (it needs the controller).
        text: root.notification.text !== undefined ? root.notification.text : ""
        icon: root.notification.icon !== undefined ? root.notification.icon : "minusCircle"
        color: root.notification.color !== undefined ? Theme.named(root.notification.color)
                                                     : Theme.secondaryText
    }
    VelkButton {
        objectName: "testNotificationButton"
        kind: "secondary"
        text: root.texts.testButton
        enabled: root.screen !== null && !root.screen.sendingTest
        onClicked: root.screen.sendTestNotification()
    }
    // The result's room is kept from the start (two lines of its font, more only for a longer
    // text), so the result appearing moves nothing under the pointer: not the AI card's
    // switch right below, not the button pressed again.
    Item {
        objectName: "testResultSlot"
        width: parent.width
        height: Math.max(resultMetrics.lineSpacing * 2, result.visible ? result.implicitHeight : 0)
        FontMetrics {
            id: resultMetrics
            font: Theme.caption
        }
        SettingsNote {
            id: result
            objectName: "testResult"
            width: parent.width
            visible: root.screen !== null && root.screen.testResult !== ""
            text: root.screen ? root.screen.testResult : ""
        }
    }
}
