import QtQuick 2.15
import VELK.Kestrow.Remover 1.0

// A card of a video relay: no switch; the quality bar at the bottom opens
// and closes the relay by the quality chosen.
TransmitSimpleCard {
    id: videoTransmit

    property var __videoQualityValues: __removerConfiguration ? __removerConfiguration.supportedVideoQualitys : []
    property var __videoQualityNames: __removerConfiguration ? __removerConfiguration.supportedVideoQualityNames
                                                             : [qsTr("关闭")]
    readonly property string __qualityText: __removerConfiguration ? __removerConfiguration.videoQualityName : qsTr("关闭")
    readonly property real qualityBarHeight: qualityBar.height
    readonly property alias __qualityBar: qualityBar

    height: 156
    switchVisible: false
    _bottomPadding: qualityBar.height

    function selectQuality(i) {
        var relay = __removerConfiguration
        if (relay && relay.removerType === RemoverConfiguration.TypeVideo && __videoQualityValues
                && i >= 0 && i < __videoQualityValues.length)
            relay.videoQuality = __videoQualityValues[i]
    }

    VideoQualityBar {
        id: qualityBar
        anchors.bottom: parent.bottom
        width: parent.width
        text: videoTransmit.__qualityText
        names: videoTransmit.__videoQualityNames
        onSelected: videoTransmit.selectQuality(index)
    }
}
