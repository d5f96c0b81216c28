import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui
import Velk.Screens

// Every program the dashboard knows from its connections, narrowed by a search, with the
// selected program's detail beside the list.
Item {
    id: root
    property ScreensController controller
    // Empty until the application hands in its controller: the labels read below stay "" then.
    readonly property var labels: controller ? controller.labels : ({})

    readonly property ApplicationsScreenModel screenModel: ApplicationsScreenModel {
        id: screenState
        controller: root.controller
        searchText: search.text
    }
    // The selected program's detail.
    readonly property ApplicationDetailPresenter detail: ApplicationDetailPresenter {
        controller: root.controller
        applicationID: screenState.selectedID
    }

    Rectangle {
        id: listColumn
        width: 300
        height: root.height
        color: Theme.cardBackground

        Item {
            id: toolbar
            x: 12
            width: parent.width - 24
            height: search.height + 24
            VelkSearchField {
                id: search
                objectName: "applicationSearch"
                width: parent.width - count.width - 8
                anchors.verticalCenter: parent.verticalCenter
                prompt: root.labels.filterApps !== undefined ? root.labels.filterApps : ""
            }
            Text {
                id: count
                objectName: "applicationCount"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: screenState.countText
                font: Theme.caption
                color: Theme.secondaryText
            }
        }
        VelkEmptyState {
            objectName: "applicationsEmpty"
            visible: screenState.rowCount === 0
            x: 8
            y: toolbar.height
            width: parent.width - 16
            fixedHeight: 180
            icon: "search"
            title: screenState.emptyTitle
            detail: screenState.emptyDetail
        }
        ListView {
            id: list
            objectName: "applicationRows"
            visible: screenState.rowCount > 0
            x: 8
            y: toolbar.height
            width: parent.width - 16
            height: parent.height - y
            clip: true
            spacing: 2
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            model: screenState.rows
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: ApplicationListRow {
                objectName: "applicationRow"
                width: list.width
                onSelect: function(id) { screenState.select(id) }
            }
        }
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.separator
        }
    }

    Item {
        id: detailColumn
        x: listColumn.width
        width: root.width - x
        height: root.height
        Loader {
            objectName: "applicationDetail"
            anchors.fill: parent
            active: root.detail.present
            sourceComponent: ApplicationDetailView {
                controller: root.controller
                detail: root.detail
            }
        }
        VelkEmptyState {
            objectName: "applicationPlaceholder"
            visible: !root.detail.present
            anchors.fill: parent
            icon: "app"
            title: screenState.placeholderTitle
            detail: screenState.placeholderDetail
        }
    }
}
