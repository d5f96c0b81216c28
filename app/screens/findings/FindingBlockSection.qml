import QtQuick
import Velk.Ui
import Velk.Screens

// Block or unblock the finding's program: its path, the block button (which asks first) or the
// blocked state with the filter's count and an unblock that acts at once, whether blocks are in
// force, the last block error and what a block does not do.
FindingSheetSection {
    id: root
    // The sheet's fixed texts (FindingSheetTexts).
    required property var texts
    // The block decision (FindingBlock): kind "none", "button" or "blocked".
    required property var block
    readonly property bool hasPath: block.kind !== "none"
    signal blockRequested()
    signal unblockRequested()

    icon: "hand"

    Text {
        objectName: "noBlockableProgram"
        visible: !root.hasPath
        width: parent.width
        text: root.hasPath ? "" : (root.block.note)
        font: Theme.body
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    TextEdit {
        objectName: "blockPath"
        visible: root.hasPath
        width: parent.width
        text: root.block.path
        font.family: Theme.monospaceFamily
        font.pixelSize: 11
        color: Theme.secondaryText
        wrapMode: TextEdit.WrapAnywhere
        readOnly: true
        selectByMouse: true
    }
    Item {
        objectName: "findingBlockedRow"
        visible: root.block.kind === "blocked"
        width: parent.width
        height: visible ? Math.max(blockedTexts.implicitHeight, unblockButton.height) : 0
        Column {
            id: blockedTexts
            width: parent.width - unblockButton.width - 8
            spacing: 2
            VelkLabel {
                text: root.texts.blocked
                icon: "no"
                iconSize: 14
                spacing: 6
                font: Theme.bodyStrong
                color: Theme.red
            }
            Text {
                objectName: "blockedAttempts"
                width: parent.width
                text: root.block.attempts
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        VelkButton {
            id: unblockButton
            objectName: "findingUnblockButton"
            anchors.right: parent.right
            kind: "secondary"
            text: root.texts.unblock
            onClicked: root.unblockRequested()
        }
    }
    VelkButton {
        objectName: "findingBlockButton"
        visible: root.block.kind === "button"
        kind: "block"
        text: root.texts.blockButton
        onClicked: root.blockRequested()
    }
    EnforcementStatusRow {
        objectName: "findingEnforcement"
        visible: root.hasPath
        width: parent.width
        status: root.block.status
        font: Theme.caption
    }
    ErrorNote {
        objectName: "findingBlockError"
        visible: root.hasPath && root.block.error !== ""
        width: parent.width
        note: root.block.error
    }
    Text {
        visible: root.hasPath
        width: parent.width
        text: root.hasPath ? root.block.note : ""
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
}
