import QtQuick
import Velk.Ui

// A button of one of the five kinds; the whole padded rectangle responds.
Item {
    id: root
    property string kind: "primary"
    property string text: ""
    signal clicked()
    // Held down by the pointer: a list's row takes note of what the press aimed at.
    readonly property alias down: area.pressed

    readonly property var style: Ui.buttonStyle(kind)

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 10
    opacity: Ui.buttonOpacity(enabled, area.pressed)
    Accessible.role: Accessible.Button
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Theme.named(root.style.fill)
        border.width: root.style.border ? 1 : 0
        border.color: Theme.controlBorder
    }
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, Math.max(0, root.width - 24))
        text: root.text
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: root.style.font === "bodyStrong" ? Font.DemiBold : Font.Medium
        color: root.style.foreground === "white" ? "white" : Theme.named(root.style.foreground)
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.clicked()
    }
}
