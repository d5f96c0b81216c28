import QtQuick
import Velk.Ui

// Keys in a column at least `keyWidth` wide and as wide as the widest key (up to half the
// grid), values beside them, selectable and wrapping.
Column {
    id: root
    // [{key, value, monospaced}, ...]; keys are distinct.
    property var rows: []
    property real keyWidth: 96
    property font font: Theme.caption
    readonly property real keyColumnWidth: {
        let widest = root.keyWidth
        for (const row of root.rows)
            widest = Math.max(widest, Math.ceil(keyMetrics.advanceWidth(row.key)))
        return Math.min(widest, Math.max(root.keyWidth, root.width / 2))
    }
    spacing: 8

    FontMetrics {
        id: keyMetrics
        font: root.font
    }

    Repeater {
        model: root.rows
        delegate: Item {
            id: row
            required property var modelData
            width: root.width
            height: Math.max(key.height, value.height)
            Text {
                id: key
                width: root.keyColumnWidth
                text: row.modelData.key
                font: root.font
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            TextEdit {
                id: value
                x: root.keyColumnWidth + 12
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
