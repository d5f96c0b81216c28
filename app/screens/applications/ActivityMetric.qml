import QtQuick
import Velk.Ui

// A labelled counter with a coloured dot.
Row {
    id: root
    property string label: ""
    property string value: ""
    // {light, dark}.
    property var swatch: ({})
    spacing: 6

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 7
        height: 7
        radius: 3.5
        color: Theme.dark ? root.swatch.dark : root.swatch.light
    }
    Text {
        text: root.label
        font: Theme.caption
        color: Theme.secondaryText
    }
    Text {
        text: root.value
        font: Theme.captionStrong
        color: Theme.text
    }
}
