import QtQuick
import Velk.Ui

// The popover body: the explanation lines and the offline caveat; always 380 wide.
Item {
    id: root
    property var lines: []
    property string caveat: ""

    width: 380
    implicitWidth: 380
    implicitHeight: column.implicitHeight + 28

    Column {
        id: column
        x: 14
        y: 14
        width: root.width - 28
        spacing: 10
        DestinationContextLines {
            width: parent.width
            lines: root.lines
        }
        Text {
            width: parent.width
            text: root.caveat
            font: Theme.small
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
