import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// Where the start of collection stands: the header with its control, the reason of a failed
// start, and the four set-up steps with their states.
VelkCard {
    id: root
    property ScreensController controller
    readonly property CollectionSetupPresenter card: CollectionSetupPresenter {
        controller: root.controller
    }
    topPadding: 18
    bottomPadding: 18
    sidePadding: 18
    cornerRadius: 10

    Column {
        width: parent.width
        spacing: 14
        Item {
            width: parent.width
            height: Math.max(headerIcon.height, headerTitle.implicitHeight, trailing.height)
            VelkIconView {
                id: headerIcon
                anchors.verticalCenter: parent.verticalCenter
                icon: root.card.icon !== "" ? root.card.icon : "checklist"
                size: 18
                color: Theme.named(root.card.color !== "" ? root.card.color : "text")
            }
            Text {
                id: headerTitle
                objectName: "setupTitle"
                x: headerIcon.width + 8
                width: parent.width - x - trailing.width - 8
                anchors.verticalCenter: parent.verticalCenter
                text: root.card.title
                font: Theme.heading
                color: Theme.named(root.card.color !== "" ? root.card.color : "text")
                elide: Text.ElideRight
            }
            Item {
                id: trailing
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: startButton.visible ? startButton.width : (spinner.visible ? spinner.width : 0)
                height: startButton.visible ? startButton.height : (spinner.visible ? spinner.height : 0)
                VelkButton {
                    id: startButton
                    objectName: "startCollectionButton"
                    visible: root.card.trailing === "button"
                    kind: "primary"
                    text: root.card.buttonTitle
                    onClicked: root.controller.startCollection()
                }
                BusyIndicator {
                    id: spinner
                    visible: root.card.trailing === "progress"
                    running: visible
                    width: 16
                    height: 16
                    padding: 0
                }
            }
        }
        TextEdit {
            objectName: "setupReason"
            visible: root.card.reason !== ""
            width: parent.width
            text: root.card.reason
            font: Theme.caption
            color: Theme.red
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
        }
        Repeater {
            model: root.card.steps
            delegate: Item {
                id: step
                required property var model
                objectName: "setupStep"
                width: parent.width
                height: Math.max(18, stepTexts.implicitHeight)
                Item {
                    width: 18
                    height: 18
                    VelkIconView {
                        visible: step.model.badgeIcon !== ""
                        icon: step.model.badgeIcon
                        size: 18
                        color: Theme.named(step.model.badgeColor)
                    }
                    Rectangle {
                        visible: step.model.badgeIcon === ""
                        anchors.fill: parent
                        radius: 9
                        color: step.model.badgeFilled ? Theme.named(step.model.badgeColor)
                                                          : "transparent"
                        border.width: step.model.badgeFilled ? 0 : 1.5
                        border.color: Theme.named(step.model.badgeColor)
                        Text {
                            anchors.centerIn: parent
                            text: step.model.number
                            font: Theme.captionStrong
                            color: step.model.badgeFilled ? "white"
                                                              : Theme.named(step.model.badgeColor)
                        }
                    }
                }
                Column {
                    id: stepTexts
                    x: 28
                    width: parent.width - x
                    spacing: 4
                    Text {
                        width: parent.width
                        text: step.model.title
                        font: step.model.titleSemibold ? Theme.bodyStrong : Theme.body
                        color: step.model.titleSecondary ? Theme.secondaryText : Theme.text
                        wrapMode: Text.Wrap
                    }
                    Text {
                        visible: step.model.detail !== ""
                        width: parent.width
                        text: step.model.detail
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                    }
                    VelkButton {
                        objectName: "stepButton"
                        visible: step.model.buttonTitle !== ""
                        kind: "secondary"
                        text: step.model.buttonTitle
                        onClicked: root.controller.runStepAction(step.model.action)
                    }
                }
            }
        }
        // Why the last step button could not do its part (no file manager to show Velk in).
        TextEdit {
            objectName: "setupActionError"
            visible: root.card.actionError !== ""
            width: parent.width
            text: root.card.actionError
            font: Theme.caption
            color: Theme.red
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
        }
    }
}
