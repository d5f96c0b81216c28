import QtQuick
import Velk.Ui

// The confirmation before retiring this installation at the maker's AI service. Retire runs
// `retire`; Cancel, Escape or any other closing runs nothing, and Return confirms nothing.
AiSheet {
    id: root
    property var texts: ({})
    signal retire()

    sheetWidth: 520
    Column {
        width: root.availableWidth
        spacing: 16
        Text {
            width: root.availableWidth
            text: root.texts.retireTitle
            font: Theme.heading
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Repeater {
            model: root.texts.retireParagraphs
            delegate: Text {
                required property string modelData
                width: root.availableWidth
                text: modelData
                font: Theme.body
                color: Theme.text
                wrapMode: Text.Wrap
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            VelkButton {
                objectName: "retireCancel"
                kind: "secondary"
                text: root.texts.cancel
                onClicked: root.close()
            }
            VelkButton {
                objectName: "retireConfirm"
                kind: "block"
                text: root.texts.retireConfirm
                onClicked: { root.retire(); root.close() }
            }
        }
    }
}
