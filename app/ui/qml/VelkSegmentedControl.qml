import QtQuick
import Velk.Ui

// Segments side by side; the one whose value equals `selection` is filled with the accent.
Item {
    id: root
    // [{value, title}, ...]
    property var options: []
    property var selection
    signal activated(var value)

    implicitWidth: segments.implicitWidth
    implicitHeight: segments.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.controlBackground
    }
    Row {
        id: segments
        Repeater {
            model: root.options
            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: root.selection === modelData.value
                readonly property bool first: index === 0
                readonly property bool last: index === root.options.length - 1
                implicitWidth: title.implicitWidth + 20
                implicitHeight: title.implicitHeight + 8
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.selected: selected

                // The selected fill follows the control's rounded ends.
                Rectangle {
                    anchors.fill: parent
                    visible: segment.selected
                    radius: segment.first || segment.last ? 8 : 0
                    color: Theme.accent
                }
                Rectangle {
                    visible: segment.selected && (segment.first !== segment.last)
                    x: segment.first ? parent.width / 2 : 0
                    width: parent.width / 2
                    height: parent.height
                    color: Theme.accent
                }
                Text {
                    id: title
                    anchors.centerIn: parent
                    text: segment.modelData.title
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: segment.selected ? "white" : Theme.text
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.selection = segment.modelData.value
                        root.activated(segment.modelData.value)
                    }
                }
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: Theme.controlBorder
    }
}
