import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// A search field; the clear button shows only while there is text.
Rectangle {
    id: root
    property string prompt: ""
    property string text: ""

    implicitWidth: 220
    implicitHeight: Math.max(field.implicitHeight, 13) + 10
    radius: 6
    color: Theme.controlBackground
    border.width: 1
    border.color: Theme.controlBorder

    VelkIconView {
        id: glass
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: "search"
        size: 13
        color: Theme.tertiaryText
    }
    TextField {
        id: field
        x: glass.x + glass.width + 6
        width: root.width - x - 8 - (clear.visible ? clear.width + 6 : 0)
        anchors.verticalCenter: parent.verticalCenter
        padding: 0
        background: null
        text: root.text
        placeholderText: root.prompt
        placeholderTextColor: Theme.tertiaryText
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 12
        onTextEdited: root.text = text
    }
    Item {
        id: clear
        objectName: "clearButton"
        visible: root.text !== ""
        width: 11
        height: 11
        x: root.width - 8 - width
        anchors.verticalCenter: parent.verticalCenter
        VelkIconView {
            icon: "x"
            size: 11
            color: Theme.tertiaryText
        }
        HoverHandler { id: clearHover }
        BadgeHelp {
            shown: clearHover.hovered
            text: Ui.revision >= 0 ? Ui.clearSearchHelp() : ""
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.text = ""
        }
    }
}
