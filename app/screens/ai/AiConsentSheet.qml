import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// What leaves the machine once AI is on, in ten paragraphs; Enable (Return) runs `enable`,
// Cancel (Escape) or any other closing runs nothing.
AiSheet {
    id: root
    // The settings presenter's texts.
    property var texts: ({})
    signal enable()

    sheetWidth: 480
    Column {
        width: root.availableWidth
        focus: true
        spacing: 16
        Keys.onReturnPressed: { root.enable(); root.close() }
        Keys.onEnterPressed: { root.enable(); root.close() }
        Text {
            width: root.availableWidth
            text: root.texts.consentTitle
            font: Theme.heading
            color: Theme.text
            wrapMode: Text.Wrap
        }
        ScrollView {
            id: scroll
            objectName: "consentScroll"
            width: root.availableWidth
            height: Math.min(520, paragraphs.implicitHeight)
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            // Basic's scroll bar lies over the view's right edge: the paragraphs keep it free.
            rightPadding: ScrollBar.vertical.width + 4
            contentWidth: availableWidth
            Column {
                id: paragraphs
                objectName: "consentParagraphs"
                width: scroll.availableWidth
                spacing: 12
                Repeater {
                    model: root.texts.consent
                    delegate: Text {
                        required property string modelData
                        required property int index
                        width: paragraphs.width
                        text: modelData
                        font: index === root.texts.consentCaption ? Theme.caption : Theme.body
                        color: index === root.texts.consentCaption ? Theme.secondaryText : Theme.text
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            VelkButton {
                objectName: "consentCancel"
                kind: "secondary"
                text: root.texts.cancel
                onClicked: root.close()
            }
            VelkButton {
                objectName: "consentEnable"
                kind: "primary"
                text: root.texts.enable
                onClicked: { root.enable(); root.close() }
            }
        }
    }
}
