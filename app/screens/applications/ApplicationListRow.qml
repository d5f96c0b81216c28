import QtQuick
import Velk.Ui

// One program of the list: icon in its standing's colour, name, bundle identifier, counts,
// and its risk badge; the whole rounded rectangle takes the click.
Item {
    id: root
    // The roles of the applications list's row.
    required property string applicationId
    required property string name
    required property string bundle
    required property string statistics
    required property string standing
    // {light, dark}
    required property var tint
    required property bool selected
    signal select(string applicationID)

    implicitHeight: Math.max(texts.implicitHeight, badge.implicitHeight) + 16
    Accessible.role: Accessible.ListItem
    Accessible.selected: root.selected

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: root.selected ? Theme.separator : "transparent"
    }
    VelkIconView {
        id: icon
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        icon: "app"
        size: 22
        color: Theme.dark ? root.tint.dark : root.tint.light
    }
    Column {
        id: texts
        x: icon.x + icon.width + 10
        width: root.width - x - 10 - 4 - badge.width - 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            objectName: "applicationRowName"
            width: parent.width
            text: root.name
            font: Theme.bodyStrong
            color: Theme.text
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            objectName: "applicationRowBundle"
            width: parent.width
            text: root.bundle
            font: Theme.caption
            color: Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: root.statistics
            font: Theme.small
            color: Theme.secondaryText
            // Counts are never cut: a long line goes on to a second one.
            wrapMode: Text.Wrap
        }
    }
    ApplicationRiskBadge {
        id: badge
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        standing: root.standing
    }
    // The program the press aimed at is selected, even when a refresh moved another under the
    // pointer before the release.
    property string aimedID: ""
    TapHandler {
        onPressedChanged: if (pressed) root.aimedID = root.applicationId
        onTapped: {
            const id = root.aimedID !== "" ? root.aimedID : root.applicationId
            root.aimedID = ""
            root.select(id)
        }
    }
}
