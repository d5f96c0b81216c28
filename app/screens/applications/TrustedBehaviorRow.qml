import QtQuick
import Velk.Ui

// One approved behaviour: program and rule, path, approval line, and a revoke button that
// acts at once.
Item {
    id: root
    // {id, name, title, path, line}.
    property var behavior: ({})
    property var labels: ({})
    signal revoke(string behaviorID)

    implicitHeight: Math.max(texts.implicitHeight, button.implicitHeight) + 20

    VelkIconView {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        icon: "seal"
        size: 20
        color: Theme.green
    }
    Column {
        id: texts
        x: icon.width + 12
        width: root.width - x - 12 - button.width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Row {
            spacing: 8
            Text {
                text: root.behavior.name
                font: Theme.bodyStrong
                color: Theme.text
            }
            Text {
                anchors.baseline: parent.children[0].baseline
                text: root.behavior.title
                font: Theme.caption
                color: Theme.secondaryText
            }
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
                text: root.behavior.path
                font: pathInput.font
                color: Theme.secondaryText
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
            TextInput {
                id: pathInput
                width: parent.width
                opacity: activeFocus ? 1 : 0
                text: root.behavior.path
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
            text: root.behavior.line
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
    VelkButton {
        id: button
        objectName: "revokeButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        kind: "secondary"
        text: root.labels.revoke
        onClicked: root.revoke(root.behavior.id)
    }
}
