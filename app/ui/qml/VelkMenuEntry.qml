import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// One entry of a pop-up menu's list. The stock entry draws a highlighted entry in the palette's
// highlighted-text colour over its light colour, which is white on near-white; here the entry
// keeps the text colour of the appearance in force and the highlighted one sits on the accent
// tint over the card colour, so every entry reads, light or dark.
ItemDelegate {
    id: root
    // The entry's text; `text` is left to the model, which a list's delegate binds.
    property string label: ""
    property font labelFont: Theme.body

    contentItem: Text {
        text: root.label
        font: root.labelFont
        color: Theme.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: Theme.cardBackground
        Rectangle {
            anchors.fill: parent
            visible: root.highlighted || root.down
            color: Theme.accentTint
        }
    }
}
