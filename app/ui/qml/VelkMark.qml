import QtQuick
import Velk.Ui

// The product's word mark: a dark tile with the initial letter; the same in both appearances.
Rectangle {
    width: 24
    height: 24
    radius: 6
    Accessible.ignored: true
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.markTop }
        GradientStop { position: 1; color: Theme.markBottom }
    }
    Text {
        anchors.centerIn: parent
        text: "V"
        font.family: Theme.markFamily
        font.pixelSize: 17
        font.weight: Font.Black
        font.italic: true
        color: Theme.markLetter
    }
}
