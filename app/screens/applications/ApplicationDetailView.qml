import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// One program over the retained day: header, decisions, counters, the last 30 minutes,
// identity, risk reasons, destinations, newest connections, related file activity.
Flickable {
    id: root
    property ScreensController controller
    property ApplicationDetailPresenter detail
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
        spacing: 18

        Row {
            width: parent.width
            spacing: 16
            VelkIconView {
                id: headerIcon
                icon: "app"
                size: 44
                color: Theme.dark ? root.detail.tint.dark : root.detail.tint.light
            }
            Column {
                width: parent.width - headerIcon.width - parent.spacing
                spacing: 2
                TextEdit {
                    objectName: "applicationName"
                    width: parent.width
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    text: root.detail.name
                    font.family: Theme.fontFamily
                    font.pixelSize: 26
                    font.weight: Font.Bold
                    color: Theme.text
                    readOnly: true
                    selectByMouse: true
                }
                TextEdit {
                    width: parent.width
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    text: root.detail.bundle
                    font.family: Theme.monospaceFamily
                    font.pixelSize: 12
                    color: Theme.secondaryText
                    readOnly: true
                    selectByMouse: true
                }
                Row {
                    topPadding: 4
                    spacing: 8
                    ApplicationRiskBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        standing: root.detail.standing
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.detail.signing
                        font: Theme.caption
                        color: Theme.secondaryText
                    }
                }
            }
        }

        ApplicationDecisionsBox {
            objectName: "decisionsBox"
            width: parent.width
            controller: root.controller
            box: root.detail
        }

        // Five cards in a row where each is wide enough for its title and figure; otherwise
        // three to a row.
        Grid {
            id: cards
            width: parent.width
            spacing: 12
            columns: width >= 5 * 150 + 4 * 12 ? 5 : 3
            Repeater {
                model: root.detail.statCards
                delegate: StatCard {
                    required property var modelData
                    width: (cards.width - (cards.columns - 1) * 12) / cards.columns
                    title: modelData.title
                    value: modelData.value
                    detail: modelData.detail
                    icon: modelData.icon
                    swatch: modelData.swatchName
                }
            }
        }

        VelkSection {
            width: parent.width
            title: root.labels.recentActivity
            Row {
                spacing: 16
                Repeater {
                    model: root.detail.metrics
                    delegate: ActivityMetric {
                        required property var modelData
                        label: modelData.label
                        value: modelData.value
                        swatch: modelData.swatch
                    }
                }
            }
            ActivityBars {
                objectName: "activityBars"
                width: parent.width
                bars: root.detail.bars
                ticks: root.detail.ticks
                label: root.detail.chartLabel
            }
        }

        VelkSection {
            width: parent.width
            title: root.labels.identity
            VelkKeyValueGrid {
                width: parent.width
                rows: root.detail.identityRows
                keyWidth: 96
                font: Theme.body
            }
        }

        VelkSection {
            width: parent.width
            title: root.labels.riskReasons
            isList: findingRepeater.count > 0
            VelkLabel {
                visible: findingRepeater.count === 0
                width: parent.width
                text: root.detail.emptyFindings
                icon: "shieldCheck"
                iconSize: 16
                spacing: 6
                color: Theme.green
                wrap: true
            }
            Repeater {
                id: findingRepeater
                model: root.detail.findings
                delegate: Column {
                    id: finding
                    required property var model
                    required property int index
                    width: parent.width
                    Item {
                        objectName: "findingRow"
                        width: parent.width
                        height: findingTexts.implicitHeight + 16
                        VelkIconView {
                            y: 9
                            icon: finding.model.icon
                            size: 16
                            color: Theme.dark ? finding.model.swatch.dark : finding.model.swatch.light
                        }
                        Column {
                            id: findingTexts
                            x: 26
                            y: 8
                            width: parent.width - x - 8 - rule.width
                            spacing: 2
                            Text {
                                width: parent.width
                                text: finding.model.title
                                font: Theme.bodyStrong
                                color: Theme.text
                                wrapMode: Text.Wrap
                            }
                            Text {
                                width: parent.width
                                text: finding.model.summary
                                font: Theme.caption
                                color: Theme.secondaryText
                                wrapMode: Text.Wrap
                            }
                        }
                        Text {
                            id: rule
                            anchors.right: parent.right
                            y: 8
                            text: finding.model.ruleID
                            font.family: Theme.monospaceFamily
                            font.pixelSize: 11
                            color: Theme.tertiaryText
                        }
                        HoverHandler { id: findingHover }
                        BadgeHelp {
                            shown: findingHover.hovered
                            text: root.labels.viewRisk
                        }
                        TapHandler { onTapped: root.controller.openFinding(finding.model.id) }
                    }
                    VelkDivider {
                        visible: finding.index < findingRepeater.count - 1
                        width: parent.width
                    }
                }
            }
        }

        VelkSection {
            width: parent.width
            title: root.labels.destinations
            isList: destinationList.count > 0
            Text {
                visible: destinationList.count === 0
                width: parent.width
                text: root.detail.noDestinations
                font: Theme.body
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            // A program may have reached thousands of destinations: only the rows in view are
            // built. Up to a bound the list is as tall as its rows and the pane scrolls; past
            // it the list scrolls on its own.
            ListView {
                id: destinationList
                objectName: "destinationList"
                width: parent.width
                height: Math.min(contentHeight, 560)
                visible: count > 0
                clip: true
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                model: root.detail.destinations
                delegate: Column {
                    id: destination
                    objectName: "destinationRow"
                    required property var model
                    required property int index
                    width: destinationList.width
                    Item {
                        width: parent.width
                        height: destinationTexts.implicitHeight + 16
                        Column {
                            id: destinationTexts
                            y: 8
                            width: parent.width - 14 - figures.width
                            spacing: 2
                            // A long host or address goes on to further lines, an
                            // IPv6 address between its groups, rather than being cut.
                            Text {
                                width: parent.width
                                text: destination.model.host
                                font: Theme.bodyStrong
                                color: Theme.text
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            }
                            Text {
                                width: parent.width
                                text: destination.model.address.replace(/:/g, ":\u200b")
                                font.family: Theme.monospaceFamily
                                font.pixelSize: 11
                                color: Theme.secondaryText
                                wrapMode: Text.Wrap
                            }
                            Text {
                                visible: destination.model.location !== ""
                                width: parent.width
                                text: destination.model.location
                                font: Theme.small
                                color: Theme.secondaryText
                                elide: Text.ElideRight
                            }
                            DestinationContextLabel {
                                visible: destination.model.hasContext
                                width: parent.width
                                context: destination.model.context
                            }
                        }
                        Row {
                            id: figures
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 14
                            Text {
                                text: destination.model.port
                                font: Theme.caption
                                color: Theme.text
                            }
                            Text {
                                width: 55
                                horizontalAlignment: Text.AlignRight
                                text: destination.model.count
                                font: Theme.caption
                                color: Theme.text
                            }
                            Text {
                                width: 100
                                horizontalAlignment: Text.AlignRight
                                text: destination.model.rate
                                font: Theme.caption
                                color: Theme.secondaryText
                            }
                        }
                    }
                    VelkDivider {
                        visible: destination.index < destinationList.count - 1
                        width: parent.width
                    }
                }
            }
        }

        VelkSection {
            visible: recentRepeater.count > 0
            width: parent.width
            title: root.labels.recentConnections
            isList: true
            Repeater {
                id: recentRepeater
                model: root.detail.recentFlows
                delegate: Column {
                    id: recent
                    required property var model
                    required property int index
                    width: parent.width
                    FlowRow {
                        width: parent.width
                        row: recent.model
                    }
                    VelkDivider {
                        visible: recent.index < recentRepeater.count - 1
                        width: parent.width
                    }
                }
            }
        }

        VelkSection {
            visible: fileRepeater.count > 0
            width: parent.width
            title: root.labels.fileActivity
            isList: true
            Repeater {
                id: fileRepeater
                model: root.detail.files
                delegate: Column {
                    id: file
                    required property var model
                    required property int index
                    width: parent.width
                    Item {
                        width: parent.width
                        height: fileTexts.implicitHeight + 14
                        VelkIconView {
                            anchors.verticalCenter: parent.verticalCenter
                            icon: file.model.icon
                            size: 14
                            color: Theme.teal
                        }
                        Column {
                            id: fileTexts
                            x: 24
                            y: 7
                            width: parent.width - x - 10 - (correlation.visible ? correlation.width : 0)
                            spacing: 2
                            Text {
                                objectName: "activityPath"
                                width: parent.width
                                text: file.model.path
                                font.family: Theme.monospaceFamily
                                font.pixelSize: 12
                                color: Theme.text
                                maximumLineCount: 1
                                elide: Text.ElideMiddle
                            }
                            Text {
                                width: parent.width
                                text: file.model.line
                                font: Theme.small
                                color: Theme.secondaryText
                            }
                        }
                        VelkLabel {
                            id: correlation
                            visible: file.model.correlated
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.labels.networkCorrelation
                            icon: "link"
                            iconSize: 12
                            font: Theme.caption
                            color: Theme.orange
                            HoverHandler { id: correlationHover }
                            BadgeHelp {
                                shown: correlationHover.hovered
                                text: root.labels.correlationHelp
                            }
                        }
                    }
                    VelkDivider {
                        visible: file.index < fileRepeater.count - 1
                        width: parent.width
                    }
                }
            }
        }

        Text {
            visible: root.detail.locationNote !== ""
            width: parent.width
            text: root.detail.locationNote
            font: Theme.small
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
