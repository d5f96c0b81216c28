import QtQuick
import Velk.Ui

// The recent risks as the largest of the offered row counts that fits `available`, with the
// link to every finding under a count that leaves some out. `minimumHeight` is the height of
// the smallest count: what the column asks for.
Column {
    id: root
    // A list model of risk rows (one role per field).
    property var risks
    // Row counts, largest first.
    property var choices: []
    property int findingCount: 0
    property string linkText: ""
    property string help: ""
    property real available: 0
    signal openFinding(string findingID)
    signal openAll()

    // The height of the first `rows` rows, their dividers and, when some are left out, the link.
    function heightFor(rows) {
        let total = 0
        for (let i = 0; i < rows && i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (item) total += item.rowHeight
        }
        if (rows < findingCount) total += 1 + link.implicitHeight
        return total
    }
    readonly property real minimumHeight: choices.length > 0
                                          ? heightFor(choices[choices.length - 1]) : 0
    readonly property int shownRows: {
        if (choices.length === 0) return 0
        for (let i = 0; i < choices.length; ++i) {
            if (heightFor(choices[i]) <= available + 0.5) return choices[i]
        }
        return choices[choices.length - 1]
    }

    Repeater {
        id: repeater
        model: root.risks
        delegate: Column {
            id: entry
            required property var model
            required property int index
            // The divider before every row but the first, and the row.
            readonly property real rowHeight: (index > 0 ? 1 : 0) + riskRow.implicitHeight
            visible: index < root.shownRows
            width: root.width
            VelkDivider {
                visible: entry.index > 0
                width: parent.width
            }
            OverviewRiskRow {
                id: riskRow
                objectName: "riskRow"
                width: parent.width
                risk: entry.model
                help: root.help
                onOpen: function(id) { root.openFinding(id) }
            }
        }
    }
    VelkDivider {
        visible: root.shownRows < root.findingCount
        width: root.width
    }
    Text {
        id: link
        objectName: "allFindingsLink"
        visible: root.shownRows < root.findingCount
        width: root.width
        topPadding: 8
        bottomPadding: 8
        horizontalAlignment: Text.AlignHCenter
        text: root.linkText
        font: Theme.caption
        color: Theme.accent
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Link
        MouseArea {
            anchors.fill: parent
            onClicked: root.openAll()
        }
    }
}
