import QtQuick 2.15
import PX.Controls 1.0

// The earlier dialog for adding a video relay to the earlier relay store.
TransmitNewDialog {
    dialogTitle: qsTr("添加视频传输")
    protocolModel: ["UDP-RTP"]
    transmitType: PXRemoverInfo.VideoTransmitType
}
