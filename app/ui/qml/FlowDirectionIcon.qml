import QtQuick
import Velk.Ui

// The direction arrow of a connection: red when blocked, green inbound, accent outbound.
VelkIconView {
    id: root
    // "outbound" or "inbound".
    property string direction: "outbound"
    property bool blocked: false
    readonly property var presentation: Ui.flowDirection(direction, blocked)
    icon: presentation.icon
    color: Theme.named(presentation.color)
    size: 20
}
