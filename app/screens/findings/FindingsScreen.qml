import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// The findings section: what the detection can see, the AI leads, the severity filter with the
// note on approved findings, and one card per finding; a card opens the finding's sheet. The
// filter is this screen's own and starts at every level each time the section is shown.
ListView {
    id: root
    property ScreensController controller
    // The AI leads list, shown between the coverage and the filter; the application hands in
    // its component. Without one, the place stays empty.
    property Component aiLeadsComponent: null
    readonly property FindingsPresenter screen: FindingsPresenter {
        controller: root.controller
    }
    // Whether the loaded leads view has something to show: its state's `shown`, when it has
    // one (the view is the application's; its type is not known here).
    function leadsShown(view) {
        if (view === null) return false
        const stateName = "screenModel"
        const state = view[stateName]
        return state === undefined || state.shown === true
    }

    // A list, so only the cards in view are made: a snapshot may hold 2,000 findings.
    topMargin: 20
    bottomMargin: 20
    spacing: 20
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
    model: root.screen.cards

    header: Column {
        x: 20
        width: root.width - 40
        spacing: 20
        bottomPadding: 20
        FindingsCoverage {
            objectName: "coverage"
            width: parent.width
            title: root.screen.coverageTitle
            cells: root.screen.coverageCells
            explanation: root.screen.coverageExplanation
        }

        // Takes no place, and so no spacing, while the leads view has nothing to show (AI off
        // and no stored leads); the view says so with its state's `shown`.
        Loader {
            objectName: "aiLeads"
            active: root.aiLeadsComponent !== null
            visible: active && root.leadsShown(item)
            width: parent.width
            sourceComponent: root.aiLeadsComponent
        }

        Item {
            objectName: "filterRow"
            width: parent.width
            height: Math.max(filter.height, hidden.visible ? hidden.implicitHeight : 0)
            VelkSegmentedControl {
                id: filter
                objectName: "severityFilter"
                anchors.verticalCenter: parent.verticalCenter
                options: root.screen.filterOptions
                selection: root.screen.severityFilter
                onActivated: function(value) { root.screen.severityFilter = value }
            }
            VelkLabel {
                id: hidden
                objectName: "hiddenNote"
                visible: root.screen.hiddenNote !== ""
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                width: Math.min(implicitWidth, parent.width - filter.width - 10)
                text: root.screen.hiddenNote
                icon: "seal"
                iconSize: 13
                spacing: 6
                wrap: true
                font: Theme.caption
                color: Theme.secondaryText
            }
        }

        VelkCard {
            objectName: "findingsEmpty"
            visible: root.screen.empty
            width: parent.width
            topPadding: 12
            bottomPadding: 12
            sidePadding: 14
            cornerRadius: 10
            VelkEmptyState {
                width: parent.width
                icon: "shieldCheck"
                title: root.screen.emptyTitle
                detail: root.screen.emptyDetail
                fixedHeight: 180
            }
        }
    }

    delegate: FindingCard {
        id: card
        required property var model
        objectName: "findingCard"
        x: 20
        width: root.width - 40
        finding: card.model
        viewText: root.screen.viewDetail
        onOpenDetail: function(findingID) { root.controller.openFinding(findingID) }
    }
}
