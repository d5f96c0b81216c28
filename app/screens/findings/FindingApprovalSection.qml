import QtQuick
import Velk.Ui
import Velk.Screens

// Approve the finding's behaviour (its rule for its program): what approving means, the
// program and its signature, the path-only warning, the button (which asks first), the last
// approval error and what an approval does not do.
FindingSheetSection {
    id: root
    // The sheet's fixed texts (FindingSheetTexts).
    required property var texts
    // The approval decision (FindingApproval).
    required property var approval
    readonly property bool approvable: approval.approvable
    signal approveRequested()

    icon: "seal"

    Text {
        objectName: "approvalExplanation"
        width: parent.width
        text: root.approval.text
        font.family: Theme.fontFamily
        font.pixelSize: root.approvable ? 12 : Theme.body.pixelSize
        color: root.approvable ? Theme.text : Theme.secondaryText
        wrapMode: Text.Wrap
    }
    VelkKeyValueGrid {
        visible: root.approvable
        width: parent.width
        keyWidth: 40
        font.family: Theme.fontFamily
        font.pixelSize: 12
        rows: root.approvable ? root.approval.rows : []
    }
    PathOnlyTrustWarning {
        objectName: "findingPathOnlyWarning"
        visible: root.approvable && root.approval.pathOnlyWarning === true
        width: parent.width
    }
    VelkButton {
        objectName: "findingApproveButton"
        visible: root.approvable
        kind: "trust"
        text: root.texts.approveButton
        onClicked: root.approveRequested()
    }
    ErrorNote {
        objectName: "findingTrustError"
        visible: root.approvable && root.approval.error !== ""
        width: parent.width
        note: root.approval.error
    }
    Text {
        visible: root.approvable
        width: parent.width
        text: root.approvable ? root.approval.note : ""
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
}
