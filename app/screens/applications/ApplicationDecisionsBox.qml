import QtQuick
import Velk.Ui
import Velk.Screens

// Block or unblock the program's executable, approve its findings' behaviours, revoke an
// approval. A block and an approval ask first; unblocking and revoking here do not.
VelkSection {
    id: root
    property ScreensController controller
    // The program's detail, whose decisions part this box shows.
    property ApplicationDetailPresenter box
    readonly property var labels: controller ? controller.labels : ({})

    title: labels.actions
    spacing: 10

    Column {
        width: parent.width
        spacing: 10

        Text {
            objectName: "noBlockTarget"
            visible: !root.box.hasTarget
            width: parent.width
            text: root.labels.noExecutable
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        VelkButton {
            objectName: "blockButton"
            visible: root.box.hasTarget && !root.box.blocked
            kind: "block"
            text: root.labels.blockProgram
            onClicked: blockDialog.open()
        }
        Item {
            objectName: "blockedState"
            visible: root.box.hasTarget && root.box.blocked
            width: parent.width
            height: visible ? Math.max(blockedTexts.implicitHeight, unblock.height) : 0
            Column {
                id: blockedTexts
                width: parent.width - unblock.width - 8
                spacing: 2
                VelkLabel {
                    text: root.labels.networkBlocked
                    icon: "no"
                    iconSize: 14
                    spacing: 6
                    font: Theme.bodyStrong
                    color: Theme.red
                }
                Text {
                    objectName: "boxDrops"
                    width: parent.width
                    text: root.box.drops
                    font: Theme.caption
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
            VelkButton {
                id: unblock
                objectName: "boxUnblockButton"
                anchors.right: parent.right
                kind: "secondary"
                text: root.labels.unblock
                onClicked: root.controller.unblockPath(root.box.target)
            }
        }
        EnforcementStatusRow {
            visible: root.box.hasTarget
            width: parent.width
            status: root.box.enforcement
            font: Theme.caption
        }
        ErrorNote {
            visible: root.box.blockError !== ""
            width: parent.width
            note: root.box.blockError
        }
        VelkDivider { width: parent.width }
        VelkButton {
            objectName: "approveButton"
            visible: root.box.approveButton
            kind: "trust"
            text: root.labels.approve
            onClicked: approveDialog.open()
        }
        PathOnlyTrustWarning {
            visible: root.box.approveButton && root.box.pathOnlyWarning
            width: parent.width
        }
        Text {
            objectName: "approvalText"
            visible: !root.box.approveButton
            width: parent.width
            text: root.box.approvalText
            font: Theme.body
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        ErrorNote {
            visible: root.box.trustError !== ""
            width: parent.width
            note: root.box.trustError
        }
        Repeater {
            model: root.box.approved
            delegate: TrustedBehaviorRow {
                required property var model
                width: parent.width
                behavior: model
                labels: root.labels
                onRevoke: function(id) { root.controller.revokeApproval(id) }
            }
        }
        Text {
            width: parent.width
            text: root.labels.decisionsNote
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }

    ConfirmationDialog {
        id: blockDialog
        objectName: "blockDialog"
        title: root.labels.blockTitle
        message: root.box.blockMessage
        confirmText: root.labels.blockConfirm
        cancelText: root.labels.cancel
        confirmKind: "block"
        onConfirmed: root.controller.blockApplication(root.box.applicationID)
    }
    ConfirmationDialog {
        id: approveDialog
        objectName: "approveDialog"
        title: root.labels.approveTitle
        message: root.box.approveMessage
        confirmText: root.labels.approveConfirm
        cancelText: root.labels.cancel
        confirmKind: "primary"
        onConfirmed: root.controller.approveApplication(root.box.applicationID)
    }
}
