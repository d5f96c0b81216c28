import QtQuick
import QtQuick.Layouts
import Velk.Ui

// One connection as one row: arrow, program and destination, traffic, time. The identity
// column gives way first when the row is narrow.
Item {
    id: root
    // A flow row presentation (see the C++ presenter).
    required property var row
    readonly property bool hasAddress: row.address !== ""
    readonly property bool hasLocation: row.location !== ""

    implicitWidth: layout.implicitWidth
    implicitHeight: layout.implicitHeight + 14

    RowLayout {
        id: layout
        y: 7
        width: root.width
        spacing: 12
        // The row's arrow is never drawn blocked; the presenter chose icon and colour.
        VelkIconView {
            size: 20
            icon: root.row.direction.icon
            color: Theme.named(root.row.direction.color)
        }
        Column {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 1
            Text {
                objectName: "flowRowProgram"
                width: parent.width
                text: root.row.program
                font: Theme.bodyStrong
                color: Theme.text
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                objectName: "flowRowDestination"
                width: parent.width
                text: root.row.destination
                font.family: Theme.monospaceFamily
                font.pixelSize: 11
                color: Theme.secondaryText
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
            Text {
                objectName: "flowRowAddress"
                visible: root.hasAddress
                width: parent.width
                text: root.hasAddress ? root.row.address : ""
                font.family: Theme.monospaceFamily
                font.pixelSize: 11
                color: Theme.tertiaryText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            DestinationContextLabel {
                width: parent.width
                context: root.row.context
            }
            Text {
                visible: root.hasLocation
                width: parent.width
                text: root.hasLocation ? root.row.location : ""
                font: Theme.small
                color: Theme.secondaryText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
        Item {
            Layout.minimumWidth: 8
            Layout.preferredWidth: 8
        }
        Column {
            spacing: 2
            Text {
                anchors.right: parent.right
                text: root.row.transportAndState
                font: Theme.caption
                color: Theme.text
            }
            Text {
                anchors.right: parent.right
                text: root.row.bytes
                font: Theme.small
                color: Theme.secondaryText
            }
        }
        Text {
            text: root.row.time
            font: Theme.caption
            color: Theme.tertiaryText
        }
    }
}
