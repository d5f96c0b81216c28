import QtQuick
import Velk.Ui

// The round start/pause button; a click runs `clicked` whatever the phase.
Item {
    id: root
    // "stopped", "starting" or "running".
    property string phase: "stopped"
    signal clicked()
    readonly property var presentation: Ui.revision >= 0 ? Ui.collectionButton(phase) : ({})

    implicitWidth: 44
    implicitHeight: 44
    width: 44
    height: 44
    Accessible.role: Accessible.Button
    Accessible.name: presentation.help

    // The shadow: black at 18 %, 2 down.
    Rectangle {
        x: 0
        y: 2
        width: 44
        height: 44
        radius: 22
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    Rectangle {
        id: fill
        objectName: "fill"
        anchors.fill: parent
        radius: 22
        color: Theme.swatchColor(root.presentation.swatch)
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    Rectangle {
        objectName: "ring"
        visible: root.presentation.ring === true
        anchors.centerIn: parent
        width: 52
        height: 52
        radius: 26
        color: "transparent"
        border.width: 4
        border.color: Theme.swatchTint("green")
    }
    VelkIconView {
        anchors.centerIn: parent
        icon: root.presentation.icon
        size: 20
        color: "white"
    }
    HoverHandler { id: hover }
    BadgeHelp {
        shown: hover.hovered
        text: root.presentation.help
    }
    // Only the circle responds.
    MouseArea {
        anchors.fill: parent
        onClicked: function(mouse) {
            const dx = mouse.x - 22
            const dy = mouse.y - 22
            if (dx * dx + dy * dy <= 22 * 22) root.clicked()
        }
    }
}
