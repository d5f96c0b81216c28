import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The dashboard frame with this module's screens in their sections: applications,
// connections, decisions, the overview (with the set-up checklist while collection is not
// running) and the rules. Each screen is built anew whenever its section is shown.
DashboardFrame {
    id: root
    property ScreensController controller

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
        "rules": rulesScreen
    })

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
