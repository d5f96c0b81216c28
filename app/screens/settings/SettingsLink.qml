import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// A link that opens its address in the default browser and shows the address as its help tag.
Text {
    id: root
    property string url: ""
    // No browser took the address.
    signal openFailed()
    font.family: Theme.fontFamily
    font.pixelSize: Theme.caption.pixelSize
    font.underline: true
    color: Theme.accent
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Link
    Accessible.name: text

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (!Qt.openUrlExternally(root.url)) root.openFailed()
    }
    ToolTip.visible: area.containsMouse
    ToolTip.text: root.url
}
