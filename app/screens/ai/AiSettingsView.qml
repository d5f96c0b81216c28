import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The AI section of the settings: the main switch, the service and its settings while AI is
// on, the budget, daily leads and mask terms, the connection test, the send history and the
// retirement of the registration at the maker's service, with their four sheets.
VelkSection {
    id: root
    property AiViewsController controller
    readonly property AiSettingsPresenter screenModel: AiSettingsPresenter {
        id: state
        controller: root.controller
    }
    readonly property var t: state.texts

    // The room of the messages under a switch or a row of buttons, kept whether or not one
    // shows (two lines of the caption font, more only for a longer message), so a message
    // appearing never moves what lies below it while the pointer is on its way there.
    component MessageSlot: Column {
        width: parent ? parent.width : 0
        spacing: 2
        height: Math.max(slotMetrics.lineSpacing * 2, implicitHeight)
        FontMetrics {
            id: slotMetrics
            font: Theme.caption
        }
    }

    title: t.title
    spacing: 10
    enabled: !state.disabled
    Component.onCompleted: state.appear()

    AiToggle {
        objectName: "aiSwitch"
        width: parent.width
        text: root.t.switch
        font: Theme.body
        checked: state.enabled
        // The switch shows the stored state: turning it on only asks for consent.
        onToggled: {
            const wanted = checked
            checked = Qt.binding(function() { return state.enabled })
            state.setAiEnabled(wanted)
        }
    }
    MessageSlot {
        objectName: "switchMessages"
        Text {
            objectName: "switchError"
            visible: text.length > 0
            width: parent.width
            text: state.switchError
            font: Theme.caption
            color: Theme.red
            wrapMode: Text.Wrap
        }
    }
    Text {
        width: parent.width
        text: root.t.intro
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    Text {
        width: parent.width
        text: root.t.retention
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    // AI on: the configuration part.
    Column {
        objectName: "configurationPart"
        visible: state.enabled
        width: parent.width
        spacing: 10
        VelkDivider { width: parent.width }
        Text {
            text: root.t.service
            font: Theme.body
            color: Theme.text
        }
        VelkSegmentedControl {
            objectName: "serviceSegments"
            options: [{value: 0, title: root.t.velkSegment}, {value: 1, title: root.t.ownSegment}]
            selection: state.segment
            onActivated: function(value) { state.chooseService(value) }
        }
        Column {
            objectName: "makerBlock"
            visible: state.makerBlock
            width: parent.width
            spacing: 10
            Row {
                spacing: 8
                Text { text: root.t.serviceAddress; font: Theme.body; color: Theme.secondaryText }
                TextEdit {
                    text: root.t.makerOrigin
                    font: Theme.body
                    color: Theme.text
                    readOnly: true
                    selectByMouse: true
                }
            }
            Text {
                width: parent.width
                text: root.t.operatedBy
                font: Theme.body
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: root.t.makerReceives
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                visible: state.makerUnavailable
                width: parent.width
                text: root.t.makerUnavailable
                font: Theme.body
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        Column {
            objectName: "ownBlock"
            visible: !state.makerBlock
            width: parent.width
            spacing: 10
            Row {
                spacing: 8
                Text {
                    text: root.t.provider
                    font: Theme.body
                    color: Theme.text
                    anchors.verticalCenter: parent.verticalCenter
                }
                ComboBox {
                    id: providerPicker
                    objectName: "providerPicker"
                    // As wide as its widest entry in the language in force, so none is cut.
                    implicitContentWidthPolicy: ComboBox.WidestText
                    width: Math.max(260, implicitWidth)
                    font: Theme.body
                    model: state.providers
                    textRole: "text"
                    valueRole: "providerID"
                    currentIndex: state.providerIndex
                    // The menu opens over the box, as a desktop menu does, so the current
                    // choice is shown once (highlighted in the list), not in the box and again
                    // in the list below it.
                    popup.y: 0
                    onActivated: function(index) { state.chooseProvider(providerPicker.valueAt(index)) }
                    delegate: VelkMenuEntry {
                        required text
                        required property int index
                        objectName: "providerEntry" + index
                        width: ListView.view ? ListView.view.width : implicitWidth
                        label: text
                        labelFont: providerPicker.font
                        highlighted: providerPicker.highlightedIndex === index
                    }
                }
            }
            AiField {
                objectName: "endpointField"
                width: parent.width
                label: root.t.endpoint
                placeholder: root.t.endpointPlaceholder
                text: state.endpoint
                onEdited: function(text) { state.setEndpoint(text) }
            }
            AiField {
                objectName: "modelField"
                width: parent.width
                label: root.t.model
                text: state.modelID
                onEdited: function(text) { state.setModelID(text) }
            }
            AiField {
                objectName: "keyField"
                width: parent.width
                label: root.t.key
                placeholder: root.t.keyPlaceholder
                secret: true
                text: state.key
                onEdited: function(text) { state.setKey(text) }
            }
            Text {
                width: parent.width
                text: root.t.ownDirect
                font: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        Flow {
            width: parent.width
            spacing: 8
            VelkButton {
                objectName: "saveService"
                kind: "secondary"
                text: root.t.saveService
                onClicked: state.save()
            }
            VelkButton {
                id: testButton
                objectName: "testConnection"
                kind: "secondary"
                text: root.t.test
                onClicked: state.testConnection()
            }
            // The test under way, and a verified service, beside the buttons: nothing under
            // them moves when either shows.
            BusyIndicator {
                visible: state.running
                running: visible
                width: 20
                height: testButton.height
            }
            Text {
                objectName: "verifiedLabel"
                visible: state.verified
                height: testButton.height
                verticalAlignment: Text.AlignVCenter
                text: root.t.verified
                font: Theme.body
                color: Theme.green
            }
        }
        // What the last press of these two buttons came to, right under them.
        MessageSlot {
            objectName: "serviceMessages"
            Text {
                objectName: "serviceNote"
                visible: text.length > 0
                width: parent.width
                text: state.serviceNote
                font: Theme.caption
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "serviceError"
                visible: text.length > 0
                width: parent.width
                text: state.serviceError
                font: Theme.caption
                color: Theme.red
                wrapMode: Text.Wrap
            }
        }
        Row {
            spacing: 8
            SpinBox {
                objectName: "dailyLimit"
                from: 1
                to: 200
                stepSize: 1
                value: state.dailyLimit
                font: Theme.body
                onValueModified: state.setDailyLimit(value)
            }
            Text {
                text: state.dailyLimitText
                font: Theme.body
                color: Theme.text
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        AiToggle {
            objectName: "dailyLeads"
            width: parent.width
            text: root.t.dailyLeads
            font: Theme.body
            checked: state.dailyLeads
            onToggled: state.setDailyLeads(checked)
        }
        Text {
            width: parent.width
            text: root.t.explainOnAsk
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Text {
            text: root.t.masks
            font: Theme.body
            color: Theme.text
        }
        ScrollView {
            width: parent.width
            // Three to six lines.
            height: Math.max(3, Math.min(6, masksArea.lineCount)) * 18 + 12
            TextArea {
                id: masksArea
                objectName: "masksField"
                text: state.masks
                font: Theme.body
                color: Theme.text
                wrapMode: TextEdit.NoWrap
                background: Rectangle {
                    radius: 6
                    color: Theme.controlBackground
                    border.width: 1
                    border.color: Theme.controlBorder
                }
                onTextChanged: if (text !== state.masks) state.setMasks(text)
            }
        }
        VelkButton {
            objectName: "saveAnalysis"
            kind: "secondary"
            text: root.t.saveAnalysis
            onClicked: state.saveAnalysis()
        }
        MessageSlot {
            objectName: "analysisMessages"
            Text {
                objectName: "analysisNote"
                visible: text.length > 0
                width: parent.width
                text: state.analysisNote
                font: Theme.caption
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "analysisError"
                visible: text.length > 0
                width: parent.width
                text: state.analysisError
                font: Theme.caption
                color: Theme.red
                wrapMode: Text.Wrap
            }
        }
        Flow {
            width: parent.width
            spacing: 8
            VelkButton {
                objectName: "viewRecords"
                kind: "secondary"
                text: root.t.viewRecords
                onClicked: state.openHistory()
            }
            Text {
                text: state.recordCount
                font: Theme.caption
                color: Theme.secondaryText
                height: 26
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    // AI off.
    Column {
        objectName: "offPart"
        visible: !state.enabled
        width: parent.width
        spacing: 10
        Text {
            width: parent.width
            text: root.t.offNote
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        VelkButton {
            objectName: "viewRecordsOff"
            visible: state.hasRecords
            kind: "secondary"
            text: root.t.viewRecords
            onClicked: state.openHistory()
        }
    }

    Text {
        width: parent.width
        text: root.t.enrollment
        font: Theme.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    Row {
        spacing: 8
        VelkButton {
            id: retireButton
            objectName: "retireButton"
            kind: "secondaryDestructive"
            text: root.t.retire
            onClicked: state.openRetirement()
        }
        BusyIndicator {
            visible: state.retiring
            running: visible
            width: 20
            height: retireButton.height
        }
    }
    MessageSlot {
        objectName: "retirementMessages"
        TextEdit {
            objectName: "retirementMessage"
            visible: text.length > 0
            width: parent.width
            text: state.retirementMessage
            font: Theme.caption
            color: Theme.text
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
        }
        Text {
            objectName: "settingsError"
            visible: text.length > 0
            width: parent.width
            text: state.error
            font: Theme.caption
            color: Theme.red
            wrapMode: Text.Wrap
        }
    }

    AiConsentSheet {
        objectName: "consentSheet"
        texts: root.t
        visible: state.consentOpen
        onClosed: state.closeConsent()
        onEnable: state.enableAI()
    }
    AiHistorySheet {
        objectName: "historySheet"
        presenter: state.history
        visible: state.historyOpen
        onClosed: state.closeHistory()
    }
    AiRetirementSheet {
        objectName: "retirementSheet"
        texts: root.t
        visible: state.retirementOpen
        onClosed: state.closeRetirement()
        onRetire: state.confirmRetirement()
    }
    AiPreviewSheet {
        objectName: "settingsPreview"
        presenter: state.preview
    }
}
