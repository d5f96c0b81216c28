import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// A small pop-up menu of choices {value, label}. It always shows `value`, the state's current
// choice: a pick is only announced (`chosen`), and the shown entry follows when the state
// publishes the new value, or stays when the change waits, is cancelled or fails.
ComboBox {
    id: root
    property var choices: []
    property var value
    property string accessibleName: ""
    signal chosen(var choice)

    model: root.choices
    textRole: "label"
    valueRole: "value"
    currentIndex: root.indexOfChoice(root.value)
    font: Theme.caption
    // As wide as the widest choice, so no label is cut.
    implicitWidth: Math.max(80, Math.ceil(root.widestLabel()) + leftPadding + rightPadding)
    leftPadding: 8
    rightPadding: root.indicator.width + 12
    topPadding: 3
    bottomPadding: 3
    Accessible.name: root.accessibleName

    FontMetrics {
        id: metrics
        font: root.font
    }
    function widestLabel() {
        let widest = 0
        for (let i = 0; i < root.choices.length; ++i)
            widest = Math.max(widest, metrics.advanceWidth(root.choices[i].label))
        return widest
    }

    function indexOfChoice(choice) {
        for (let i = 0; i < root.choices.length; ++i) {
            if (root.choices[i].value === choice) return i
        }
        return -1
    }

    onActivated: function(index) {
        const picked = root.choices[index].value
        root.currentIndex = Qt.binding(function() { return root.indexOfChoice(root.value) })
        root.chosen(picked)
    }

    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 24
        radius: 5
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.controlBorder
    }
    contentItem: Text {
        text: root.displayText
        font: root.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Text {
        x: root.width - width - 8
        y: (root.height - height) / 2
        text: "\u25BE"
        font: root.font
        color: Theme.secondaryText
    }
    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            text: entry.modelData.label
            font: root.font
            color: Theme.text
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: entry.highlighted ? Theme.accentTint : Theme.cardBackground
        }
    }
}
