import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The connections of the last snapshot: search, direction and risk filter, a table that
// builds only the rows in view, and the selected connection's detail beside it.
Item {
    id: root
    property ScreensController controller
    // Empty until the application hands in its controller: the labels read below stay "" then.
    readonly property var labels: controller ? controller.labels : ({})

    readonly property ConnectionsScreenModel screenModel: ConnectionsScreenModel {
        id: screenState
        controller: root.controller
        searchText: search.text
        tableWidth: table.width
    }
    // The selected connection's detail.
    readonly property ConnectionDetailPresenter detail: ConnectionDetailPresenter {
        controller: root.controller
        flowID: screenState.selectedID
    }

    Rectangle {
        id: listColumn
        width: root.width - 320
        height: root.height
        color: Theme.cardBackground

        Item {
            id: toolbar
            x: 14
            width: parent.width - 28
            height: Math.max(search.height, segments.height) + 24
            VelkSearchField {
                id: search
                objectName: "connectionSearch"
                // Gives way so that the count never runs into the filter.
                width: Math.max(140, Math.min(280, toolbar.width - segments.width - count.implicitWidth - 20))
                anchors.verticalCenter: parent.verticalCenter
                prompt: root.labels.searchConnections !== undefined ? root.labels.searchConnections : ""
            }
            VelkSegmentedControl {
                id: segments
                objectName: "connectionFilter"
                x: search.width + 10
                anchors.verticalCenter: parent.verticalCenter
                options: screenState.filterOptions
                selection: screenState.filter
                onActivated: function(value) { screenState.filter = value }
            }
            Text {
                id: count
                objectName: "connectionCount"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: screenState.countText
                font: Theme.caption
                color: Theme.secondaryText
            }
        }
        VelkLabel {
            id: locationNote
            objectName: "locationNote"
            visible: screenState.showsLocationNote
            x: 14
            y: toolbar.height
            width: parent.width - 28
            height: visible ? implicitHeight : 0
            text: root.labels.connectionsLocationNote !== undefined ? root.labels.connectionsLocationNote : ""
            icon: "info"
            iconSize: 12
            font: Theme.small
            color: Theme.secondaryText
            wrap: true
        }
        Item {
            id: table
            y: toolbar.height + (locationNote.visible ? locationNote.height + 10 : 0)
            width: parent.width
            height: parent.height - y
            clip: true
            readonly property var columns: ({
                application: screenState.applicationWidth,
                destination: screenState.destinationWidth,
                protocol: screenState.protocolWidth,
                traffic: screenState.trafficWidth,
                time: screenState.timeWidth
            })

            Row {
                id: header
                Repeater {
                    model: [
                        { title: root.labels.columnApp, width: table.columns.application },
                        { title: root.labels.columnDestination, width: table.columns.destination },
                        { title: root.labels.columnProtocol, width: table.columns.protocol },
                        { title: root.labels.columnTraffic, width: table.columns.traffic },
                        { title: root.labels.columnTime, width: table.columns.time }
                    ]
                    delegate: Item {
                        required property var modelData
                        width: modelData.width
                        height: cell.implicitHeight + 16
                        Text {
                            id: cell
                            x: 10
                            y: 8
                            width: parent.width - 20
                            text: parent.modelData.title !== undefined ? parent.modelData.title : ""
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: Theme.secondaryText
                            // A title wider than its column goes on to a second line.
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
            VelkDivider {
                id: headerDivider
                y: header.height
                width: parent.width
            }
            VelkEmptyState {
                objectName: "connectionsEmpty"
                visible: screenState.rowCount === 0
                y: headerDivider.y + 1
                width: parent.width
                fixedHeight: 180
                icon: "globe"
                title: screenState.emptyTitle
                detail: screenState.emptyDetail
            }
            ListView {
                id: rows
                objectName: "connectionRows"
                visible: screenState.rowCount > 0
                y: headerDivider.y + 1
                width: parent.width
                height: parent.height - y
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                model: screenState.table
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Column {
                    id: rowItem
                    required property int index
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
                    width: rows.width
                    ConnectionTableRow {
                        width: parent.width
                        columns: table.columns
                        flowId: rowItem.flowId
                        program: rowItem.program
                        standing: rowItem.standing
                        host: rowItem.host
                        address: rowItem.address
                        explanation: rowItem.explanation
                        protocol: rowItem.protocol
                        stateText: rowItem.stateText
                        stateFailed: rowItem.stateFailed
                        sent: rowItem.sent
                        received: rowItem.received
                        time: rowItem.time
                        selected: rowItem.selected
                        direction: rowItem.direction
                        onSelect: function(id) { screenState.select(id) }
                    }
                    VelkDivider { width: parent.width }
                }
            }
        }
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.separator
        }
    }

    Item {
        id: detailColumn
        x: listColumn.width
        width: 320
        height: root.height
        Loader {
            objectName: "connectionDetail"
            anchors.fill: parent
            active: root.detail.present
            sourceComponent: ConnectionDetailPanel {
                controller: root.controller
                detail: root.detail
            }
        }
        VelkEmptyState {
            objectName: "connectionPlaceholder"
            visible: !root.detail.present
            anchors.fill: parent
            icon: "connections"
            title: screenState.placeholderTitle
            detail: screenState.placeholderDetail
        }
    }
}
