import QtQuick

// A drag that starts here moves the window (the title bar is hidden).
Item {
    DragHandler {
        target: null
        onActiveChanged: if (active && Window.window) Window.window.startSystemMove()
    }
}
