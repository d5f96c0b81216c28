import QtQuick
import Velk.Ui
import Velk.Screens

// Local data and diagnostics: what the database holds against its limit, what the limit pruned
// and what the core dropped as malformed; the limit (a lower one after confirming) and the
// clearing of local data in two steps inside the card.
VelkSection {
    id: root
    required property SettingsPresenter screen
    // The fixed texts, there from the presenter's start.
    readonly property var texts: screen.texts
    readonly property var data: screen ? screen.localData : ({})

    // A lower limit waiting for confirmation opens the dialog.
    readonly property int pendingLimit: screen ? screen.pendingLimit : 0
    onPendingLimitChanged: if (root.pendingLimit !== 0) lowerDialog.open()

    function text(key) { return root.texts[key] }
    // Empty until the presenter first reads the host (it needs the controller).
    function value(key) { return root.data[key] !== undefined ? root.data[key] : "" }

    title: root.text("localDataTitle")
    spacing: 8

    Text {
        objectName: "notReported"
        visible: root.value("notReported") !== ""
        width: parent.width
        text: root.value("notReported")
        font: Theme.body
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "storageLine"
        visible: root.value("notReported") === ""
        width: parent.width
        text: root.value("storageLine")
        font: Theme.body
        color: Theme.text
        wrapMode: Text.Wrap
    }
    SettingsNote {
        objectName: "retentionLine"
        visible: root.value("notReported") === ""
        text: root.value("retentionLine")
    }
    VelkLabel {
        objectName: "overLimitWarning"
        visible: root.value("overLimit") !== ""
        width: parent.width
        wrap: true
        icon: "alert"
        font: Theme.caption
        color: Theme.orange
        text: root.value("overLimit")
    }
    VelkLabel {
        objectName: "pruningWarning"
        visible: root.value("pruning") !== ""
        width: parent.width
        wrap: true
        icon: "alert"
        font: Theme.caption
        color: Theme.orange
        text: root.value("pruning")
    }
    Row {
        spacing: 8
        Text {
            id: limitLabel
            anchors.verticalCenter: parent.verticalCenter
            text: root.text("limitLabel")
            font: Theme.body
            color: Theme.text
        }
        SettingsPicker {
            objectName: "limitPicker"
            anchors.verticalCenter: parent.verticalCenter
            accessibleName: limitLabel.text
            choices: root.screen ? root.screen.limitChoices : []
            value: root.screen ? root.screen.storageLimit : 0
            onChosen: function(choice) { if (root.screen) root.screen.chooseStorageLimit(choice) }
        }
    }
    ErrorNote {
        objectName: "limitError"
        visible: root.value("limitError") !== ""
        width: parent.width
        note: root.value("limitError")
    }
    VelkLabel {
        objectName: "nothingDropped"
        visible: root.value("allClear") !== ""
        width: parent.width
        wrap: true
        icon: "checkCircle"
        font: Theme.caption
        color: Theme.secondaryText
        text: root.value("allClear")
    }
    VelkLabel {
        objectName: "droppedWarning"
        visible: root.value("allClear") === "" && root.screen !== null
        width: parent.width
        wrap: true
        icon: "alert"
        font: Theme.caption
        color: Theme.orange
        text: root.value("dropSentence")
    }
    TextEdit {
        objectName: "rejectionCodes"
        visible: root.value("allClear") === "" && root.value("codeList") !== ""
        width: parent.width
        text: root.value("codeList")
        font.family: Theme.monospaceFamily
        font.pixelSize: 10
        color: Theme.secondaryText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
    }
    Item {
        width: parent.width
        height: divider.height + 4
        VelkDivider {
            id: divider
            y: 2
            width: parent.width
        }
    }

    // Clearing: idle.
    Item {
        objectName: "clearIdle"
        visible: root.screen !== null && root.screen.clearStep === "idle"
        width: parent.width
        height: visible ? Math.max(clearTexts.implicitHeight, clearButton.implicitHeight) : 0
        Column {
            id: clearTexts
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - clearButton.width - 12)
            spacing: 1
            Text {
                width: parent.width
                text: root.text("clearTitle")
                font: Theme.bodyStrong
                color: Theme.text
                wrapMode: Text.Wrap
            }
            SettingsNote {
                text: root.text("clearExplanation")
            }
        }
        VelkButton {
            id: clearButton
            objectName: "clearButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            kind: "secondaryDestructive"
            text: root.text("clearButton")
            onClicked: root.screen.clearData("start")
        }
    }
    // Clearing: confirming.
    Column {
        objectName: "clearConfirming"
        visible: root.screen !== null && root.screen.clearStep === "confirming"
        width: parent.width
        spacing: 8
        VelkLabel {
            width: parent.width
            wrap: true
            icon: "alert"
            iconSize: 14
            font: Theme.bodyStrong
            color: Theme.red
            text: root.text("clearWarning")
        }
        Row {
            spacing: 8
            VelkButton {
                objectName: "confirmClearButton"
                kind: "block"
                text: root.text("confirmClear")
                onClicked: root.screen.clearData("confirm")
            }
            VelkButton {
                objectName: "cancelClearButton"
                kind: "secondary"
                text: root.text("cancel")
                onClicked: root.screen.clearData("cancel")
            }
        }
    }
    // Clearing: done.
    Item {
        objectName: "clearDone"
        visible: root.screen !== null && root.screen.clearStep === "done"
        width: parent.width
        height: visible ? Math.max(doneLabel.implicitHeight, okButton.implicitHeight) : 0
        VelkLabel {
            id: doneLabel
            objectName: "clearedLabel"
            anchors.verticalCenter: parent.verticalCenter
            icon: "checkCircle"
            iconSize: 14
            font: Theme.body
            color: Theme.green
            text: root.text("cleared")
        }
        VelkButton {
            id: okButton
            objectName: "clearDoneButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            kind: "secondary"
            text: root.text("ok")
            onClicked: root.screen.clearData("acknowledge")
        }
    }

    ConfirmationDialog {
        id: lowerDialog
        objectName: "lowerLimitDialog"
        title: root.text("lowerTitle")
        message: root.text("lowerMessage")
        confirmText: root.text("lowerConfirm")
        cancelText: root.text("cancel")
        confirmKind: "block"
        onConfirmed: root.screen.confirmLowerLimit()
        // Any way of closing it drops the waiting limit; after a confirmation there is none.
        onClosed: if (root.screen) root.screen.cancelLowerLimit()
    }
}
