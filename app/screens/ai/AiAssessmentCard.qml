import QtQuick
import Velk.Ui
import Velk.Screens

// One stored AI assessment: the model, the benign explanations, the concerns with their
// evidence, the suggested checks, feedback and the redacted sample sheet.
VelkCard {
    id: root
    property AiViewsController controller
    // The card's row (AiCardRow), one role per property.
    required property string assessmentID
    required property string modelName
    required property var benign
    // The concerns and, in the same order, their evidence references.
    required property var concerns
    required property var concernRefs
    required property var steps
    required property bool feedbackRecorded
    required property bool sampleOpen
    required property string sampleText
    required property string exportError
    required property bool choosingFile
    required property string replaceText
    required property string savedText
    // The fixed texts of the card and its sheet.
    required property var texts

    width: parent ? parent.width : implicitWidth
    topPadding: 12
    bottomPadding: 12
    sidePadding: 14
    cornerRadius: 10

    Column {
        width: parent.width
        spacing: 10
        Text {
            width: parent.width
            text: root.texts.heading
            font: Theme.heading
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "assessmentModel"
            width: parent.width
            text: root.modelName
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Column {
            width: parent.width
            spacing: 10
            visible: root.benign.length > 0
            Text {
                width: parent.width
                text: root.texts.benign
                font: Theme.bodyStrong
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Repeater {
                model: root.benign
                delegate: AiSelectableText {
                    required property string modelData
                    width: parent.width
                    text: modelData
                }
            }
        }
        Column {
            width: parent.width
            spacing: 10
            visible: root.concerns.length > 0
            Text {
                width: parent.width
                text: root.texts.concerns
                font: Theme.bodyStrong
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Repeater {
                model: root.concerns
                delegate: Column {
                    id: concern
                    required property string modelData
                    required property int index
                    width: parent.width
                    spacing: 3
                    AiSelectableText {
                        width: parent.width
                        text: concern.modelData
                    }
                    Text {
                        width: parent.width
                        text: root.concernRefs[concern.index]
                        font: Theme.caption
                        color: Theme.text
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        Column {
            width: parent.width
            spacing: 10
            visible: root.steps.length > 0
            Text {
                width: parent.width
                text: root.texts.steps
                font: Theme.bodyStrong
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Repeater {
                model: root.steps
                delegate: AiSelectableText {
                    required property string modelData
                    width: parent.width
                    text: modelData
                }
            }
        }
        Flow {
            width: parent.width
            spacing: 8
            VelkButton {
                objectName: "feedbackUseful"
                kind: "secondary"
                text: root.texts.useful
                onClicked: root.controller.sendFeedback(root.assessmentID, "useful")
            }
            VelkButton {
                objectName: "feedbackFalsePositive"
                kind: "secondary"
                text: root.texts.falsePositive
                onClicked: root.controller.sendFeedback(root.assessmentID, "false_positive")
            }
            VelkButton {
                objectName: "contributeSample"
                kind: "secondary"
                text: root.texts.contribute
                onClicked: root.controller.contributeSample(root.assessmentID)
            }
            // A checkmark of two strokes.
            Item {
                objectName: "feedbackRecorded"
                visible: root.feedbackRecorded
                width: 16
                height: 26
                Accessible.role: Accessible.Graphic
                Accessible.name: root.texts.feedbackRecorded
                Rectangle {
                    x: 1; y: 13; width: 6; height: 2; radius: 1
                    color: Theme.green
                    rotation: 45
                    transformOrigin: Item.Left
                }
                Rectangle {
                    x: 5; y: 17; width: 11; height: 2; radius: 1
                    color: Theme.green
                    rotation: -50
                    transformOrigin: Item.Left
                }
            }
        }
        TextEdit {
            objectName: "sampleSaved"
            visible: text.length > 0
            width: parent.width
            text: root.savedText
            textFormat: TextEdit.PlainText
            font: Theme.caption
            color: Theme.secondaryText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
        }
    }

    AiSheet {
        id: sampleSheet
        objectName: "sampleSheet"
        sheetWidth: 640
        fixedHeight: 520
        sheetPadding: 20
        visible: root.sampleOpen
        onClosed: if (root.sampleOpen) root.controller.closeSample(root.assessmentID)
        Item {
            width: sampleSheet.availableWidth
            height: sampleSheet.availableHeight
            Column {
                id: sampleTop
                width: parent.width
                spacing: 12
                Text {
                    width: parent.width
                    text: root.texts.sampleTitle
                    font: Theme.heading
                    color: Theme.text
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    text: root.texts.sampleNote
                    font: Theme.body
                    color: Theme.text
                    wrapMode: Text.Wrap
                }
                Text {
                    readonly property string address: root.controller ? root.controller.contributionAddress() : ""
                    visible: address.length > 0
                    width: parent.width
                    text: root.texts.sampleLink
                    font: Theme.body
                    color: Theme.accent
                    wrapMode: Text.Wrap
                    MouseArea {
                        anchors.fill: parent
                        onClicked: Qt.openUrlExternally(parent.address)
                    }
                }
            }
            AiBodyText {
                y: sampleTop.height + 12
                width: parent.width
                height: Math.max(0, parent.height - y - sampleBottom.height - 12)
                text: root.sampleText
            }
            Column {
                id: sampleBottom
                width: parent.width
                anchors.bottom: parent.bottom
                spacing: 12
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    VelkButton {
                        kind: "secondary"
                        text: root.texts.cancel
                        onClicked: root.controller.closeSample(root.assessmentID)
                    }
                    VelkButton {
                        objectName: "saveSample"
                        kind: "secondary"
                        text: root.texts.saveSample
                        onClicked: root.controller.saveSample(root.assessmentID)
                    }
                }
                Text {
                    objectName: "sampleSaveError"
                    visible: root.exportError.length > 0
                    width: parent.width
                    text: root.exportError
                    font: Theme.body
                    color: Theme.text
                    wrapMode: Text.Wrap
                }
            }
            AiSaveDialog {
                objectName: "sampleSaveDialog"
                choosing: root.choosingFile
                replaceText: root.replaceText
                controller: root.controller
                fileName: "velk-ai-sample.json"
                saveLabel: root.texts.save
                replaceLabel: root.texts.replace
                cancelLabel: root.texts.cancel
                onChosen: function(file) { root.controller.saveSampleTo(root.assessmentID, file) }
                onCancelled: root.controller.cancelSampleSave(root.assessmentID)
                onReplaceConfirmed: root.controller.replaceSample(root.assessmentID)
            }
        }
    }
}
