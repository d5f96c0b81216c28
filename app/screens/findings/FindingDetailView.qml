import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The full account of the presented finding: header with level, program, rule and time; the
// basis, the evidence, the related connections and file activity, the AI explanation, the
// recommendation, and the two decisions. Blocking and approving ask first; lifting a block acts
// at once. "Done" and Escape close the root.sheet.
Rectangle {
    id: root
    property ScreensController controller
    // The AI explanation of this finding, shown between the file activity and the recommendation.
    // The application hands in its component; its item needs a `findingID` text property, which
    // the sheet keeps bound to the shown finding. Without one, the place stays empty.
    property Component aiExplanationComponent: null
    readonly property string findingID: root.sheet.findingID
    readonly property FindingDetailPresenter sheet: FindingDetailPresenter {
        controller: root.controller
    }
    readonly property var texts: root.sheet.texts
    readonly property var header: root.sheet.header
    readonly property var block: root.sheet.block
    readonly property var blockConfirmation: root.sheet.blockConfirmation
    readonly property var approvalConfirmation: root.sheet.approvalConfirmation
    readonly property color levelColor: Theme.swatchColor(root.header.swatch)
    signal closed()

    implicitWidth: 640
    width: 640
    implicitHeight: Math.min(900, Math.max(520, Math.min(720, headerBar.height + 1 + body.implicitHeight + 40)))
    color: Theme.windowBackground
    // Escape anywhere in the sheet closes it: the sheet takes the keyboard whenever it shows.
    focus: true
    Keys.onEscapePressed: root.close()
    onVisibleChanged: {
        if (visible) forceActiveFocus()
        else root.startOver()
    }
    // Another finding, or none: the sheet starts over from the top with both confirmations
    // closed, so a confirmation never acts on a finding other than the one it was opened for.
    onFindingIDChanged: root.startOver()
    function startOver() {
        blockDialog.close()
        approveDialog.close()
        scroll.contentY = 0
    }

    function close() {
        if (root.controller) root.controller.closeFinding()
        root.closed()
    }

    // Header: the level's tint over the window background.
    Rectangle {
        id: headerBar
        objectName: "sheetHeader"
        width: parent.width
        height: headerRow.implicitHeight + 40
        color: Theme.swatchTint(root.header.swatch)
        Item {
            id: headerRow
            x: 20
            y: 20
            width: parent.width - 40
            implicitHeight: Math.max(32, headerTexts.implicitHeight, done.height)
            VelkIconView {
                icon: root.header.icon
                size: 32
                color: root.levelColor
            }
            Column {
                id: headerTexts
                x: 46
                width: parent.width - x - 14 - done.width
                spacing: 6
                Row {
                    width: parent.width
                    spacing: 8
                    Text {
                        objectName: "sheetTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - badge.width - 8)
                        text: root.header.title
                        font: Theme.title
                        color: Theme.text
                        wrapMode: Text.Wrap
                    }
                    RiskBadge {
                        id: badge
                        anchors.verticalCenter: parent.verticalCenter
                        level: root.header.level
                    }
                }
                VelkLabel {
                    objectName: "sheetSubject"
                    width: parent.width
                    text: root.header.subject
                    icon: "app"
                    iconSize: 14
                    spacing: 6
                    wrap: true
                    selectable: true
                }
                Row {
                    spacing: 12
                    Text {
                        text: root.header.ruleID
                        font.family: Theme.monospaceFamily
                        font.pixelSize: 11
                        color: Theme.secondaryText
                    }
                    Text {
                        objectName: "sheetDetected"
                        text: root.header.detected
                        font: Theme.caption
                        color: Theme.secondaryText
                    }
                }
            }
            VelkButton {
                id: done
                objectName: "doneButton"
                anchors.right: parent.right
                kind: "secondary"
                text: root.texts.done
                onClicked: root.close()
            }
        }
    }
    VelkDivider {
        id: divider
        y: headerBar.height
        width: parent.width
    }
    Flickable {
        id: scroll
        objectName: "sheetScroll"
        y: divider.y + divider.height
        width: parent.width
        height: root.height - y
        contentWidth: width
        contentHeight: body.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: body
            x: 20
            y: 20
            width: scroll.width - 40
            spacing: 18

            FindingSheetSection {
                objectName: "basisSection"
                width: parent.width
                icon: "search"
                title: root.texts.basis
                TextEdit {
                    width: parent.width
                    text: root.sheet.summary
                    font: Theme.body
                    color: Theme.text
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                }
            }
            FindingSheetSection {
                objectName: "evidenceSection"
                width: parent.width
                icon: "checklist"
                title: root.texts.evidence
                Repeater {
                    model: root.sheet.evidence
                    delegate: TextEdit {
                        required property string modelData
                        objectName: "evidenceLine"
                        width: parent.width
                        text: modelData
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        color: Theme.text
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                    }
                }
                Text {
                    objectName: "evidenceNote"
                    width: parent.width
                    text: root.sheet.evidenceNote
                    font: Theme.caption
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
            FindingSheetSection {
                objectName: "connectionsSection"
                visible: root.sheet.flowsTitle !== ""
                width: parent.width
                icon: "globe"
                title: root.sheet.flowsTitle
                VelkCard {
                    width: parent.width
                    topPadding: 4
                    bottomPadding: 4
                    sidePadding: 14
                    cornerRadius: 10
                    Repeater {
                        model: root.sheet.flows
                        delegate: Column {
                            id: flowEntry
                            required property var model
                            objectName: "sheetFlow"
                            width: parent.width
                            FlowRow {
                                width: parent.width
                                row: flowEntry.model
                            }
                            VelkDivider {
                                visible: flowEntry.model.divider === true
                                width: parent.width
                            }
                        }
                    }
                }
                Text {
                    objectName: "cutNote"
                    visible: root.sheet.cutNote !== ""
                    width: parent.width
                    text: root.sheet.cutNote
                    font: Theme.caption
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
            FindingSheetSection {
                objectName: "filesSection"
                visible: root.sheet.filesTitle !== ""
                width: parent.width
                icon: "fileSearch"
                title: root.sheet.filesTitle
                Repeater {
                    model: root.sheet.files
                    delegate: Item {
                        id: fileLine
                        required property var modelData
                        objectName: "sheetFile"
                        width: parent.width
                        height: Math.max(filePath.implicitHeight, fileTime.implicitHeight)
                        // One line with the middle of a long path elided; it can be selected
                        // and copied, whole: the full path lies under the elided one and shows,
                        // selectable, while it has the focus (a press gives it).
                        Item {
                            width: parent.width - fileTime.width - 8
                            height: pathShown.implicitHeight
                            TextInput {
                                id: filePath
                                objectName: "sheetFilePath"
                                width: parent.width
                                text: fileLine.modelData.path
                                opacity: activeFocus ? 1 : 0
                                font.family: Theme.monospaceFamily
                                font.pixelSize: 11
                                color: Theme.text
                                selectionColor: Theme.accentTint
                                selectedTextColor: Theme.text
                                readOnly: true
                                selectByMouse: true
                                clip: true
                            }
                            Text {
                                id: pathShown
                                objectName: "sheetFilePathShown"
                                width: parent.width
                                visible: !filePath.activeFocus
                                text: fileLine.modelData.path
                                font: filePath.font
                                color: Theme.text
                                elide: Text.ElideMiddle
                            }
                        }
                        // The caption type, whose digits all take the same advance.
                        Text {
                            id: fileTime
                            objectName: "sheetFileTime"
                            anchors.right: parent.right
                            text: fileLine.modelData.time
                            font: Theme.caption
                            color: Theme.secondaryText
                        }
                    }
                }
                Text {
                    width: parent.width
                    text: root.texts.fileNote
                    font: Theme.caption
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
            // The AI explanation of the finding, with its own title and content.
            Loader {
                id: aiExplanation
                objectName: "aiExplanation"
                active: root.aiExplanationComponent !== null && root.findingID !== ""
                visible: active
                width: parent.width
                sourceComponent: root.aiExplanationComponent
                onLoaded: aiExplanation.item["findingID"] = Qt.binding(function() { return root.findingID })
            }
            FindingSheetSection {
                objectName: "recommendationSection"
                width: parent.width
                icon: "bulb"
                title: root.texts.recommendation
                Text {
                    width: parent.width
                    text: root.sheet.recommendation
                    font: Theme.body
                    color: Theme.text
                    wrapMode: Text.Wrap
                }
            }
            FindingBlockSection {
                objectName: "blockSection"
                width: parent.width
                title: root.texts.block
                texts: root.texts
                block: root.sheet.block
                onBlockRequested: blockDialog.open()
                onUnblockRequested: root.controller.unblockPath(root.block.path)
            }
            FindingApprovalSection {
                objectName: "approvalSection"
                width: parent.width
                title: root.texts.approve
                texts: root.texts
                approval: root.sheet.approval
                onApproveRequested: approveDialog.open()
            }
        }
    }

    ConfirmationDialog {
        id: blockDialog
        objectName: "findingBlockDialog"
        title: root.blockConfirmation.title
        message: root.blockConfirmation.message
        confirmText: root.blockConfirmation.confirm
        cancelText: root.blockConfirmation.cancel
        confirmKind: "block"
        onConfirmed: root.controller.blockFinding(root.findingID)
    }
    ConfirmationDialog {
        id: approveDialog
        objectName: "findingApproveDialog"
        title: root.approvalConfirmation.title
        message: root.approvalConfirmation.message
        confirmText: root.approvalConfirmation.confirm
        cancelText: root.approvalConfirmation.cancel
        confirmKind: "primary"
        onConfirmed: root.controller.approveFinding(root.findingID)
    }
}
