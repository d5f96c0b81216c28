import QtQuick
import QtQuick.Layouts
import Velk.Ui

// One detection rule: title and identifier, summary, state line, and its three controls.
// Every control asks the screen for a change; the row shows the rule as `rule` has it.
Item {
    id: root
    // A row of the rules presenter.
    required property var rule
    // The screen's fixed texts (RulesTexts).
    required property var texts
    property var choices: []
    signal enableRequested(bool wanted)
    signal severityRequested(string key)
    signal autoBlockRequested(bool wanted)

    readonly property bool disabledRule: rule.disabled === true

    implicitHeight: layout.implicitHeight + 20

    RowLayout {
        id: layout
        y: 10
        width: root.width
        spacing: 12
        Column {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 4
            Flow {
                width: parent.width
                spacing: 8
                Text {
                    objectName: "ruleTitle"
                    width: Math.min(implicitWidth, parent.width)
                    text: root.rule.title
                    font: Theme.bodyStrong
                    color: root.disabledRule ? Theme.secondaryText : Theme.text
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "ruleID"
                    text: root.rule.id
                    font.family: Theme.monospaceFamily
                    font.pixelSize: 11
                    color: Theme.tertiaryText
                    topPadding: 2
                }
            }
            Text {
                objectName: "ruleSummary"
                width: parent.width
                text: root.rule.summary
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            VelkLabel {
                objectName: "ruleStatus"
                width: parent.width
                wrap: true
                text: root.rule.status.text
                icon: root.rule.status.icon
                iconSize: 12
                spacing: 6
                font: Theme.small
                color: Theme.named(root.rule.status.color)
            }
        }
        Row {
            spacing: 14
            Row {
                spacing: 6
                enabled: !root.disabledRule
                opacity: enabled ? 1 : 0.5
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.severity
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
                RulesSeverityMenu {
                    objectName: "severityMenuButton"
                    anchors.verticalCenter: parent.verticalCenter
                    choices: root.choices
                    current: root.rule.severity
                    label: root.texts.severity
                    onChosen: function(key) { root.severityRequested(key) }
                }
            }
            Row {
                id: autoBlockGroup
                spacing: 6
                enabled: !root.disabledRule
                opacity: enabled ? 1 : 0.5
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.autoBlock
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: Theme.text
                }
                RulesToggle {
                    objectName: "autoBlockSwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    on: root.rule.autoBlock === true
                    label: root.texts.autoBlock
                    onToggled: function(wanted) { root.autoBlockRequested(wanted) }
                }
                HoverHandler { id: autoBlockHover }
                BadgeHelp {
                    shown: autoBlockHover.hovered
                    text: root.texts.autoBlockHelp
                }
            }
            Row {
                spacing: 6
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.texts.enabled
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: Theme.text
                }
                RulesToggle {
                    objectName: "enableSwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    on: root.rule.enabled === true
                    label: root.texts.enabled
                    onToggled: function(wanted) { root.enableRequested(wanted) }
                }
            }
        }
    }
}
