import QtQuick 2.15
import Kestrow.Controls 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/theme"

// A card of a video relay: no switch; the quality bar at the bottom opens
// and closes the relay by the quality chosen.
TransmitSimpleCard {
    id: videoTransmit

    property var __videoQualityValues: __removerConfiguration ? __removerConfiguration.supportedVideoQualitys : []
    property var __videoQualityNames: __removerConfiguration ? __removerConfiguration.supportedVideoQualityNames
                                                             : [qsTr("关闭")]
    readonly property string __qualityText: __removerConfiguration ? __removerConfiguration.videoQualityName : qsTr("关闭")
    readonly property real qualityBarHeight: qualityBar.height
    readonly property alias __qualityMenu: qualityMenu

    height: 156
    switchVisible: false
    _bottomPadding: qualityBar.height

    function selectQuality(i) {
        var relay = __removerConfiguration
        if (relay && relay.removerType === RemoverConfiguration.TypeVideo && __videoQualityValues
                && i >= 0 && i < __videoQualityValues.length)
            relay.videoQuality = __videoQualityValues[i]
    }

    Item {
        id: qualityBar
        objectName: "qualityBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 27

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.grayDark
        }

        KWColoredImage {
            x: 12
            y: 3
            width: 20
            height: 20
            sourceSize: Qt.size(20, 20)
            source: "qrc:/images/transmit/camera.svg"
            useColor: false
        }

        KWLabel {
            objectName: "qualityText"
            anchors.right: arrow.left
            anchors.verticalCenter: arrow.verticalCenter
            font.pixelSize: 12
            color: Theme.gray5A
            text: videoTransmit.__qualityText
        }

        KWColoredImage {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: 5
            y: 3
            width: 20
            height: 20
            sourceSize: Qt.size(20, 20)
            source: "qrc:/images/transmit/right-arrow.svg"
            useColor: false
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                qualityMenu.x = videoTransmit.width - 14 - qualityMenu.width
                qualityMenu.y = videoTransmit.height - 30 - qualityMenu.height
                qualityMenu.open()
            }
        }
    }

    ListsPopup {
        id: qualityMenu
        objectName: "qualityMenu"
        textModel: videoTransmit.__videoQualityNames
        onSelected: {
            close()
            videoTransmit.selectQuality(index)
        }
    }
}
