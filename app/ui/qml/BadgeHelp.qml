import QtQuick
import QtQuick.Controls.Basic

// The hover help of a badge or button.
ToolTip {
    delay: 500
}
