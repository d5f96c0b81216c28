import QtQuick
import QtQuick.Controls.Basic

// The hover help of a badge or button, over the item it sits in. The tooltip is made only
// while it shows: it is a popup, and lists whose rows each hold one would otherwise build
// hundreds of popups that never show. This holder takes no place among its siblings (it may
// sit in a Row).
Loader {
    id: root
    property bool shown: false
    property string text: ""

    visible: false
    width: 0
    height: 0
    active: shown
    sourceComponent: ToolTip {
        parent: root.parent
        delay: 500
        text: root.text
        // Opened once made, so the delay runs from the hover as it did before.
        Component.onCompleted: visible = true
    }
}
