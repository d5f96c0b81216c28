import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The dashboard frame with this module's screens in their sections: applications,
// connections, findings, decisions, the overview (with the set-up checklist while collection
// is not running), the rules and the settings; the alert banner for a new finding and the
// finding sheet. Each screen is built anew whenever its section is shown.
DashboardFrame {
    id: root
    property ScreensController controller
    // AI views: the way the findings and settings screens' AI sections reach the coordinator.
    property AiViewsController aiController

    // The desktop's Quit shortcut, Ctrl+Q on every Linux desktop, ends the application as the
    // window's close button does. Written out: StandardKey.Quit is empty where the platform
    // theme has no binding for it (offscreen, some window managers).
    Shortcut {
        objectName: "quitShortcut"
        sequence: "Ctrl+Q"
        onActivated: Qt.quit()
    }

    screens: ({
        "overview": overviewScreen,
        "applications": applicationsScreen,
        "connections": connectionsScreen,
        "blocking": decisionsScreen,
        "findings": findingsScreen,
        "rules": rulesScreen,
        // Settings screen.
        "settings": settingsScreen
    })

    // Findings: the findings screen, the alert banner over the main column and the finding
    // sheet.
    bannerComponent: findingBanner
    sheetComponent: findingSheet
    Component {
        id: findingsScreen
        FindingsScreen {
            objectName: "findingsScreen"
            controller: root.controller
            aiLeadsComponent: root.aiController ? aiLeads : null
        }
    }
    Component {
        id: findingBanner
        FindingAlertBanner {
            objectName: "findingBanner"
            controller: root.controller
            onOpen: if (root.frame) root.frame.openAlertBanner()
            onDismiss: if (root.frame) root.frame.dismissAlertBanner()
        }
    }
    Component {
        id: findingSheet
        FindingDetailView {
            objectName: "findingSheet"
            controller: root.controller
            height: Math.max(520, Math.min(720, root.height - 80))
            aiExplanationComponent: root.aiController ? aiExplanation : null
        }
    }
    // The AI views in the findings screen, the finding sheet and the settings, while the
    // application has an AI layer.
    Component {
        id: aiLeads
        AiLeadsView {
            controller: root.aiController
        }
    }
    Component {
        id: aiExplanation
        AiExplanationView {
            controller: root.aiController
        }
    }
    Component {
        id: aiSettingsView
        AiSettingsView {
            controller: root.aiController
        }
    }

    Component {
        id: applicationsScreen
        ApplicationsScreen {
            objectName: "applicationsScreen"
            controller: root.controller
        }
    }
    Component {
        id: connectionsScreen
        ConnectionsScreen {
            objectName: "connectionsScreen"
            controller: root.controller
        }
    }
    Component {
        id: decisionsScreen
        DecisionsScreen {
            objectName: "decisionsScreen"
            controller: root.controller
        }
    }
    // Settings screen.
    Component {
        id: settingsScreen
        SettingsScreen {
            objectName: "settingsScreen"
            controller: root.controller
            aiSettings: root.aiController ? aiSettingsView : null
        }
    }
    Component {
        id: overviewScreen
        OverviewScreen {
            objectName: "overviewScreen"
            controller: root.controller
        }
    }
    Component {
        id: rulesScreen
        RulesScreen {
            objectName: "rulesScreen"
            controller: root.controller
        }
    }
}
