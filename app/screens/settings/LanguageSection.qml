import QtQuick
import Velk.Ui
import Velk.Screens

// The interface language: follow the system, Simplified Chinese or English, at once.
VelkSection {
    id: root
    required property SettingsPresenter screen
    // The fixed texts, there from the presenter's start.
    readonly property var texts: screen.texts

    title: root.texts.languageTitle
    spacing: 10

    Item {
        width: parent.width
        height: Math.max(languageLabel.implicitHeight, picker.implicitHeight)
        Text {
            id: languageLabel
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, parent.width - picker.width - 12)
            text: root.texts.languageLabel
            font: Theme.body
            color: Theme.text
            elide: Text.ElideRight
        }
        SettingsPicker {
            id: picker
            objectName: "languagePicker"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            accessibleName: languageLabel.text
            choices: root.screen ? root.screen.languageChoices : []
            value: root.screen ? root.screen.language : ""
            onChosen: function(choice) { if (root.screen) root.screen.chooseLanguage(choice) }
        }
    }
    SettingsNote {
        objectName: "languageHelp"
        text: root.texts.languageHelp
    }
}
