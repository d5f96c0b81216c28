import QtQuick
import Velk.Ui
import Velk.Screens

// What Velk records and what it never records.
VelkSection {
    id: root
    required property SettingsPresenter screen
    // The fixed texts, there from the presenter's start.
    readonly property var texts: screen.texts

    title: root.texts.recordedTitle
    spacing: 10

    Repeater {
        model: root.screen ? root.screen.recorded : []
        delegate: SettingsRecordedItem {
            required property var modelData
            objectName: "recordedItem"
            width: parent ? parent.width : 0
            title: modelData.title
            detail: modelData.detail
            recorded: modelData.recorded
        }
    }
    SettingsNote {
        objectName: "recordedNote"
        text: root.texts.recordedNote
    }
}
