import QtQuick 2.15

// A tab page document that counts how often it was made.
Rectangle {
    objectName: "urlPage"
    property int counter: 0
    color: "white"
}
