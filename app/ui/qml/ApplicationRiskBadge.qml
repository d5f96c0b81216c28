import QtQuick
import Velk.Ui

// A program's standing: its risk level, approved, or nothing found.
VelkBadge {
    id: root
    // "acknowledged", a risk level, or "" for no finding.
    property string standing: ""
    readonly property var presentation: Ui.revision >= 0 ? Ui.applicationRiskBadge(standing) : ({})
    text: presentation.text
    icon: presentation.icon
    swatch: presentation.swatch
    help: presentation.help
}
