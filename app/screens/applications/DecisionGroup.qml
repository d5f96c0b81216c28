import QtQuick
import Velk.Ui

// A titled card with a footer note that wraps as far as it needs.
Column {
    id: root
    property string title: ""
    property string footer: ""
    default property alias content: card.content
    spacing: 8

    Text {
        text: root.title
        font: Theme.captionStrong
        color: Theme.text
    }
    VelkCard {
        id: card
        width: root.width
        topPadding: 0
        bottomPadding: 0
        sidePadding: 14
        cornerRadius: 10
    }
    Text {
        width: root.width
        text: root.footer
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
}
