import QtQuick
import Velk.Ui

// A capsule of a swatch's tint with its icon and one line of text in the swatch's colour.
Item {
    id: root
    property string text: ""
    property string icon: "info"
    property string swatch: "blue"
    // Hover help, when the badge has any.
    property string help: ""

    // Wider than this the text is cut, never wrapped.
    property real maximumWidth: Infinity

    implicitWidth: Math.min(maximumWidth, 12 + 4 + label.implicitWidth + 16)
    implicitHeight: content.implicitHeight + 6
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.swatchTint(root.swatch)
    }
    Row {
        id: content
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        VelkIconView {
            anchors.verticalCenter: parent.verticalCenter
            icon: root.icon
            size: 12
            color: Theme.swatchColor(root.swatch)
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, root.width - 16 - 12 - 4))
            text: root.text
            font: Theme.captionStrong
            color: Theme.swatchColor(root.swatch)
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    HoverHandler {
        id: hover
        enabled: root.help !== ""
    }
    BadgeHelp {
        shown: hover.hovered && root.help !== ""
        text: root.help
    }
}
