import QtQuick
import Velk.Ui

// The warning where an unsigned program would be approved by its path alone.
VelkLabel {
    id: root
    readonly property var presentation: Ui.revision >= 0 ? Ui.pathOnlyTrustWarning() : ({})
    text: presentation.text
    icon: presentation.icon
    iconSize: presentation.iconSize
    spacing: presentation.spacing
    color: Theme.named(presentation.color)
    font: Theme.caption
    selectable: presentation.selectable
    wrap: true
}
