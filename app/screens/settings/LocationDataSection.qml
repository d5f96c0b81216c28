import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The offline IP location databases: their state and edition, automatic monthly updates, a
// check at once, and the provider's attribution.
VelkSection {
    id: root
    required property SettingsPresenter screen
    // The fixed texts, there from the presenter's start.
    readonly property var texts: screen.texts
    readonly property var location: screen ? screen.location : ({})

    function text(key) { return root.texts[key] }
    // Empty until the presenter first reads the host (it needs the controller).
    function value(key) { return root.location[key] !== undefined ? root.location[key] : "" }

    title: root.text("locationTitle")
    spacing: 10

    VelkLabel {
        objectName: "databaseStatus"
        width: parent.width
        wrap: true
        iconSize: 13
        spacing: 6
        font: Theme.caption
        icon: root.value("statusIcon") !== "" ? root.value("statusIcon") : "minusCircle"
        text: root.value("status")
    }
    SettingsNote {
        objectName: "databaseVersion"
        visible: root.value("version") !== ""
        text: root.value("version")
    }
    SettingsNote {
        objectName: "locationNote"
        text: root.text("locationNote")
    }
    Item {
        width: parent.width
        height: Math.max(autoLabel.implicitHeight, autoSwitch.implicitHeight)
        Text {
            id: autoLabel
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - autoSwitch.width - 12)
            text: root.text("autoUpdate")
            font: Theme.body
            color: Theme.text
            elide: Text.ElideRight
        }
        Switch {
            id: autoSwitch
            objectName: "autoUpdateSwitch"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            implicitWidth: indicator.implicitWidth
            implicitHeight: indicator.implicitHeight
            checked: root.value("autoUpdate") === true
            Accessible.name: autoLabel.text
            onToggled: {
                const on = checked
                checked = Qt.binding(function() { return root.value("autoUpdate") === true })
                if (root.screen) root.screen.setLocationAutoUpdate(on)
            }
            indicator: Rectangle {
                implicitWidth: 30
                implicitHeight: 18
                radius: 9
                color: autoSwitch.checked ? Theme.accent : Theme.controlBackground
                border.width: 1
                border.color: autoSwitch.checked ? Theme.accent : Theme.controlBorder
                Rectangle {
                    x: autoSwitch.checked ? parent.width - width - 2 : 2
                    y: 2
                    width: 14
                    height: 14
                    radius: 7
                    color: "white"
                    border.width: 1
                    border.color: Theme.controlBorder
                }
            }
            contentItem: Item {}
        }
    }
    SettingsNote {
        objectName: "updateNote"
        text: root.text("updateNote")
    }
    Item {
        width: parent.width
        height: Math.max(checkButton.implicitHeight, updateStatus.implicitHeight)
        VelkButton {
            id: checkButton
            objectName: "checkUpdateButton"
            anchors.verticalCenter: parent.verticalCenter
            kind: "secondary"
            text: root.text("checkNow")
            enabled: root.screen !== null && root.value("checking") !== true
            onClicked: root.screen.checkLocationUpdate()
        }
        Text {
            id: updateStatus
            objectName: "updateStatus"
            visible: text !== ""
            anchors.verticalCenter: parent.verticalCenter
            x: checkButton.width + 8
            width: Math.max(0, parent.width - x)
            text: root.value("updateStatus")
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
    SettingsLink {
        objectName: "attributionLink"
        width: Math.min(implicitWidth, parent.width)
        text: root.text("attribution")
        url: root.value("attributionUrl")
    }
}
