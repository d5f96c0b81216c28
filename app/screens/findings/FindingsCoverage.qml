import QtQuick
import Velk.Ui

// How much of this computer the detection can see: one cell per kind of collected data, five
// to a row, and why unavailable data matters while anything is missing.
VelkSection {
    id: root
    // [{name, text, available}]
    property var cells: []
    property string explanation: ""

    spacing: 10

    Grid {
        objectName: "coverageGrid"
        width: parent.width
        columns: 5
        columnSpacing: 8
        rowSpacing: 8
        Repeater {
            model: root.cells
            delegate: VelkLabel {
                id: cell
                required property var modelData
                objectName: "coverageCell"
                width: (root.width - 28 - 4 * 8) / 5
                text: cell.modelData.text
                icon: cell.modelData.available ? "checkCircle" : "minusCircle"
                iconSize: 13
                spacing: 6
                wrap: true
                font: Theme.caption
                color: cell.modelData.available ? Theme.green : Theme.secondaryText
            }
        }
    }
    Text {
        objectName: "coverageExplanation"
        visible: root.explanation !== ""
        width: parent.width
        text: root.explanation
        font: Theme.small
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
}
