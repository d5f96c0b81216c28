import QtQuick
import QtQuick.Controls.Basic
import Velk.Screens

// The settings: one scrolling column of seven cards: language, local data and diagnostics,
// alerts, AI settings, IP location data, what is recorded, about. The AI settings card is
// made elsewhere and handed in as `aiSettings`; until then its place stays empty.
Flickable {
    id: root
    property ScreensController controller
    property Component aiSettings: null
    readonly property SettingsPresenter screen: SettingsPresenter {
        controller: root.controller
    }

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

    Column {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 20

        LanguageSection {
            objectName: "languageSection"
            width: parent.width
            screen: root.screen
        }
        LocalDataSummary {
            objectName: "localDataSection"
            width: parent.width
            screen: root.screen
        }
        SettingsAlertsSection {
            objectName: "alertsSection"
            width: parent.width
            screen: root.screen
        }
        Loader {
            objectName: "aiSettingsSlot"
            width: parent.width
            active: root.aiSettings !== null
            visible: active
            sourceComponent: root.aiSettings
        }
        LocationDataSection {
            objectName: "locationSection"
            width: parent.width
            screen: root.screen
        }
        SettingsRecordedSection {
            objectName: "recordedSection"
            width: parent.width
            screen: root.screen
        }
        AboutSection {
            objectName: "aboutSection"
            width: parent.width
            screen: root.screen
        }
    }
}
