import QtQuick
import Velk.Ui

// A titled card. A list section has no spacing between rows and a card padding of 4.
Item {
    id: root
    property string title: ""
    property bool isList: false
    property real spacing: 10
    property bool fillsHeight: false
    default property alias content: rows.data

    implicitWidth: Math.max(heading.implicitWidth, card.implicitWidth)
    implicitHeight: heading.implicitHeight + 8 + card.implicitHeight

    Text {
        id: heading
        width: root.width
        text: root.title
        font: Theme.bodyStrong
        color: Theme.text
        elide: Text.ElideRight
    }
    VelkCard {
        id: card
        y: heading.height + 8
        width: root.width
        height: root.fillsHeight ? Math.max(implicitHeight, root.height - y) : implicitHeight
        topPadding: root.isList ? 4 : 12
        bottomPadding: root.isList ? 4 : 12
        Column {
            id: rows
            width: parent.width
            spacing: root.isList ? 0 : root.spacing
        }
    }
}
