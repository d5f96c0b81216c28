import QtQuick
import QtQuick.Dialogs
import Velk.Ui

// The save dialog of the AI views' exports: the desktop's file dialog (Qt Quick's own where
// the desktop offers none, which never asks before replacing a file), then, for a file that
// is already there, a question before it is replaced. `chosen` carries the file the dialog
// confirmed, `cancelled` any way out.
Item {
    id: root
    property bool choosing: false
    property string replaceText: ""
    property url folder
    property url proposedFile
    property string replaceLabel: ""
    property string cancelLabel: ""
    signal chosen(url file)
    signal cancelled()
    signal replaceConfirmed()

    width: 0
    height: 0
    // Opens once there is a window to open in: a view made again while a save is being chosen
    // (a list redrawn) opens its dialog as soon as it is in the window.
    function openIfChoosing() {
        if (root.choosing && root.Window.window !== null && !dialog.visible) dialog.open()
    }
    onChoosingChanged: openIfChoosing()
    Window.onWindowChanged: openIfChoosing()
    Component.onCompleted: Qt.callLater(openIfChoosing)

    FileDialog {
        id: dialog
        objectName: "saveFileDialog"
        // The window the sheet is in; a dialog made inside a closed sheet finds none itself.
        parentWindow: root.Window.window
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON (*.json)"]
        defaultSuffix: "json"
        currentFolder: root.folder
        selectedFile: root.proposedFile
        onAccepted: root.chosen(selectedFile)
        onRejected: root.cancelled()
    }

    AiSheet {
        id: question
        objectName: "replaceQuestion"
        sheetWidth: 420
        sheetPadding: 20
        visible: root.replaceText.length > 0
        onClosed: if (root.replaceText.length > 0) root.cancelled()
        Column {
            width: question.availableWidth
            spacing: 16
            Text {
                width: parent.width
                text: root.replaceText
                font: Theme.body
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                VelkButton {
                    objectName: "replaceCancel"
                    kind: "secondary"
                    text: root.cancelLabel
                    onClicked: root.cancelled()
                }
                VelkButton {
                    objectName: "replaceConfirm"
                    kind: "secondaryDestructive"
                    text: root.replaceLabel
                    onClicked: root.replaceConfirmed()
                }
            }
        }
    }
}
