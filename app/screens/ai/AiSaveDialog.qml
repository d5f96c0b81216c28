import QtQuick
import QtQuick.Dialogs
import Velk.Ui
import Velk.Screens

// The save dialog of the AI views' exports: the desktop's file dialog (Qt Quick's own where
// the desktop offers none, which never asks before replacing a file), then, for a file that
// is already there, a question before it is replaced. `chosen` carries the file the dialog
// confirmed, `cancelled` any way out. Each opening starts where the controller says (the folder
// last saved into) with `fileName` proposed, whatever an earlier attempt left in the dialog.
Item {
    id: root
    property bool choosing: false
    property string replaceText: ""
    property AiViewsController controller
    property string fileName: ""
    property string saveLabel: ""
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
        if (!root.choosing || root.Window.window === null || dialog.visible) return
        if (root.controller) {
            dialog.currentFolder = root.controller.saveFolder()
            dialog.selectedFile = root.controller.proposedFile(root.fileName)
        }
        dialog.open()
        // Qt Quick's own dialog is a pop-up of a fixed small size; it gets most of the window.
        const frame = root.controller ? root.controller.fileDialogFrame(root) : null
        if (frame !== null) {
            const area = frame.parent
            frame.width = Qt.binding(function() { return Math.min(960, area.width - 48) })
            frame.height = Qt.binding(function() { return Math.min(720, area.height - 48) })
            frame.x = Qt.binding(function() { return Math.round((area.width - frame.width) / 2) })
            frame.y = Qt.binding(function() { return Math.round((area.height - frame.height) / 2) })
        }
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
        acceptLabel: root.saveLabel
        rejectLabel: root.cancelLabel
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
