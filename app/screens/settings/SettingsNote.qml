import QtQuick
import Velk.Ui

// A secondary note of a settings card: 11 points, the secondary text colour, wrapping.
Text {
    width: parent ? parent.width : implicitWidth
    font: Theme.caption
    color: Theme.secondaryText
    wrapMode: Text.Wrap
}
