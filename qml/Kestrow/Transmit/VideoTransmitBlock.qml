import QtQuick 2.15

// The earlier card of a video relay: no switch; the quality bar offers a
// fixed list of qualities and reports the one chosen.
TransmitBlock {
    id: root

    property var videoQualityNames: [qsTr("高清"), qsTr("标清"), qsTr("清晰"), qsTr("关闭")]
    // The entry shown; the last one ("关闭") until another is chosen.
    property int videoQualityIndex: videoQualityNames.length - 1
    readonly property alias __qualityBar: qualityBar

    signal videoQualityChanged(int index, string text)

    transmitData: ({title: "Falcon 01", online: true, enable: false, transmit: false,
                    protocol: "UDP-RTP", ip: "192.168.1.20", port: 5600, note: "Camera 1"})
    height: 156
    switchVisible: false
    _bottomPadding: qualityBar.height

    VideoQualityBar {
        id: qualityBar
        anchors.bottom: parent.bottom
        width: parent.width
        names: root.videoQualityNames
        text: root.videoQualityIndex >= 0 && root.videoQualityIndex < root.videoQualityNames.length
              ? root.videoQualityNames[root.videoQualityIndex] : ""
        onSelected: {
            root.videoQualityIndex = index
            root.videoQualityChanged(index, root.videoQualityNames[index])
        }
    }
}
