import QtQuick 2.15
import Kestrow.Controls 1.0

// The bubble that explains a form field.
Tooltip {
    font.pixelSize: 14

    function open() { visible = true }
    function close() { visible = false }
}
