import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velk.Ui

// A modal sheet of the AI views over the window's overlay: fixed width, its height from the
// content unless `fixedHeight` is given, centred near the top.
Popup {
    id: root
    property real sheetWidth: 480
    property real fixedHeight: 0
    property real sheetPadding: 24

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: parent ? Math.min(sheetWidth, parent.width - 16) : sheetWidth
    height: fixedHeight > 0 && parent ? Math.min(fixedHeight, parent.height - 16) : implicitHeight
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.max(8, Math.round((parent.height - height) / 3)) : 0
    padding: sheetPadding
    background: Rectangle {
        radius: 10
        color: Theme.cardBackground
        border.width: 1
        border.color: Theme.separator
    }
}
