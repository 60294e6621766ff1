import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// The hint shown on entering full screen; it goes by itself after two
// seconds.
Popup {
    id: root

    objectName: "fullscreenTips"
    width: 320
    height: 64
    anchors.centerIn: parent
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    onOpened: closeTimer.restart()
    onClosed: closeTimer.stop()

    Timer {
        id: closeTimer
        interval: 2000
        onTriggered: root.close()
    }

    background: Rectangle {
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.6)
    }

    contentItem: KWLabel {
        objectName: "fullscreenTipsText"
        horizontalAlignment: Text.AlignHCenter
        color: Theme.grayDark
        font.pixelSize: 20
        text: qsTr("按下ESC键退出全屏")
    }
}
