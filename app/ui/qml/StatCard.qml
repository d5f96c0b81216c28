import QtQuick
import Velk.Ui

// One figure with its title and a detail line, on its own card (radius 14).
Rectangle {
    id: root
    property string title: ""
    property string value: ""
    property string detail: ""
    property string icon: "info"
    property string swatch: "blue"

    implicitWidth: 200
    implicitHeight: column.implicitHeight + 32
    radius: 14
    color: Theme.cardBackground
    border.width: 1
    border.color: Theme.separator

    Column {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12
        Item {
            width: parent.width
            height: Math.max(24, title.height)
            VelkIconView {
                icon: root.icon
                size: 24
                color: Theme.swatchColor(root.swatch)
            }
            // A long title wraps beside the icon rather than being cut.
            Text {
                id: title
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, Math.max(0, parent.width - 24 - 6))
                horizontalAlignment: Text.AlignRight
                text: root.title
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        Text {
            objectName: "statValue"
            width: parent.width
            height: 36
            text: root.value
            font.family: Theme.metric.family
            font.weight: Theme.metric.weight
            font.pixelSize: 30
            // Shrinks to 60 % before it is cut.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 18
            verticalAlignment: Text.AlignVCenter
            color: Theme.text
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: root.detail
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
