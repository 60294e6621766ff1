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

    // The quality chosen would change other running relays of the device
    // as well (its video is one stream at one quality): the relay is left
    // as it is, for whoever shows the card to ask the user first and then
    // set `quality` (relays: the ones it would change).
    signal qualityChangesOthers(int quality, var relays)

    height: 156
    switchVisible: false
    _bottomPadding: qualityBar.height

    function selectQuality(i) {
        var relay = __removerConfiguration
        if (!relay || relay.removerType !== RemoverConfiguration.TypeVideo || !__videoQualityValues
                || i < 0 || i >= __videoQualityValues.length)
            return
        var quality = __videoQualityValues[i]
        var others = LinkRemoverManager.relaysChangedByQuality(relay.deviceID, quality, relay)
        if (others.length > 0) {
            qualityChangesOthers(quality, others)
            return
        }
        relay.videoQuality = quality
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
