import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The selected connection: program and status, the blocked note, destination, what the
// address and port are, traffic, and the ways on to its finding and its program.
Flickable {
    id: root
    property ScreensController controller
    property ConnectionDetailPresenter detail
    readonly property var labels: controller ? controller.labels : ({})

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Column {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 16

        Row {
            width: parent.width
            spacing: 12
            FlowDirectionIcon {
                anchors.verticalCenter: parent.verticalCenter
                direction: root.detail.direction
                blocked: false
                size: 32
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 44
                spacing: 2
                Text {
                    objectName: "detailName"
                    width: parent.width
                    text: root.detail.name
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    color: Theme.text
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    text: root.detail.status
                    font: Theme.caption
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
        VelkLabel {
            objectName: "blockedNote"
            visible: root.detail.blocked
            width: parent.width
            text: root.labels.blockedNote
            icon: "no"
            iconSize: 12
            color: Theme.red
            font: Theme.caption
            wrap: true
        }
        VelkSection {
            width: parent.width
            title: root.labels.destination
            VelkKeyValueGrid {
                width: parent.width
                rows: root.detail.destinationRows
                keyWidth: 64
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
        VelkSection {
            width: parent.width
            title: root.labels.whatIsThis
            DestinationContextLines {
                visible: root.detail.hasContext
                width: parent.width
                lines: root.detail.contextLines
            }
            Text {
                visible: !root.detail.hasContext
                width: parent.width
                text: root.labels.noExplanation
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        VelkSection {
            width: parent.width
            title: root.labels.traffic
            VelkKeyValueGrid {
                width: parent.width
                rows: root.detail.trafficRows
                keyWidth: 64
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Text {
                width: parent.width
                text: root.labels.trafficNote
                font: Theme.small
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        VelkButton {
            objectName: "relatedRiskButton"
            visible: root.detail.findingID !== ""
            width: parent.width
            kind: "secondary"
            text: root.labels.viewRelatedRisk
            onClicked: root.controller.openFinding(root.detail.findingID)
        }
        Text {
            objectName: "viewInApplications"
            width: parent.width
            text: root.detail.viewInApplications
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.accent
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            signal activated()
            onActivated: root.controller.viewInApplications(root.detail.flowID)
            TapHandler { onTapped: parent.activated() }
        }
    }
}
