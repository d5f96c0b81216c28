import QtQuick
import Velk.Ui

// One recent risk: severity icon, title and subject (or program), badge and chevron; a click
// opens the finding. Its height follows its texts whether or not it is shown, so the column
// can tell how many rows fit before showing them.
Item {
    id: root
    // {id, title, subtitle, icon, swatch, level}
    required property var risk
    property string help: ""
    signal open(string findingID)

    implicitHeight: 8 + Math.max(17, title.implicitHeight + 1 + subtitle.implicitHeight,
                                 badge.implicitHeight) + 8
    Accessible.role: Accessible.Button
    Accessible.name: title.text

    VelkIconView {
        id: icon
        y: 8 + 1
        size: 16
        icon: root.risk.icon
        color: Theme.swatchColor(root.risk.swatch)
    }
    Text {
        id: title
        objectName: "riskTitle"
        x: icon.width + 10
        y: 8
        width: Math.max(0, badge.x - 8 - x)
        text: root.risk.title
        font: Theme.bodyStrong
        color: Theme.text
        wrapMode: Text.Wrap
    }
    Text {
        id: subtitle
        objectName: "riskSubtitle"
        x: title.x
        y: title.y + title.height + 1
        width: title.width
        text: root.risk.subtitle
        font: Theme.caption
        color: Theme.secondaryText
        maximumLineCount: 1
        elide: Text.ElideMiddle
    }
    RiskBadge {
        id: badge
        x: chevron.x - 10 - width
        y: 8
        level: root.risk.level
    }
    VelkIconView {
        id: chevron
        x: root.width - width
        y: 8 + 2
        icon: "chevron"
        size: 12
        color: Theme.tertiaryText
    }
    HoverHandler { id: hover }
    BadgeHelp {
        shown: hover.hovered
        text: root.help
    }
    // The finding the press aimed at opens, even when a refresh moved another under the pointer.
    property string aimedID: ""
    MouseArea {
        anchors.fill: parent
        onPressed: root.aimedID = root.risk.id
        onClicked: {
            const id = root.aimedID !== "" ? root.aimedID : root.risk.id
            root.aimedID = ""
            root.open(id)
        }
    }
}
