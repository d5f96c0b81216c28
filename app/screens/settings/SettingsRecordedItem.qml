import QtQuick
import Velk.Ui

// One kind of data and whether it is recorded: a green check or a red cross, the title and the
// detail, which wraps onto as many lines as it needs.
Item {
    id: root
    property string title: ""
    property string detail: ""
    property bool recorded: true

    implicitHeight: Math.max(mark.y + mark.height, texts.implicitHeight)

    VelkIconView {
        id: mark
        objectName: "recordedMark"
        y: 2
        size: 14
        icon: root.recorded ? "checkCircle" : "xCircle"
        color: root.recorded ? Theme.green : Theme.red
    }
    Column {
        id: texts
        x: mark.width + 10
        width: Math.max(0, root.width - x)
        spacing: 1
        Text {
            objectName: "recordedTitle"
            width: parent.width
            text: root.title
            font: Theme.bodyStrong
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "recordedDetail"
            width: parent.width
            text: root.detail
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
