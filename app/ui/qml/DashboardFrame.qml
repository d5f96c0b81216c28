import QtQuick
import QtQuick.Controls.Basic
import Velk.Ui

// The dashboard: sidebar, header, divider and the selected section's screen; the alert banner
// floats over the main column and a finding opens in a sheet. Everything it shows comes from
// `frame`; screens, banner and sheet content are components the application supplies.
Rectangle {
    id: root
    property DashboardFramePresenter frame
    // Section key -> Component of that section's screen.
    property var screens: ({})
    property Component bannerComponent
    property Component sheetComponent

    color: Theme.windowBackground
    // The stock controls (menus, their pop-ups, number fields, tooltips, the file dialog) draw
    // with the palette of the item they sit in, and whatever sits in the window's overlay (the
    // sheets, the file dialog, a control's tooltip) with the window's own. Both take every role
    // the stock controls read from this one table, again whenever the appearance changes, so
    // none falls back to the style's light defaults or to a desktop theme's colours.
    readonly property var paletteRoles: ({
        "window": Theme.windowBackground,
        "windowText": Theme.text,
        "base": Theme.controlBackground,
        "alternateBase": Theme.cardBackground,
        "text": Theme.text,
        "button": Theme.controlBackground,
        "buttonText": Theme.text,
        "brightText": Theme.text,
        "light": Theme.cardBackground,
        "midlight": Theme.separator,
        "mid": Theme.controlBorder,
        "dark": Theme.controlBorder,
        "shadow": Theme.controlBorder,
        "highlight": Theme.accent,
        "highlightedText": "white",
        "placeholderText": Theme.tertiaryText,
        "toolTipBase": Theme.cardBackground,
        "toolTipText": Theme.text,
        "link": Theme.accent,
        "linkVisited": Theme.accent
    })
    function applyPalette() {
        // Read here, not in a binding: reading a window's palette in a binding makes it anew.
        const windowPalette = root.Window.window ? root.Window.window.palette : null
        for (const role in root.paletteRoles) {
            root.palette[role] = root.paletteRoles[role]
            if (windowPalette) windowPalette[role] = root.paletteRoles[role]
        }
    }
    onPaletteRolesChanged: applyPalette()
    Window.onWindowChanged: applyPalette()
    Component.onCompleted: applyPalette()

    DashboardSidebar {
        id: sidebar
        objectName: "sidebar"
        height: root.height
        selection: root.frame ? root.frame.sectionKey : "overview"
        onSelectSection: function(key) { if (root.frame) root.frame.selectSection(key) }
    }
    Item {
        id: main
        objectName: "mainColumn"
        x: sidebar.width
        width: root.width - sidebar.width
        height: root.height
        DashboardHeader {
            id: header
            objectName: "header"
            width: parent.width
            title: Ui.revision >= 0 && root.frame ? Ui.sectionTitle(root.frame.sectionKey) : ""
            phase: root.frame ? root.frame.phase : "stopped"
            onToggle: if (root.frame) root.frame.toggleCollection()
        }
        VelkDivider {
            id: divider
            y: header.height
            width: parent.width
        }
        // The screen keeps its place whatever the banner does: the banner floats over it, so
        // neither its coming and going nor a title that wraps moves a card or a control away
        // from under the pointer.
        Loader {
            id: screen
            objectName: "screen"
            y: divider.y + divider.height
            width: parent.width
            height: parent.height - y
            // Built afresh on every switch, so a screen's own state starts empty again. A section
            // the application gave no screen shows nothing.
            sourceComponent: root.frame && root.screens[root.frame.sectionKey] !== undefined
                             ? root.screens[root.frame.sectionKey] : null
        }
    }
    // The banner slides down from the top edge while fading in, and back up while fading out;
    // a replacement while one shows updates it in place.
    Loader {
        id: banner
        objectName: "banner"
        readonly property bool shown: root.frame !== null && root.frame.bannerFindingID !== ""
        active: root.bannerComponent !== null && (shown || opacity > 0)
        sourceComponent: root.bannerComponent
        width: 560
        x: sidebar.width + (main.width - 560) / 2
        y: shown ? 76 : -height
        opacity: shown ? 1 : 0
        Behavior on y { NumberAnimation { duration: 250 } }
        Behavior on opacity { NumberAnimation { duration: 250 } }
    }
    Popup {
        id: sheet
        objectName: "sheet"
        modal: true
        parent: root
        x: Math.round((root.width - width) / 2)
        y: 40
        visible: root.frame !== null && root.frame.sheetPresented
        // After the binding settles: closing because the presented finding went is itself a
        // change of `visible`, and the report changes the state that binding reads. A finding
        // presented again meanwhile keeps the sheet open, and the late report is dropped.
        onClosed: Qt.callLater(sheet.reportClosed)
        function reportClosed() {
            if (root.frame && !sheet.visible) root.frame.sheetPresentationChanged(false)
        }
        background: Rectangle { color: Theme.windowBackground; radius: 10 }
        contentItem: Loader { sourceComponent: root.sheetComponent }
    }
}
