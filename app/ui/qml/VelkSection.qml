import QtQuick
import Velk.Ui

// A titled card. A list section has no spacing between rows and a card padding of 4. A lazy
// section shows `model` through `delegate` and builds rows only as they come into view (give
// it `fillsHeight` so that it has a view to scroll); otherwise the children are the rows.
Item {
    id: root
    property string title: ""
    property bool isList: false
    property real spacing: 10
    property bool fillsHeight: false
    property bool isLazy: false
    property var model
    property Component delegate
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
            visible: !root.isLazy
            width: parent.width
            spacing: root.isList ? 0 : root.spacing
        }
        ListView {
            id: lazyRows
            objectName: "lazyRows"
            visible: root.isLazy
            width: parent.width
            // From the section's own height, not the card's, which follows its content.
            height: root.fillsHeight
                    ? Math.max(0, root.height - card.y - card.topPadding - card.bottomPadding)
                    : contentHeight
            clip: true
            interactive: root.fillsHeight
            spacing: root.isList ? 0 : root.spacing
            model: root.isLazy ? root.model : null
            delegate: root.delegate
        }
    }
}
