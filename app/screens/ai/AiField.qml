import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// A titled one-line text field of the AI settings; `edited` carries each change the user makes.
Column {
    id: root
    property string label: ""
    property string text: ""
    property string placeholder: ""
    property bool secret: false
    signal edited(string text)
    spacing: 4

    Text {
        text: root.label
        font: Theme.body
        color: Theme.text
    }
    TextField {
        width: root.width
        text: root.text
        placeholderText: root.placeholder
        echoMode: root.secret ? TextInput.Password : TextInput.Normal
        font: Theme.body
        color: Theme.text
        placeholderTextColor: Theme.tertiaryText
        background: Rectangle {
            radius: 6
            color: Theme.controlBackground
            border.width: 1
            border.color: Theme.controlBorder
        }
        onTextEdited: root.edited(text)
    }
}
