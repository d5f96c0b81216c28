import QtQuick
import Velk.Ui

// One blocked program: name, path, block line, blocked attempts, and an unblock button that
// asks first.
Item {
    id: root
    // {path, name, line, drops}.
    property var program: ({})
    property var labels: ({})
    signal unblockRequested(string path)

    implicitHeight: Math.max(texts.implicitHeight, button.implicitHeight) + 20

    VelkIconView {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        icon: "no"
        size: 20
        color: Theme.red
    }
    Column {
        id: texts
        x: icon.width + 12
        width: root.width - x - 12 - button.width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            width: parent.width
            text: root.program.name
            font: Theme.bodyStrong
            color: Theme.secondaryText
            elide: Text.ElideRight
        }
        // Shortened in the middle while it is only read; a click hands the whole path over
        // for selecting and copying.
        Item {
            width: parent.width
            height: pathInput.implicitHeight
            Text {
                objectName: "executablePath"
                width: parent.width
                visible: !pathInput.activeFocus
                text: root.program.path
                font: pathInput.font
                color: Theme.secondaryText
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
            TextInput {
                id: pathInput
                width: parent.width
                opacity: activeFocus ? 1 : 0
                text: root.program.path
                font.family: Theme.monospaceFamily
                font.pixelSize: 11
                color: Theme.secondaryText
                readOnly: true
                selectByMouse: true
                clip: true
            }
        }
        Text {
            width: parent.width
            text: root.program.line
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "drops"
            width: parent.width
            text: root.program.drops
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
    VelkButton {
        id: button
        objectName: "unblockButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        kind: "secondary"
        text: root.labels.unblock
        onClicked: root.unblockRequested(root.program.path)
    }
}
