import QtQuick
import Velk.Ui

// A 1-pt line as wide as offered.
Rectangle {
    implicitHeight: 1
    height: 1
    color: Theme.separator
}
