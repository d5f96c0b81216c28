import QtQuick
import Velk.Ui

// An error text in red, shown as it is and selectable.
VelkLabel {
    id: root
    property string note: ""
    readonly property var presentation: Ui.errorNote(note)
    text: presentation.text
    icon: presentation.icon
    iconSize: presentation.iconSize
    spacing: presentation.spacing
    color: Theme.named(presentation.color)
    font: Theme.caption
    selectable: presentation.selectable
    wrap: true
}
