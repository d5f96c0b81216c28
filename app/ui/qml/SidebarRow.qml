import QtQuick
import Velk.Ui

// One section in the sidebar; a click anywhere in the row selects it.
Item {
    id: root
    property string title: ""
    property string icon: ""
    property bool selected: false
    readonly property bool hovering: hover.hovered
    signal select()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: Math.max(16, label.implicitHeight) + 12
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: selected

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 6
        color: Theme.separator
        opacity: root.selected ? 1 : (root.hovering ? 0.6 : 0)
    }
    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        VelkIconView {
            anchors.verticalCenter: parent.verticalCenter
            icon: root.icon
            size: 16
            color: Theme.accent
        }
        Text {
            id: label
            objectName: "rowTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, root.width - 16 - 16 - 8))
            text: root.title
            font: root.selected ? Theme.bodyStrong : Theme.body
            color: Theme.text
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    HoverHandler { id: hover }
    MouseArea {
        anchors.fill: parent
        onClicked: root.select()
    }
}
