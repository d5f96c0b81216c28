import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The send records of the last 24 hours with their exact bodies; export, clear, close.
AiSheet {
    id: root
    property AiHistoryPresenter presenter

    readonly property var texts: presenter ? presenter.texts : ({})

    sheetWidth: 720
    fixedHeight: 580
    sheetPadding: 20
    Item {
        width: root.availableWidth
        height: root.availableHeight
        Column {
            id: top
            width: parent.width
            spacing: 12
            Flow {
                width: parent.width
                spacing: 8
                Text {
                    text: root.texts.title
                    font: Theme.heading
                    color: Theme.text
                    height: 26
                    verticalAlignment: Text.AlignVCenter
                }
                VelkButton {
                    objectName: "historyExport"
                    kind: "secondary"
                    text: root.texts.export
                    onClicked: root.presenter.exportRecords()
                }
                VelkButton {
                    objectName: "historyClear"
                    kind: "secondaryDestructive"
                    text: root.texts.clear
                    onClicked: root.presenter.clearRecords()
                }
                VelkButton {
                    objectName: "historyClose"
                    kind: "secondary"
                    text: root.texts.close
                    onClicked: root.close()
                }
            }
            Text {
                objectName: "historyExportError"
                visible: root.presenter ? root.presenter.exportError.length > 0 : false
                width: parent.width
                text: root.presenter ? root.presenter.exportError : ""
                font: Theme.body
                color: Theme.red
                wrapMode: Text.Wrap
            }
            TextEdit {
                objectName: "historySaved"
                visible: text.length > 0
                width: parent.width
                text: root.presenter ? root.presenter.savedText : ""
                textFormat: TextEdit.PlainText
                font: Theme.body
                color: Theme.text
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
            }
        }
        AiSaveDialog {
            objectName: "historySaveDialog"
            choosing: root.presenter ? root.presenter.choosingFile : false
            replaceText: root.presenter ? root.presenter.replaceText : ""
            controller: root.presenter ? root.presenter.controller : null
            fileName: "velk-ai-history.json"
            saveLabel: root.texts.save
            replaceLabel: root.texts.replace
            cancelLabel: root.texts.cancel
            onChosen: function(file) { root.presenter.saveTo(file) }
            onCancelled: root.presenter.cancelSave()
            onReplaceConfirmed: root.presenter.replace()
        }
        ListView {
            id: list
            objectName: "historyRecords"
            y: top.height + 12
            width: parent.width
            height: Math.max(0, parent.height - y)
            clip: true
            spacing: 16
            model: root.presenter ? root.presenter.records : null
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: VelkCard {
                id: record
                required property string recipient
                required property string line
                required property string body
                property bool opened: false
                width: list.width - 12
                Column {
                    width: parent.width
                    spacing: 6
                    TextEdit {
                        width: parent.width
                        text: record.recipient
                        textFormat: TextEdit.PlainText
                        font: Theme.body
                        color: Theme.text
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                    }
                    Text {
                        width: parent.width
                        text: record.line
                        font: Theme.caption
                        color: Theme.text
                        wrapMode: Text.Wrap
                    }
                    Row {
                        objectName: "historyBodyToggle"
                        spacing: 4
                        Text {
                            text: record.opened ? "\u25BE" : "\u25B8"
                            font: Theme.body
                            color: Theme.secondaryText
                        }
                        Text {
                            text: root.texts.body
                            font: Theme.body
                            color: Theme.text
                        }
                        TapHandler {
                            onTapped: record.opened = !record.opened
                        }
                    }
                    TextEdit {
                        visible: record.opened
                        width: parent.width
                        text: record.opened ? record.body : ""
                        textFormat: TextEdit.PlainText
                        font.family: Theme.monospaceFamily
                        font.pixelSize: 11
                        color: Theme.text
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                    }
                }
            }
        }
    }
}
