import QtQuick

// Asks only for the smallest height of its first child (its minimum), and gives that child
// all of its own bounds, so the child can show the largest choice that fits.
Item {
    id: root
    readonly property Item choice: children.length > 0 ? children[0] : null
    // What the child reports as its smallest height; 0 when it reports nothing.
    property real choiceMinimumHeight: 0

    implicitWidth: choice ? choice.implicitWidth : 0
    implicitHeight: choice ? choiceMinimumHeight : 0

    onChoiceChanged: {
        if (choice) {
            choice.x = 0
            choice.y = 0
            choice.width = Qt.binding(function() { return root.width })
            choice.height = Qt.binding(function() { return root.height })
        }
    }
}
