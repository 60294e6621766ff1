import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// One of the relay panel's two "add" buttons: a flat card whose press
// spreads a light band from the middle outwards.
Card {
    id: root

    property alias text: button.text
    property alias icon: button.icon
    property color pressedColor: Theme.black
    // Width kept free at the right edge for an item placed over the card;
    // the centred text moves left only as far as it must to stay clear.
    property real rightReserve: 0

    signal clicked()

    shadowRadius: 3
    shadowYOffset: 3
    shadowXOffset: 0
    radius: 0

    function __rest() {
        if (!spread.running && !mouse.pressed) {
            band.anchors.leftMargin = root.width / 2
            band.anchors.rightMargin = root.width / 2
        }
    }

    KWButton {
        id: button
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: -Math.max(0, width / 2 - (root.width / 2 - root.rightReserve))
        font.pixelSize: 16
        icon.source: "qrc:/images/common/plus.svg"
        icon.width: 16
        icon.height: 16
        icon.color: Theme.primaryNormal
        background: Item {}
    }

    Rectangle {
        id: band
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: root.width / 2
        anchors.rightMargin: root.width / 2
        color: root.pressedColor
        opacity: 0.1
    }

    ParallelAnimation {
        id: spread
        NumberAnimation { target: band; property: "anchors.leftMargin"; from: root.width / 2; to: 0; duration: 120 }
        NumberAnimation { target: band; property: "anchors.rightMargin"; from: root.width / 2; to: 0; duration: 120 }
        onFinished: root.__rest()
    }

    MouseArea {
        id: mouse
        objectName: "mouseArea"
        anchors.fill: parent
        onPressed: spread.restart()
        onReleased: root.__rest()
        onCanceled: root.__rest()
        onClicked: root.clicked()
    }
}
