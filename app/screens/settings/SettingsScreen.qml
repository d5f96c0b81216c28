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

    // Where the page stood when the window's content was made again (a new interface
    // language): held while the page is laid out, in the same pass, so the first frame drawn
    // is already there, and let go once the user scrolls. -1: none.
    property real keptContentY: -1
    function holdKeptPosition() {
        if (root.keptContentY < 0) return
        const bottom = Math.max(0, root.contentHeight - root.height)
        root.contentY = Math.min(root.keptContentY, bottom)
    }
    onKeptContentYChanged: holdKeptPosition()
    onContentHeightChanged: holdKeptPosition()
    onHeightChanged: holdKeptPosition()
    onMovementStarted: root.keptContentY = -1

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AlwaysOn
        onPressedChanged: if (pressed) root.keptContentY = -1
    }

    // The wheel moves the page by a fixed step per notch, however quickly the notches come: the
    // flickable's own wheel handling adds each notch to the speed of a flick, so four quick
    // notches threw the page from its top to its bottom. A touchpad's pixel distances are taken
    // as they come.
    readonly property real wheelStep: 70
    function scrollBy(distance) {
        root.keptContentY = -1
        root.cancelFlick()
        const bottom = Math.max(0, root.contentHeight - root.height)
        root.contentY = Math.max(0, Math.min(bottom, root.contentY + distance))
    }
    WheelHandler {
        objectName: "settingsWheel"
        target: null
        onWheel: function(event) {
            const distance = event.pixelDelta.y !== 0 ? -event.pixelDelta.y
                                                      : -event.angleDelta.y / 120 * root.wheelStep
            root.scrollBy(distance)
        }
    }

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
