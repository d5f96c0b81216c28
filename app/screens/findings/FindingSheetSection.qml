import QtQuick
import Velk.Ui

// A section of the finding sheet: an accent icon and a heading, then its parts 8 apart.
Column {
    id: root
    property string icon: ""
    property string title: ""
    default property alias content: parts.data

    spacing: 8

    Row {
        spacing: 6
        VelkIconView {
            anchors.verticalCenter: parent.verticalCenter
            icon: root.icon
            size: 16
            color: Theme.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: Theme.heading
            color: Theme.text
        }
    }
    Column {
        id: parts
        width: root.width
        spacing: 8
    }
}
