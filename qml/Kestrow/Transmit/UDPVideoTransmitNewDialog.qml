import QtQuick 2.15
import VELK.Kestrow.Remover 1.0

// The earlier dialog for a video relay to a UDP peer.
UDPTransmitNewDialog {
    dialogTitle: qsTr("视频数据传输")
    removerType: RemoverConfiguration.TypeVideo
}
