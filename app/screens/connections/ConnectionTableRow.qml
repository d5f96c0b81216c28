import QtQuick
import Velk.Ui

// One connection of the table in five columns; highlighted while selected, or while the
// pointer is over it; a click anywhere on it selects it.
Item {
    id: root
    required property string flowId
    required property string program
    required property string standing
    required property string host
    required property string address
    required property string explanation
    required property string protocol
    required property string stateText
    required property bool stateFailed
    required property string sent
    required property string received
    required property string time
    required property bool selected
    required property string direction
    property var columns: ({})
    signal select(string flowID)

    implicitWidth: columns.application + columns.destination + columns.protocol
                   + columns.traffic + columns.time
    implicitHeight: Math.max(programCell.implicitHeight, destinationCell.implicitHeight,
                             protocolCell.implicitHeight, trafficCell.implicitHeight) + 18

    Rectangle {
        anchors.fill: parent
        color: root.selected ? Theme.accentTint
                             : hover.hovered ? Qt.rgba(Theme.separator.r, Theme.separator.g,
                                                       Theme.separator.b, 0.5)
                                             : "transparent"
    }
    HoverHandler { id: hover }
    // The connection the press aimed at is selected, even when a refresh moved another under the
    // pointer before the release.
    property string aimedID: ""
    TapHandler {
        onPressedChanged: if (pressed) root.aimedID = root.flowId
        onTapped: {
            const id = root.aimedID !== "" ? root.aimedID : root.flowId
            root.aimedID = ""
            root.select(id)
        }
    }
    Accessible.role: Accessible.Row
    Accessible.selected: root.selected

    Row {
        id: programCell
        x: 10
        y: 9
        width: root.columns.application - 20
        spacing: 8
        FlowDirectionIcon {
            y: 1
            direction: root.direction
            blocked: false
            size: 16
        }
        Column {
            width: parent.width - 24
            spacing: 3
            Text {
                objectName: "connectionRowProgram"
                width: parent.width
                text: root.program
                font: Theme.bodyStrong
                color: Theme.text
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            ApplicationRiskBadge {
                objectName: "connectionRowBadge"
                visible: root.standing !== ""
                standing: root.standing
                // Cut to the column (its help says it whole) rather than over the destination.
                maximumWidth: parent.width
            }
        }
    }
    Column {
        id: destinationCell
        x: root.columns.application + 10
        y: 9
        width: root.columns.destination - 20
        spacing: 2
        Text {
            objectName: "connectionRowHost"
            width: parent.width
            text: root.host
            font.family: Theme.monospaceFamily
            font.pixelSize: 12
            color: Theme.text
            maximumLineCount: 1
            elide: Text.ElideMiddle
        }
        Text {
            visible: root.address !== ""
            width: parent.width
            // A long IPv6 address goes on between its groups rather than being cut.
            text: root.address.replace(/:/g, ":\u200b")
            font.family: Theme.monospaceFamily
            font.pixelSize: 10
            color: Theme.tertiaryText
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: root.explanation
            font: Theme.small
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
    Column {
        id: protocolCell
        x: root.columns.application + root.columns.destination + 10
        y: 9
        width: root.columns.protocol - 20
        spacing: 2
        Text {
            width: parent.width
            text: root.protocol
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: root.stateText
            font: Theme.small
            color: root.stateFailed ? Theme.red : Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
    Column {
        id: trafficCell
        x: root.columns.application + root.columns.destination + root.columns.protocol + 10
        y: 9
        width: root.columns.traffic - 20
        spacing: 2
        Text {
            width: parent.width
            text: root.sent
            font.family: Theme.monospaceFamily
            font.pixelSize: 12
            color: Theme.text
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: root.received
            font.family: Theme.monospaceFamily
            font.pixelSize: 12
            color: Theme.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    Text {
        x: root.columns.application + root.columns.destination + root.columns.protocol
           + root.columns.traffic + 10
        y: 9
        width: root.columns.time - 20
        text: root.time
        font.family: Theme.monospaceFamily
        font.pixelSize: 12
        color: Theme.secondaryText
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
