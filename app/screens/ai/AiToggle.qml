import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// A switch with its label, drawn at once in its state (no sliding), in the design's colours.
Switch {
    id: root
    font: Theme.body
    spacing: 8
    indicator: Rectangle {
        implicitWidth: 36
        implicitHeight: 20
        x: root.leftPadding
        y: parent.height / 2 - height / 2
        radius: 10
        color: root.checked ? Theme.accent : Theme.controlBackground
        border.width: 1
        border.color: root.checked ? Theme.accent : Theme.controlBorder
        Rectangle {
            x: root.checked ? parent.width - width - 2 : 2
            y: 2
            width: 16
            height: 16
            radius: 8
            color: "white"
            border.width: 1
            border.color: Theme.controlBorder
        }
    }
    contentItem: Text {
        leftPadding: root.indicator.width + root.spacing
        text: root.text
        font: root.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
