import QtQuick
import Velk.Ui

// The risk level of a finding or program; an empty level means no finding.
VelkBadge {
    id: root
    // "low", "medium", "high", "critical" or "".
    property string level: ""
    readonly property var presentation: Ui.revision >= 0 ? Ui.riskBadge(level) : ({})
    text: presentation.text
    icon: presentation.icon
    swatch: presentation.swatch
}
