import QtQuick
import Velk.Ui
import Velk.Screens

// The sheet between preparing a request and sending it: the endpoint, the exact bytes of the
// body, Cancel (Escape) and Send (Return). Any way of closing it without Send withdraws the
// request.
AiSheet {
    id: root
    property AiPreviewPresenter presenter

    readonly property var texts: presenter ? presenter.texts : ({})

    sheetWidth: 640
    fixedHeight: 520
    sheetPadding: 20
    visible: root.presenter ? root.presenter.open : false
    onClosed: if (root.presenter && root.presenter.open) root.presenter.close()

    Item {
        width: root.availableWidth
        height: root.availableHeight
        focus: true
        Keys.onReturnPressed: root.presenter.send()
        Keys.onEnterPressed: root.presenter.send()
        Column {
            id: top
            width: parent.width
            spacing: 12
            Text {
                width: parent.width
                text: root.texts.title
                font: Theme.heading
                color: Theme.text
                wrapMode: Text.Wrap
            }
            TextEdit {
                objectName: "previewEndpoint"
                width: parent.width
                text: root.presenter ? root.presenter.endpoint : ""
                textFormat: TextEdit.PlainText
                font: Theme.body
                color: Theme.text
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
            }
            Text {
                width: parent.width
                text: root.texts.note
                font: Theme.caption
                color: Theme.text
                wrapMode: Text.Wrap
            }
        }
        AiBodyText {
            objectName: "previewBody"
            y: top.height + 12
            width: parent.width
            height: Math.max(0, parent.height - y - buttons.height - 12)
            text: root.presenter ? root.presenter.bodyText : ""
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            spacing: 8
            VelkButton {
                objectName: "previewCancel"
                kind: "secondary"
                text: root.texts.cancel
                onClicked: root.presenter.close()
            }
            VelkButton {
                objectName: "previewSend"
                kind: "primary"
                text: root.texts.send
                onClicked: root.presenter.send()
            }
        }
    }
}
