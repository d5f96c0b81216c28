import QtQuick
import Velk.Ui

// The brand row and one row per section; exactly 232 wide.
Rectangle {
    id: root
    // The selected section's key.
    property string selection: "overview"
    signal selectSection(string key)

    width: 232
    implicitWidth: 232
    color: Theme.sidebarBackground

    readonly property var sections: Ui.revision >= 0 ? Ui.sections() : []

    Item {
        id: brand
        x: 14
        y: 44
        width: root.width - 28
        height: 24 + 12
        WindowDragArea { anchors.fill: parent }
        Row {
            x: 6
            spacing: 8
            VelkMark { anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Velk"
                font: Theme.heading
                color: Theme.text
            }
        }
    }
    Column {
        x: 14
        y: brand.y + brand.height + 2
        width: root.width - 28
        spacing: 2
        Repeater {
            model: root.sections
            delegate: SidebarRow {
                required property var modelData
                objectName: "sidebarRow_" + modelData.key
                width: parent.width
                title: modelData.title
                icon: modelData.icon
                selected: root.selection === modelData.key
                onSelect: root.selectSection(modelData.key)
            }
        }
    }
    Rectangle {
        x: root.width - 1
        width: 1
        height: root.height
        color: Theme.separator
    }
}
