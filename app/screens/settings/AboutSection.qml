import QtQuick
import Velk.Ui
import Velk.Screens

// About: the version, the detection rules, the filter service's state and the licences; the
// diagnostics text for support and the way to the logs.
VelkSection {
    id: root
    required property SettingsPresenter screen
    // The fixed texts, there from the presenter's start.
    readonly property var texts: screen.texts
    readonly property var about: screen ? screen.about : ({})

    function text(key) { return root.texts[key] }
    // Empty until the presenter first reads the host (it needs the controller).
    function value(key) { return root.about[key] !== undefined ? root.about[key] : "" }

    // 96 points, or the longest label where a language needs more.
    readonly property real labelWidth: Math.max(96, versionLabel.implicitWidth,
                                                rulesLabel.implicitWidth,
                                                extensionLabel.implicitWidth,
                                                licensesLabel.implicitWidth)

    title: root.text("aboutTitle")
    spacing: 10

    Grid {
        objectName: "aboutGrid"
        width: parent.width
        columns: 2
        columnSpacing: 12
        rowSpacing: 8
        verticalItemAlignment: Grid.AlignVCenter

        Text {
            id: versionLabel
            width: root.labelWidth
            text: root.text("versionLabel")
            font: Theme.body
            color: Theme.secondaryText
        }
        TextEdit {
            objectName: "versionText"
            width: Math.max(0, root.width - root.labelWidth - 12 - 28)
            text: root.value("version")
            font.family: Theme.monospaceFamily
            font.pixelSize: 12
            color: Theme.text
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
        }
        Text {
            id: rulesLabel
            width: root.labelWidth
            text: root.text("rulesLabel")
            font: Theme.body
            color: Theme.secondaryText
        }
        Text {
            objectName: "ruleCount"
            width: Math.max(0, root.width - root.labelWidth - 12 - 28)
            text: root.value("rules")
            font: Theme.body
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            id: extensionLabel
            width: root.labelWidth
            text: root.text("extensionLabel")
            font: Theme.body
            color: Theme.secondaryText
        }
        Text {
            objectName: "extensionState"
            width: Math.max(0, root.width - root.labelWidth - 12 - 28)
            text: root.value("extension")
            font: Theme.body
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            id: licensesLabel
            width: root.labelWidth
            text: root.text("licensesLabel")
            font: Theme.body
            color: Theme.secondaryText
        }
        SettingsLink {
            objectName: "licensesLink"
            width: Math.min(implicitWidth, Math.max(0, root.width - root.labelWidth - 12 - 28))
            font.pixelSize: Theme.body.pixelSize
            text: root.text("licensesLink")
            url: root.value("licenseUrl")
            onOpenFailed: root.screen.licensesNotOpened()
        }
    }
    Row {
        spacing: 8
        VelkButton {
            objectName: "copyDiagnosticsButton"
            kind: "secondary"
            text: root.screen && root.screen.copied ? root.text("copiedTitle")
                                                    : root.text("copyDiagnostics")
            onClicked: root.screen.copyDiagnostics()
        }
        VelkButton {
            objectName: "viewLogsButton"
            kind: "secondary"
            text: root.text("viewLogs")
            onClicked: root.screen.openLogViewer()
        }
    }
    // What to run or read instead, selectable so the command can be copied.
    TextEdit {
        objectName: "openFailureNote"
        visible: text !== ""
        width: parent.width
        text: root.screen ? root.screen.openFailure : ""
        readOnly: true
        selectByMouse: true
        font: Theme.small
        color: Theme.secondaryText
        wrapMode: TextEdit.Wrap
    }
    Text {
        objectName: "aboutNote"
        width: parent.width
        text: root.text("aboutNote")
        font: Theme.small
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
}
