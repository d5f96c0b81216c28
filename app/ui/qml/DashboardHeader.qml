import QtQuick
import Velk.Ui

// The section title and the collection button; dragging its empty part moves the window.
Item {
    id: root
    property string title: ""
    property string phase: "stopped"
    signal toggle()

    implicitHeight: 64
    height: 64

    WindowDragArea { anchors.fill: parent }
    Text {
        id: heading
        objectName: "headerTitle"
        x: 20
        width: Math.min(implicitWidth, Math.max(0, button.x - 8 - x))
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font: Theme.title
        color: Theme.text
        maximumLineCount: 1
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
    }
    CollectionButton {
        id: button
        objectName: "collectionButton"
        x: root.width - 20 - width
        anchors.verticalCenter: parent.verticalCenter
        phase: root.phase
        onClicked: root.toggle()
    }
}
