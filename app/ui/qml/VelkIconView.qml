import QtQuick
import Velk.Ui

// One icon of the set at `size` x `size`, stroked or filled in `color`.
Item {
    id: root
    property string icon: ""
    property real size: 16
    property color color: Theme.text

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    VelkIconPainter {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        icon: root.icon
        color: root.color
    }
}
