import QtQuick
import QtQuick.Controls.Basic

// The hover help of a badge or button, over the item it sits in. The tooltip is made only
// while it shows: it is a popup, and lists whose rows each hold one would otherwise build
// hundreds of popups that never show.
Loader {
    id: root
    property bool shown: false
    property string text: ""

    anchors.fill: parent
    active: shown
    sourceComponent: ToolTip {
        delay: 500
        text: root.text
        // Opened once made, so the delay runs from the hover as it did before.
        Component.onCompleted: visible = true
    }
}
