import QtQuick 2.15
import "qrc:/qml/theme"

// An 8 x 8 red dot.
Badge {
    rounded: true
    color: Theme.primaryRed
    size: 4
}
