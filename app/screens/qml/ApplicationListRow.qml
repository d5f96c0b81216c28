import QtQuick
import Velk.Ui

// One program of the list: icon in its standing's colour, name, bundle identifier, counts,
// and its risk badge; the whole rounded rectangle takes the click.
Item {
    id: root
    // {id, name, bundle, statistics, standing, tint {light, dark}, selected}.
    required property var modelData
    signal select(string applicationID)

    implicitHeight: Math.max(texts.implicitHeight, badge.implicitHeight) + 16
    Accessible.role: Accessible.ListItem
    Accessible.selected: root.modelData.selected

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: root.modelData.selected ? Theme.separator : "transparent"
    }
    VelkIconView {
        id: icon
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        icon: "app"
        size: 22
        color: Theme.dark ? root.modelData.tint.dark : root.modelData.tint.light
    }
    Column {
        id: texts
        x: icon.x + icon.width + 10
        width: root.width - x - 10 - 4 - badge.width - 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            width: parent.width
            text: root.modelData.name
            font: Theme.bodyStrong
            color: Theme.text
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: root.modelData.bundle
            font: Theme.caption
            color: Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: root.modelData.statistics
            font: Theme.small
            color: Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    ApplicationRiskBadge {
        id: badge
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        standing: root.modelData.standing
    }
    TapHandler { onTapped: root.select(root.modelData.id) }
}
