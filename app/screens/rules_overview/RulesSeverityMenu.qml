import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// The severity menu of a rule: shows the rule's choice and offers every choice; picking one
// only asks for it, the shown choice follows the state.
Item {
    id: root
    // [{key, text}]
    property var choices: []
    // The rule's current key ("" for from evidence).
    property string current: ""
    property string label: ""
    signal chosen(string key)

    readonly property string currentText: {
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i].key === current) return choices[i].text
        }
        return ""
    }
    // As wide as the widest choice, so the row does not move when the choice changes.
    readonly property real textWidth: {
        let widest = 0
        for (let i = 0; i < choices.length; ++i) {
            widest = Math.max(widest, metrics.advanceWidth(choices[i].text))
        }
        return Math.ceil(widest)
    }

    implicitWidth: textWidth + 8 + 8 + 10 + 6
    implicitHeight: Math.max(shown.implicitHeight, 10) + 6
    Accessible.role: Accessible.ComboBox
    Accessible.name: label

    FontMetrics {
        id: metrics
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }
    Rectangle {
        anchors.fill: parent
        radius: 5
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.controlBorder
    }
    Text {
        id: shown
        objectName: "severityText"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.currentText
        font.family: Theme.fontFamily
        font.pixelSize: 12
        color: Theme.text
    }
    VelkIconView {
        x: root.width - 8 - width
        anchors.verticalCenter: parent.verticalCenter
        icon: "chevronDown"
        size: 10
        color: Theme.secondaryText
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        onClicked: menuHolder.active = true
    }
    // Made while it shows: every rule's row holds one.
    Loader {
        id: menuHolder
        active: false
        sourceComponent: menuComponent
    }
    Component {
        id: menuComponent
        Popup {
            id: menu
            objectName: "severityMenu"
            y: root.height + 2
            Component.onCompleted: open()
            onClosed: menuHolder.active = false
            padding: 4
            background: Rectangle {
                radius: 6
                color: Theme.cardBackground
                border.width: 1
                border.color: Theme.separator
            }
            Column {
                Repeater {
                    model: root.choices
                    delegate: Rectangle {
                        id: choice
                        required property var modelData
                        objectName: "severityChoice"
                        width: Math.max(root.width, label.implicitWidth + 16)
                        height: label.implicitHeight + 8
                        radius: 4
                        color: hover.hovered ? Theme.accentTint : "transparent"
                        Text {
                            id: label
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: choice.modelData.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: Theme.text
                        }
                        HoverHandler { id: hover }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                menu.close()
                                root.chosen(choice.modelData.key)
                            }
                        }
                    }
                }
            }
        }
    }
}
