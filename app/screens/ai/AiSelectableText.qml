import QtQuick
import Velk.Ui

// A wrapping text the user can select and copy, shown exactly as given.
TextEdit {
    textFormat: TextEdit.PlainText
    font: Theme.body
    color: Theme.text
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
}
