import QtQuick
import Velk.Ui
import Velk.Screens

// The daily leads: shown while AI is on or leads are stored; each lead is an assessment card.
VelkSection {
    id: root
    property AiViewsController controller
    readonly property AiLeadsPresenter screenModel: AiLeadsPresenter {
        id: state
        controller: root.controller
    }

    readonly property var texts: state.texts

    visible: state.shown
    title: texts.title
    spacing: 10
    Component.onCompleted: state.appear()
    onVisibleChanged: if (visible) state.appear()

    Text {
        width: parent.width
        text: root.texts.note
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "leadsEmpty"
        visible: state.cards.count === 0
        width: parent.width
        text: root.texts.empty
        font: Theme.body
        color: Theme.text
        wrapMode: Text.Wrap
    }
    Repeater {
        model: state.cards
        delegate: AiAssessmentCard {
            controller: root.controller
        }
    }
}
