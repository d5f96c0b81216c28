import QtQuick
import Velk.Ui

// One bar per minute, scaled to the busiest minute, with four time labels under them.
Column {
    id: root
    // [{height, active, help}].
    property var bars: []
    property var ticks: []
    property string label: ""
    spacing: 8

    Item {
        id: chart
        width: root.width
        height: 110
        Accessible.role: Accessible.Chart
        Accessible.name: root.label
        Row {
            anchors.bottom: parent.bottom
            spacing: 4
            Repeater {
                model: root.bars
                delegate: Item {
                    id: bar
                    required property var modelData
                    width: root.bars.length > 0
                           ? Math.max(1, (chart.width - 4 * (root.bars.length - 1)) / root.bars.length) : 0
                    height: bar.modelData.height
                    anchors.bottom: parent.bottom
                    // Top corners rounded, bottom corners square.
                    Rectangle {
                        anchors.fill: parent
                        radius: Math.min(2, width / 2)
                        antialiasing: true
                        color: bar.modelData.active ? Theme.accent : Theme.separator
                    }
                    Rectangle {
                        width: parent.width
                        height: Math.min(parent.height / 2, 2)
                        anchors.bottom: parent.bottom
                        color: bar.modelData.active ? Theme.accent : Theme.separator
                    }
                    HoverHandler { id: barHover }
                    BadgeHelp {
                        shown: barHover.hovered
                        text: bar.modelData.help
                    }
                }
            }
        }
    }
    Item {
        width: root.width
        height: 14
        Repeater {
            id: axis
            model: root.ticks
            delegate: Text {
                required property var modelData
                required property int index
                x: root.ticks.length > 1 ? (root.width - implicitWidth) * index / (root.ticks.length - 1) : 0
                text: modelData
                font: Theme.small
                color: Theme.tertiaryText
            }
        }
    }
}
