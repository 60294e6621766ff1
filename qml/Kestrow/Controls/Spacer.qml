import QtQuick 2.15
import "qrc:/qml/theme"

// A separator line.
Rectangle {
    color: Theme.black
    height: 1
    radius: 1
}
