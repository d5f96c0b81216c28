import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt.labs.folderlistmodel
import Velk.Ui
import Velk.Screens

// The save dialog of the AI views' exports: a folder to browse (its path over a list of its
// folders and JSON files), the name to save under, Save and Cancel; then, for a file that is
// already there, a question before it is replaced. Save always writes the name in the field
// into the folder shown, wherever the user browsed to, so browsing never loses the proposed
// name; a name holding a folder ("reports/a.json") or a whole path is taken as typed. `chosen`
// carries the file, `cancelled` any way out. Each opening starts where the controller says
// (the folder last saved into) with `fileName` proposed, whatever an earlier attempt left.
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
        nameField.text = root.fileName
        dialog.open()
    }
    onChoosingChanged: openIfChoosing()
    Window.onWindowChanged: openIfChoosing()
    Component.onCompleted: Qt.callLater(openIfChoosing)

    Popup {
        id: dialog
        objectName: "saveFileDialog"
        // The folder shown, and the file Save gives: the name in the field in that folder.
        property url currentFolder
        property url selectedFile
        readonly property var words: root.controller ? root.controller.saveDialogTexts() : ({})
        property bool answered: false

        // Save: the name in the field, in the folder shown. An empty name saves nothing.
        function accept() {
            if (!root.controller) return
            const file = root.controller.fileInFolder(currentFolder, nameField.text)
            if (String(file).length === 0) return
            selectedFile = file
            answered = true
            close()
            root.chosen(file)
        }
        function reject() {
            answered = true
            close()
            root.cancelled()
        }
        function goInto(folder) {
            currentFolder = folder
            list.currentIndex = -1
        }

        parent: T.Overlay.overlay
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        width: parent ? Math.min(960, parent.width - 48) : 640
        height: parent ? Math.min(720, parent.height - 48) : 480
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        padding: 16
        onAboutToShow: answered = false
        onOpened: {
            nameField.forceActiveFocus()
            // The base name selected, as a desktop's save dialog does, so typing replaces it
            // and keeps the type.
            const dot = nameField.text.lastIndexOf(".")
            nameField.select(0, dot > 0 ? dot : nameField.text.length)
        }
        // Escape, or the window's way of closing a pop-up, is a cancel.
        onClosed: if (!answered) { answered = true; root.cancelled() }
        background: Rectangle {
            radius: 10
            color: Theme.cardBackground
            border.width: 1
            border.color: Theme.separator
        }

        FolderListModel {
            id: folderModel
            folder: dialog.currentFolder
            nameFilters: ["*.json"]
            showDirsFirst: true
            showDotAndDotDot: false
            showHidden: false
            sortCaseSensitive: false
        }

        // A child, not the pop-up's content item: that one is built late, and the name field
        // inside must be there when the dialog opens.
        Item {
            anchors.fill: parent
            // The path bar: up to the enclosing folder, and where the list is.
            Row {
                id: pathRow
                width: parent.width
                height: 30
                spacing: 8
                VelkButton {
                    objectName: "folderUpButton"
                    kind: "secondary"
                    text: "↑"
                    height: parent.height
                    enabled: String(folderModel.parentFolder).length > 0
                    Accessible.name: dialog.words.up !== undefined ? dialog.words.up : ""
                    onClicked: dialog.goInto(folderModel.parentFolder)
                }
                Rectangle {
                    objectName: "folderPathBar"
                    width: parent.width - x
                    height: parent.height
                    radius: 6
                    color: Theme.controlBackground
                    border.width: 1
                    border.color: Theme.controlBorder
                    Text {
                        objectName: "folderPathText"
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        verticalAlignment: Text.AlignVCenter
                        text: root.controller ? root.controller.folderPath(dialog.currentFolder)
                                              : ""
                        font: Theme.body
                        color: Theme.text
                        // The end of a long path is the part that tells folders apart.
                        elide: Text.ElideLeft
                    }
                }
            }
            Rectangle {
                id: listFrame
                y: pathRow.height + 10
                width: parent.width
                height: Math.max(0, footer.y - y - 10)
                radius: 6
                color: Theme.windowBackground
                border.width: 1
                border.color: Theme.separator
                ListView {
                    id: list
                    objectName: "fileDialogListView"
                    anchors.fill: parent
                    anchors.margins: 1
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    currentIndex: -1
                    model: folderModel
                    // The rows of the folder left are not picked while the next one is read.
                    enabled: folderModel.status !== FolderListModel.Loading
                    ScrollBar.vertical: ScrollBar {}
                    delegate: Rectangle {
                        id: row
                        required property int index
                        required property string fileName
                        required property url fileUrl
                        required property bool fileIsDir
                        readonly property bool selected: ListView.isCurrentItem
                        objectName: "fileRow" + index
                        width: ListView.view.width
                        height: 30
                        // The selected row on the accent tint, in the text colour of the
                        // appearance in force, so it reads light or dark.
                        color: selected ? Theme.accentTint : "transparent"
                        Item {
                            id: glyph
                            x: 12
                            width: 16
                            height: 12
                            anchors.verticalCenter: parent.verticalCenter
                            Rectangle {
                                visible: row.fileIsDir
                                width: 7
                                height: 3
                                radius: 1
                                color: Theme.accent
                            }
                            Rectangle {
                                visible: row.fileIsDir
                                y: 2
                                width: 16
                                height: 10
                                radius: 2
                                color: Theme.accent
                            }
                            Rectangle {
                                visible: !row.fileIsDir
                                x: 3
                                y: -2
                                width: 10
                                height: 14
                                radius: 1
                                color: "transparent"
                                border.width: 1
                                border.color: Theme.secondaryText
                            }
                        }
                        Text {
                            objectName: "fileRowName"
                            x: glyph.x + glyph.width + 10
                            width: parent.width - x - 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.fileName
                            font: Theme.body
                            color: Theme.text
                            elide: Text.ElideMiddle
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                list.currentIndex = row.index
                                // A file picked in the list gives its name; a folder leaves
                                // the name as it is.
                                if (!row.fileIsDir) nameField.text = row.fileName
                            }
                            onDoubleClicked: {
                                if (row.fileIsDir) dialog.goInto(row.fileUrl)
                                else { nameField.text = row.fileName; dialog.accept() }
                            }
                        }
                    }
                    Keys.onReturnPressed: activateCurrent()
                    Keys.onEnterPressed: activateCurrent()
                    function activateCurrent() {
                        if (currentIndex >= 0 && folderModel.isFolder(currentIndex))
                            dialog.goInto(folderModel.get(currentIndex, "fileUrl"))
                        else dialog.accept()
                    }
                }
            }
            // The name, the type, and the two buttons.
            Column {
                id: footer
                y: parent.height - height
                width: parent.width
                spacing: 10
                Row {
                    width: parent.width
                    spacing: 10
                    Text {
                        id: nameLabel
                        width: Math.max(nameLabel.implicitWidth, typeLabel.implicitWidth)
                        height: nameField.height
                        verticalAlignment: Text.AlignVCenter
                        text: dialog.words.fileName !== undefined ? dialog.words.fileName : ""
                        font: Theme.body
                        color: Theme.text
                    }
                    TextField {
                        id: nameField
                        objectName: "fileNameTextField"
                        width: parent.width - x
                        font: Theme.body
                        color: Theme.text
                        selectedTextColor: Theme.text
                        selectionColor: Theme.accentTint
                        background: Rectangle {
                            radius: 6
                            color: Theme.controlBackground
                            border.width: 1
                            border.color: nameField.activeFocus ? Theme.accent : Theme.controlBorder
                        }
                        onAccepted: dialog.accept()
                    }
                }
                Item {
                    width: parent.width
                    height: Math.max(typeRow.height, buttons.height)
                    Row {
                        id: typeRow
                        spacing: 10
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            id: typeLabel
                            width: nameLabel.width
                            text: dialog.words.fileType !== undefined ? dialog.words.fileType
                                                                       : ""
                            font: Theme.body
                            color: Theme.text
                        }
                        Text {
                            text: "JSON (*.json)"
                            font: Theme.body
                            color: Theme.secondaryText
                        }
                    }
                    Row {
                        id: buttons
                        anchors.right: parent.right
                        spacing: 8
                        VelkButton {
                            objectName: "saveDialogCancel"
                            kind: "secondary"
                            text: root.cancelLabel
                            onClicked: dialog.reject()
                        }
                        VelkButton {
                            objectName: "saveDialogSave"
                            kind: "primary"
                            text: root.saveLabel
                            enabled: nameField.text.trim().length > 0
                            onClicked: dialog.accept()
                        }
                    }
                }
            }
        }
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
