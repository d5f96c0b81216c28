import QtQuick
import Velk.Ui

// One finding: level icon, title with its badge, summary, program, rule and time, then the
// recommendation on one line and the button to the full analysis. A click anywhere on the card
// opens it too.
Item {
    id: root
    // {id, level, icon, swatch, title, summary, subject, ruleID, detected, recommendation}
    required property var finding
    property string viewText: ""
    // Opens the finding the press aimed at: a refresh that moves another finding under the
    // pointer before the release does not change what opens.
    signal openDetail(string findingID)
    property string aimedID: ""
    // A click without a press of its own (the keyboard, assistive tools) acts on the card's
    // finding as it is.
    function open() {
        const id = root.aimedID !== "" ? root.aimedID
                                       : root.finding.id
        root.aimedID = ""
        root.openDetail(id)
    }
    readonly property color levelColor: Theme.swatchColor(finding.swatch)

    implicitHeight: content.implicitHeight + 32

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 14
        color: Theme.cardBackground
        clip: true
        Rectangle {
            width: 4
            height: parent.height
            color: root.levelColor
        }
    }
    // The left bar stays square inside the rounded corners by drawing the border last.
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(root.levelColor.r, root.levelColor.g, root.levelColor.b, 0.3)
    }
    MouseArea {
        objectName: "cardArea"
        anchors.fill: parent
        onPressed: root.aimedID = root.finding.id
        onClicked: root.open()
        onCanceled: root.aimedID = ""
    }

    Column {
        id: content
        x: 20
        y: 16
        width: root.width - 36
        spacing: 12

        Item {
            width: parent.width
            height: Math.max(icon.height, texts.implicitHeight, trailing.implicitHeight)
            VelkIconView {
                id: icon
                icon: root.finding.icon
                size: 24
                color: root.levelColor
            }
            Column {
                id: texts
                x: 36
                width: parent.width - x - 12 - trailing.width
                spacing: 5
                Row {
                    spacing: 8
                    width: parent.width
                    Text {
                        id: title
                        objectName: "findingTitle"
                        width: Math.min(implicitWidth, parent.width - badge.width - 8)
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.finding.title
                        font: Theme.heading
                        color: Theme.text
                        wrapMode: Text.Wrap
                    }
                    RiskBadge {
                        id: badge
                        anchors.verticalCenter: parent.verticalCenter
                        level: root.finding.level
                    }
                }
                Text {
                    objectName: "findingSummary"
                    width: parent.width
                    text: root.finding.summary
                    font: Theme.body
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
                VelkLabel {
                    objectName: "findingSubject"
                    width: parent.width
                    text: root.finding.subject
                    icon: "app"
                    iconSize: 13
                    spacing: 6
                    font: Theme.caption
                    wrap: true
                    selectable: true
                }
            }
            Column {
                id: trailing
                anchors.right: parent.right
                spacing: 2
                Text {
                    anchors.right: parent.right
                    text: root.finding.ruleID
                    font.family: Theme.monospaceFamily
                    font.pixelSize: 11
                    color: Theme.text
                }
                Text {
                    objectName: "findingDetected"
                    anchors.right: parent.right
                    text: root.finding.detected
                    font: Theme.small
                    color: Theme.secondaryText
                }
            }
        }
        Item {
            width: parent.width
            height: Math.max(recommendation.implicitHeight, view.height)
            // One line of the recommendation, cut at the end when it is longer.
            Item {
                id: recommendation
                objectName: "findingRecommendation"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - view.width - 8
                implicitHeight: recommendationText.implicitHeight
                height: implicitHeight
                VelkIconView {
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "bulb"
                    size: 13
                    color: Theme.secondaryText
                }
                Text {
                    id: recommendationText
                    x: 19
                    width: parent.width - x
                    text: root.finding.recommendation
                    font: Theme.caption
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            VelkButton {
                id: view
                objectName: "viewDetailButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                kind: "secondary"
                text: root.viewText
                onDownChanged: if (down) root.aimedID = root.finding.id
                onClicked: root.open()
            }
        }
    }
}
