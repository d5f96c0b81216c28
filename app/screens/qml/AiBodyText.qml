import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// Bytes shown as text exactly as they are, in a scroll area: 11-point monospace, selectable,
// long lines wrapped, nothing reformatted.
ScrollView {
    id: root
    property string text: ""
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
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
