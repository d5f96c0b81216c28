import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// One line explaining a destination, with an information button that opens the explanation.
Item {
    id: root
    // A destination label presentation: {line, hasButton, buttonHelp, detailLines, caveat}.
    required property var context
    property bool showsDetails: false

    implicitWidth: line.implicitWidth + (button.visible ? 4 + button.width : 0)
    implicitHeight: Math.max(line.implicitHeight, 11)

    Text {
        id: line
        width: Math.min(implicitWidth, Math.max(0, root.width - (button.visible ? 4 + button.width : 0)))
        anchors.verticalCenter: parent.verticalCenter
        text: root.context.line
        font: Theme.small
        color: Theme.secondaryText
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    Item {
        id: button
        objectName: "contextButton"
        visible: root.context.hasButton === true
        x: line.width + 4
        anchors.verticalCenter: parent.verticalCenter
        width: 11
        height: 11
        VelkIconView {
            icon: "info"
            size: 11
            color: Theme.secondaryText
        }
        HoverHandler { id: buttonHover }
        MouseArea {
            anchors.fill: parent
            onClicked: root.showsDetails = !root.showsDetails
        }
        BadgeHelp {
            shown: buttonHover.hovered && !root.showsDetails
            text: root.context.buttonHelp
        }
        // Made while it shows, like the hover help: every row of a list holds one.
        Loader {
            anchors.fill: parent
            active: root.showsDetails
            sourceComponent: Popup {
                // Above the button, centred on it; a press on the button itself toggles
                // instead of closing, so a second click closes it.
                x: Math.round(button.width / 2 - width / 2)
                y: -height - 4
                width: 380
                padding: 0
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                visible: true
                onClosed: root.showsDetails = false
                background: Rectangle {
                    color: Theme.cardBackground
                    border.width: 1
                    border.color: Theme.separator
                    radius: 8
                }
                contentItem: DestinationContextDetailView {
                    lines: root.context.detailLines
                    caveat: root.context.caveat
                }
            }
        }
    }
}
