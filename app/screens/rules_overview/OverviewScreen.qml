import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velk.Ui
import Velk.Screens

// The first screen: the set-up checklist while collection is not running, why collection
// stopped, the five figures, the data that is missing, this device, warnings, and the recent
// risks beside the latest connections.
Flickable {
    id: root
    property ScreensController controller
    readonly property OverviewPresenter screen: OverviewPresenter {
        controller: root.controller
    }
    readonly property var texts: screen.texts
    readonly property var riskEmpty: screen.riskEmpty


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
        spacing: 20

        CollectionSetupView {
            objectName: "collectionSetup"
            visible: root.screen.showsSetup
            width: parent.width
            controller: root.controller
        }

        VelkCard {
            objectName: "stoppedNotice"
            visible: root.screen.notice !== ""
            width: parent.width
            topPadding: 12
            bottomPadding: 12
            sidePadding: 14
            cornerRadius: 10
            VelkLabel {
                width: parent.width
                wrap: true
                selectable: true
                text: root.screen.notice
                icon: "xCircle"
                iconSize: 14
                spacing: 6
                color: Theme.red
            }
        }

        Column {
            width: parent.width
            spacing: 14
            Grid {
                id: grid
                objectName: "statGrid"
                width: parent.width
                columns: 3
                rowSpacing: 14
                columnSpacing: 14
                readonly property real cellWidth: Math.max(10, (width - 2 * columnSpacing) / 3)
                Repeater {
                    model: root.screen.statCards
                    delegate: StatCard {
                        id: card
                        required property var modelData
                        required property int index
                        objectName: index === 4 ? "rulesCard" : "statCard"
                        width: grid.cellWidth
                        title: modelData.title
                        value: modelData.value
                        detail: modelData.detail
                        icon: modelData.icon
                        swatch: modelData.swatch
                        HoverHandler {
                            id: cardHover
                            enabled: card.index === 4
                        }
                        BadgeHelp {
                            shown: card.index === 4 && cardHover.hovered
                            text: root.texts.rulesHelp
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: card.index === 4
                            onClicked: root.controller.openSection("rules")
                        }
                    }
                }
            }
            VelkLabel {
                objectName: "missingData"
                visible: root.screen.missingNote !== ""
                width: parent.width
                wrap: true
                text: root.screen.missingNote
                icon: "minusCircle"
                iconSize: 12
                spacing: 6
                font: Theme.caption
                color: Theme.secondaryText
            }
        }

        VelkSection {
            objectName: "deviceSection"
            width: parent.width
            title: root.texts.device
            Item {
                width: parent.width
                height: deviceRow.implicitHeight + 8
                RowLayout {
                    id: deviceRow
                    y: 4
                    width: parent.width
                    spacing: 16
                    VelkIconView {
                        icon: "laptop"
                        size: 34
                        color: Theme.accent
                    }
                    Column {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 2
                        Text {
                            objectName: "deviceName"
                            width: parent.width
                            text: root.screen.deviceName
                            font: Theme.heading
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                        }
                        Text {
                            objectName: "deviceDetail"
                            width: parent.width
                            text: root.screen.deviceDetail
                            font: Theme.caption
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }
                    VelkLabel {
                        objectName: "filterName"
                        text: root.texts.filter
                        icon: "shield"
                        iconSize: 12
                        spacing: 6
                        font: Theme.caption
                        color: Theme.secondaryText
                    }
                }
            }
        }

        Item {
            id: warningsRow
            objectName: "warningsRow"
            visible: root.screen.warnings !== ""
            width: parent.width
            height: visible ? Math.max(warningsText.implicitHeight, viewData.implicitHeight) : 0
            Accessible.role: Accessible.Button
            Accessible.name: root.screen.warnings
            VelkLabel {
                id: warningsText
                width: Math.max(0, parent.width - viewData.implicitWidth - 12)
                wrap: true
                text: root.screen.warnings
                icon: "alert"
                iconSize: 12
                spacing: 6
                font: Theme.caption
                color: Theme.orange
            }
            Text {
                id: viewData
                objectName: "viewLocalData"
                x: parent.width - implicitWidth
                // On the warnings' first baseline.
                y: Math.max(0, warningsText.baselineOffset - baselineOffset)
                text: root.texts.viewLocalData
                font: Theme.caption
                color: Theme.accent
            }
            HoverHandler { id: warningsHover }
            BadgeHelp {
                shown: warningsHover.hovered
                text: root.texts.warningsHelp
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.controller.openSection("settings")
            }
        }

        // The two columns: as tall as the connections need or the fewest risk rows offered,
        // whichever is taller; the risk column fills that height with as many rows as fit.
        Item {
            id: columns
            width: parent.width
            readonly property real columnWidth: Math.max(0, (width - 16) / 2)
            readonly property bool hasRisks: root.screen.riskChoices.length > 0
            // The risk section's heading and the list card's padding around its rows, known
            // without the rows so that the rows shown never move the height they fit into.
            readonly property real riskChrome: riskHeading.implicitHeight + 8 + 4 + 4
            height: Math.max(flowsSection.implicitHeight,
                             hasRisks ? riskChrome + riskList.minimumHeight
                                      : risksSection.implicitHeight)

            Text {
                id: riskHeading
                visible: false
                text: root.texts.recentRisks
                font: Theme.bodyStrong
            }

            VelkSection {
                id: risksSection
                objectName: "recentRisks"
                width: columns.columnWidth
                height: columns.height
                title: root.texts.recentRisks
                isList: columns.hasRisks
                fillsHeight: true
                Item {
                    width: parent.width
                    height: columns.hasRisks ? riskList.height : emptyRisks.height
                    VelkEmptyState {
                        id: emptyRisks
                        objectName: "noRisks"
                        visible: root.screen.riskChoices.length === 0
                        width: parent.width
                        fixedHeight: 180
                        icon: root.riskEmpty.icon
                        title: root.riskEmpty.title
                        detail: root.riskEmpty.detail
                    }
                    OverviewRiskList {
                        id: riskList
                        objectName: "riskList"
                        visible: root.screen.riskChoices.length > 0
                        width: parent.width
                        risks: root.screen.risks
                        choices: root.screen.riskChoices
                        findingCount: root.screen.findingCount
                        linkText: root.screen.allFindings
                        help: root.texts.riskHelp
                        available: columns.height - columns.riskChrome
                        onOpenFinding: function(id) { root.controller.openFinding(id) }
                        onOpenAll: root.controller.openSection("findings")
                    }
                }
            }

            VelkSection {
                id: flowsSection
                objectName: "latestConnections"
                x: columns.columnWidth + 16
                width: columns.columnWidth
                height: columns.height
                title: root.texts.latestConnections
                isList: flowRepeater.count > 0
                fillsHeight: true
                VelkEmptyState {
                    objectName: "noConnections"
                    visible: flowRepeater.count === 0
                    width: parent.width
                    fixedHeight: visible ? 180 : 0
                    icon: "globe"
                    title: root.texts.noConnections
                    detail: root.texts.noConnectionsDetail
                }
                Repeater {
                    id: flowRepeater
                    model: root.screen.flows
                    delegate: Column {
                        id: flowEntry
                        required property var model
                        width: parent.width
                        FlowRow {
                            objectName: "latestFlow"
                            width: parent.width
                            row: flowEntry.model
                        }
                        VelkDivider {
                            visible: flowEntry.model.divider
                            width: parent.width
                        }
                    }
                }
            }
        }
    }
}
