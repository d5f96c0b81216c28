import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velk.Ui

// A confirmation: title, message, a confirming button and a cancel button. Either button
// closes it; only the confirming one emits `confirmed`.
Popup {
    id: root
    property string title: ""
    property string message: ""
    property string confirmText: ""
    property string cancelText: ""
    // The confirming button's kind: "block" for a destructive action, else "primary".
    property string confirmKind: "primary"
    signal confirmed()

    parent: T.Overlay.overlay
    modal: true
    focus: true
    width: 420
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 3) : 0
    padding: 20
    background: Rectangle {
        radius: 10
        color: Theme.cardBackground
        border.width: 1
        border.color: Theme.separator
    }
    contentItem: Column {
        spacing: 12
        Text {
            width: root.availableWidth
            text: root.title
            font: Theme.heading
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            width: root.availableWidth
            text: root.message
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Row {
            x: root.availableWidth - width
            spacing: 8
            VelkButton {
                objectName: "confirmButton"
                kind: root.confirmKind
                text: root.confirmText
                onClicked: { root.confirmed(); root.close() }
            }
            VelkButton {
                objectName: "cancelButton"
                kind: "secondary"
                text: root.cancelText
                onClicked: root.close()
            }
        }
    }
}
