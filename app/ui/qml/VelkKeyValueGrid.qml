import QtQuick
import Velk.Ui

// Keys in a fixed-width column, values beside them, selectable and wrapping.
Column {
    id: root
    // [{key, value, monospaced}, ...]; keys are distinct.
    property var rows: []
    property real keyWidth: 96
    property font font: Theme.caption
    spacing: 8

    Repeater {
        model: root.rows
        delegate: Item {
            id: row
            required property var modelData
            width: root.width
            height: Math.max(key.height, value.height)
            Text {
                id: key
                width: root.keyWidth
                text: row.modelData.key
                font: root.font
                color: Theme.secondaryText
                elide: Text.ElideRight
            }
            TextEdit {
                id: value
                x: root.keyWidth + 12
                // Baselines line up whatever the two fonts.
                y: key.baselineOffset - baselineOffset
                width: Math.max(0, root.width - x)
                text: row.modelData.value
                font.family: row.modelData.monospaced ? Theme.monospaceFamily : root.font.family
                font.pixelSize: row.modelData.monospaced ? 12 : root.font.pixelSize
                color: Theme.text
                readOnly: true
                selectByMouse: true
                // Breaks between words (a list of process ids between its numbers); only a
                // single word wider than the line is broken inside.
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            }
        }
    }
}
