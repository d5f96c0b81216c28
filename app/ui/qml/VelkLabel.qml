import QtQuick
import Velk.Ui

// An icon before a text; the icon's centre sits 0.3 x its size above the text's baseline.
Item {
    id: root
    property string text: ""
    property string icon: ""
    property real iconSize: 13
    property real spacing: 6
    property color color: Theme.text
    property font font: Theme.body
    property bool wrap: false
    property bool selectable: false

    implicitWidth: iconView.width + spacing + label.implicitWidth
    implicitHeight: Math.max(label.height, iconView.y + iconView.height)

    VelkIconView {
        id: iconView
        icon: root.icon
        size: root.iconSize
        color: root.color
        y: Math.max(0, label.y + label.baselineOffset - 0.3 * root.iconSize - root.iconSize / 2)
    }
    TextEdit {
        id: label
        x: iconView.width + root.spacing
        y: Math.max(0, iconView.height / 2 + 0.3 * root.iconSize - baselineOffset)
        width: root.wrap ? Math.max(0, root.width - x) : implicitWidth
        text: root.text
        font: root.font
        color: root.color
        readOnly: true
        selectByMouse: root.selectable
        activeFocusOnPress: root.selectable
        wrapMode: root.wrap ? TextEdit.Wrap : TextEdit.NoWrap
    }
}
