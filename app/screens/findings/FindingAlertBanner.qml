import QtQuick
import Velk.Ui
import Velk.Screens

// The in-window alert for a new or escalated finding: a strip in the level's colour with the
// level and title, the program on one line, "View" and a close button.
Item {
    id: root
    property ScreensController controller
    readonly property FindingBannerPresenter banner: FindingBannerPresenter {
        controller: root.controller
    }
    signal open()
    signal dismiss()

    implicitHeight: row.implicitHeight + 24
    height: implicitHeight

    // The drop shadow: black at 0.2, 6 points down, softened over about 9 points.
    Repeater {
        model: 3
        delegate: Rectangle {
            id: shadow
            required property int index
            x: -shadow.index * 3
            y: 6 - shadow.index * 3
            width: root.width + shadow.index * 6
            height: root.height + shadow.index * 6
            radius: 12 + shadow.index * 3
            color: Qt.rgba(0, 0, 0, 0.2 / (shadow.index + 2))
        }
    }
    Rectangle {
        objectName: "bannerStrip"
        anchors.fill: parent
        radius: 12
        color: Theme.swatchColor(root.banner.swatch !== "" ? root.banner.swatch : "blue")
    }
    Item {
        id: row
        x: 14
        y: 12
        width: root.width - 28
        implicitHeight: Math.max(texts.implicitHeight, view.height, 22)
        height: implicitHeight
        VelkIconView {
            objectName: "bannerIcon"
            anchors.verticalCenter: parent.verticalCenter
            icon: root.banner.icon !== "" ? root.banner.icon : "info"
            size: 22
            color: "white"
        }
        Column {
            id: texts
            x: 34
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x - 12 - view.width - 12 - close.width
            spacing: 1
            Text {
                objectName: "bannerHeadline"
                width: parent.width
                text: root.banner.headline
                font: Theme.heading
                color: "white"
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "bannerSubject"
                width: parent.width
                text: root.banner.subject
                font: Theme.caption
                color: "white"
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
        VelkButton {
            id: view
            objectName: "bannerView"
            anchors.right: close.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            kind: "secondary"
            text: root.banner.view
            onClicked: root.open()
        }
        // The whole padded square is the close button.
        Item {
            id: close
            objectName: "bannerClose"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
            Accessible.role: Accessible.Button
            Accessible.name: root.banner.dismiss
            VelkIconView {
                anchors.centerIn: parent
                icon: "x"
                size: 14
                color: "white"
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.dismiss()
            }
            BadgeHelp {
                shown: closeArea.containsMouse
                text: root.banner.dismiss
            }
        }
    }
}
