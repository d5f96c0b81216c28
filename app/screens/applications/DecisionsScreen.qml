import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// Every decision about programs: whether the filter enforces the block list, the blocked
// programs (unblock after confirming) and the approved behaviours (revoke at once).
Flickable {
    id: root
    property ScreensController controller
    readonly property var labels: controller ? controller.labels : ({})
    // The program whose unblock confirmation is open (`confirmingPath`) is kept by path, so it
    // stays with its program when the list changes.
    readonly property DecisionsPresenter screen: DecisionsPresenter {
        controller: root.controller
    }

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

        VelkCard {
            objectName: "statusCard"
            width: parent.width
            topPadding: 12
            bottomPadding: 12
            sidePadding: 14
            cornerRadius: 10
            Column {
                width: parent.width
                spacing: 8
                EnforcementStatusRow {
                    objectName: "enforcementStatus"
                    width: parent.width
                    status: root.screen.status
                    font: Theme.body
                }
                ErrorNote {
                    objectName: "blockError"
                    visible: root.screen.blockError !== ""
                    width: parent.width
                    note: root.screen.blockError
                }
            }
        }

        DecisionGroup {
            objectName: "blockedGroup"
            width: parent.width
            title: root.screen.texts.blockedTitle
            footer: root.screen.texts.blockedFooter
            Column {
                width: parent.width
                Text {
                    objectName: "noBlocked"
                    visible: blockedRepeater.count === 0
                    width: parent.width
                    topPadding: 10
                    bottomPadding: 10
                    text: root.screen.texts.noBlocked
                    font: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
                Repeater {
                    id: blockedRepeater
                    model: root.screen.blocked
                    delegate: Column {
                        id: blockedEntry
                        required property var model
                        width: parent.width
                        BlockedProgramRow {
                            objectName: "blockedRow"
                            width: parent.width
                            program: blockedEntry.model
                            labels: root.labels
                            onUnblockRequested: function(path) {
                                root.screen.confirmingPath = path
                                unblockDialog.open()
                            }
                        }
                        VelkDivider {
                            visible: blockedEntry.model.divider
                            width: parent.width
                        }
                    }
                }
            }
        }

        DecisionGroup {
            objectName: "approvalsGroup"
            width: parent.width
            title: root.screen.approvalsTitle
            footer: root.screen.texts.approvalsFooter
            Column {
                width: parent.width
                Item {
                    visible: root.screen.trustError !== ""
                    width: parent.width
                    height: trustError.implicitHeight + 10
                    ErrorNote {
                        id: trustError
                        objectName: "trustError"
                        y: 10
                        width: parent.width
                        note: root.screen.trustError
                    }
                }
                Text {
                    objectName: "noApprovals"
                    visible: approvalRepeater.count === 0
                    width: parent.width
                    topPadding: 10
                    bottomPadding: 10
                    text: root.screen.texts.noApprovals
                    font: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
                Repeater {
                    id: approvalRepeater
                    model: root.screen.approvals
                    delegate: Column {
                        id: approvalEntry
                        required property var model
                        width: parent.width
                        TrustedBehaviorRow {
                            objectName: "approvalRow"
                            width: parent.width
                            behavior: approvalEntry.model
                            labels: root.labels
                            onRevoke: function(id) { root.controller.revokeApproval(id) }
                        }
                        VelkDivider {
                            visible: approvalEntry.model.divider
                            width: parent.width
                        }
                    }
                }
            }
        }
    }

    ConfirmationDialog {
        id: unblockDialog
        objectName: "unblockDialog"
        title: root.screen.unblockTitle
        message: root.screen.unblockMessage
        confirmText: root.screen.texts.unblock
        cancelText: root.screen.texts.cancel
        confirmKind: "primary"
        onConfirmed: root.controller.unblockPath(root.screen.confirmingPath)
        onClosed: root.screen.confirmingPath = ""
    }
}
