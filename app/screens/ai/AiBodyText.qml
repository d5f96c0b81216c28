import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// Bytes shown as text exactly as they are, in a scroll area: 11-point monospace, selectable,
// long lines wrapped, nothing reformatted. Basic's scroll bar lies over the view's right edge,
// so the text keeps that edge free.
ScrollView {
    id: root
    property string text: ""
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    rightPadding: ScrollBar.vertical.width + 4
    contentWidth: availableWidth

    TextEdit {
        objectName: "bodyText"
        width: root.availableWidth
        text: root.text
        textFormat: TextEdit.PlainText
        font.family: Theme.monospaceFamily
        font.pixelSize: 11
        color: Theme.text
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
    }
}
