import QtQuick
import Velk.Ui

// Whether the network filter enforces the block list: one line, text and icon in one colour.
VelkLabel {
    // The enforcement line (StatusLine): text, icon, palette role.
    required property var status
    text: status.text
    icon: status.icon
    iconSize: 14
    spacing: 6
    color: Theme.named(status.color)
    wrap: true
}
