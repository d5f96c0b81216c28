import QtQuick
import Velk.Ui

// Whether the network filter enforces the block list: one line, text and icon in one colour.
VelkLabel {
    // {text, icon, color (palette role)}.
    property var status: ({})
    text: status.text !== undefined ? status.text : ""
    icon: status.icon !== undefined ? status.icon : ""
    iconSize: 14
    spacing: 6
    color: Theme.named(status.color !== undefined ? status.color : "secondaryText")
    wrap: true
}
