import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The dashboard frame with this module's screens in their sections: applications,
// connections, decisions, and the set-up checklist on the overview while collection is not
// running. Each screen is built anew whenever its section is shown.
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
        "blocking": decisionsScreen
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
        Flickable {
            objectName: "overviewScreen"
            contentWidth: width
            contentHeight: setup.height + 40
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            CollectionSetupView {
                id: setup
                objectName: "collectionSetup"
                visible: root.frame !== null && root.frame.phase !== "running"
                x: 20
                y: 20
                width: parent.width - 40
                height: visible ? implicitHeight : 0
                controller: root.controller
            }
        }
    }
}
