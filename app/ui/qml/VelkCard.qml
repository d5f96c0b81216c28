import QtQuick
import Velk.Ui

// A card: content padded, full width, on the card background with a 1-pt border inside.
Item {
    id: root
    property real topPadding: 12
    property real bottomPadding: 12
    property real sidePadding: 14
    property real cornerRadius: 10
    default property alias content: container.data

    implicitWidth: container.implicitWidth + 2 * sidePadding
    implicitHeight: container.implicitHeight + topPadding + bottomPadding

    Rectangle {
        anchors.fill: parent
        radius: root.cornerRadius
        color: Theme.cardBackground
        border.width: 1
        border.color: Theme.separator
    }
    Column {
        id: container
        x: root.sidePadding
        y: root.topPadding
        width: Math.max(0, root.width - 2 * root.sidePadding)
    }
}
