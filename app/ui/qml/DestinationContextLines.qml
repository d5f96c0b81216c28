import QtQuick
import Velk.Ui

// The explanation of a destination as titled lines; texts wrap and are never cut.
Column {
    id: root
    // [{title, text}, ...]
    property var lines: []
    spacing: 10

    Repeater {
        model: root.lines
        delegate: Column {
            id: entry
            required property var modelData
            width: root.width
            spacing: 2
            Text {
                width: parent.width
                text: entry.modelData.title
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: entry.modelData.text
                font: Theme.caption
                color: Theme.text
                wrapMode: Text.Wrap
            }
        }
    }
}
