import QtQuick
import Velk.Ui

// A small switch that shows `on` as it is given and only asks for the other value when
// clicked: the rules screen's switches move once the core's answer is in the state.
Item {
    id: root
    property bool on: false
    property string label: ""
    signal toggled(bool wanted)

    implicitWidth: 28
    implicitHeight: 16
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: on

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.on ? Theme.accent : Theme.controlBackground
        border.width: 1
        border.color: root.on ? Theme.accent : Theme.controlBorder
        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            x: root.on ? parent.width - width - 2 : 2
            y: 2
            color: "white"
            border.width: root.on ? 0 : 1
            border.color: Theme.controlBorder
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.toggled(!root.on)
    }
}
