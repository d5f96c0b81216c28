import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The detection rules the core reports: search them, turn each off or on, override the
// severity of its findings, and turn on automatic blocking after a confirmation. Each change
// goes to the core at once; its error shows above the list.
Flickable {
    id: root
    property ScreensController controller
    readonly property RulesPresenter screen: RulesPresenter {
        controller: root.controller
    }
    readonly property var texts: screen.texts
    readonly property var emptyState: screen.emptyState

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Column {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 20

        VelkSearchField {
            objectName: "ruleSearch"
            width: 260
            prompt: root.texts.search
            text: root.screen.searchText
            onTextChanged: root.screen.searchText = text
        }
        ErrorNote {
            objectName: "ruleError"
            visible: root.screen.error !== ""
            width: parent.width
            note: root.screen.error
        }
        VelkCard {
            objectName: "rulesCard"
            width: parent.width
            cornerRadius: 10
            readonly property bool listed: root.screen.content === "list"
            topPadding: listed ? 0 : 12
            bottomPadding: listed ? 0 : 12
            sidePadding: 14
            VelkEmptyState {
                objectName: root.screen.content === "unavailable" ? "rulesUnavailable"
                                                                   : "noMatchingRules"
                visible: root.screen.content !== "list"
                width: parent.width
                fixedHeight: visible ? 180 : 0
                icon: root.emptyState.icon
                title: root.emptyState.title
                detail: root.emptyState.detail
            }
            Repeater {
                model: root.screen.rows
                delegate: Column {
                    id: entry
                    required property var model
                    width: parent.width
                    RulesRuleRow {
                        objectName: "ruleRow"
                        width: parent.width
                        rule: entry.model
                        texts: root.texts
                        choices: root.screen.severityChoices
                        onEnableRequested: function(wanted) {
                            root.screen.setEnabled(entry.model.id, wanted)
                        }
                        onSeverityRequested: function(key) {
                            root.screen.setSeverity(entry.model.id, key)
                        }
                        onAutoBlockRequested: function(wanted) {
                            root.screen.setAutoBlock(entry.model.id, wanted)
                            if (root.screen.confirmingRuleID !== "") autoBlockDialog.open()
                        }
                    }
                    VelkDivider {
                        visible: entry.model.divider
                        width: parent.width
                    }
                }
            }
        }
        Text {
            objectName: "rulesFootnote"
            width: parent.width
            text: root.texts.footnote
            font: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }

    ConfirmationDialog {
        id: autoBlockDialog
        objectName: "autoBlockDialog"
        title: root.screen.confirmTitle
        message: root.texts.confirmMessage
        confirmText: root.texts.confirmButton
        cancelText: root.texts.cancel
        confirmKind: "primary"
        onConfirmed: root.screen.confirmAutoBlock()
        onClosed: root.screen.confirmingRuleID = ""
    }
}
