import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The AI section of a finding's detail: the note, the explanation button (or the hint to turn
// AI on), the stored explanations of the finding and the coordinator's error; a prepared
// request opens the preview.
VelkSection {
    id: root
    property AiViewsController controller
    property string findingID: ""
    readonly property AiExplanationPresenter screenModel: AiExplanationPresenter {
        id: state
        controller: root.controller
        findingID: root.findingID
    }

    readonly property var texts: state.texts

    title: texts.title
    spacing: 10
    Component.onCompleted: state.appear()

    Text {
        width: parent.width
        text: root.texts.note
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    VelkButton {
        objectName: "explainButton"
        visible: state.enabled
        kind: "secondary"
        text: root.texts.button
        enabled: !state.running
        onClicked: state.explain()
    }
    Text {
        objectName: "explainHint"
        visible: !state.enabled
        width: parent.width
        text: root.texts.hint
        font: Theme.body
        color: Theme.text
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "explainStored"
        visible: state.storedNote.length > 0
        width: parent.width
        text: state.storedNote
        font: Theme.caption
        color: Theme.text
        wrapMode: Text.Wrap
    }
    BusyIndicator {
        objectName: "explainRunning"
        visible: state.running
        running: state.running
        width: 20
        height: 20
    }
    Repeater {
        model: state.cards
        delegate: AiAssessmentCard {
            controller: root.controller
        }
    }
    Text {
        objectName: "explainError"
        visible: state.error.length > 0
        width: parent.width
        text: state.error
        font: Theme.caption
        color: Theme.red
        wrapMode: Text.Wrap
    }
    AiPreviewSheet {
        objectName: "explanationPreview"
        presenter: state.preview
    }
}
