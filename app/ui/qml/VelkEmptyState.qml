import QtQuick
import Velk.Ui

// A centred icon, title and detail for an empty list. Without `fixedHeight` it is as tall as
// its content; with one, the content is centred in that height.
Item {
    id: root
    property string icon: "info"
    property string title: ""
    property string detail: ""
    property real fixedHeight: -1

    implicitWidth: column.implicitWidth + 32
    implicitHeight: fixedHeight >= 0 ? fixedHeight : column.implicitHeight

    Column {
        id: column
        x: 16
        width: root.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Item {
            width: parent.width
            height: 34 + 2
            VelkIconView {
                anchors.horizontalCenter: parent.horizontalCenter
                icon: root.icon
                size: 34
                color: Theme.tertiaryText
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            font: Theme.heading
            color: Theme.text
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.detail
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
