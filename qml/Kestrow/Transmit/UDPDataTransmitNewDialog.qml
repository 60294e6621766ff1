import QtQuick 2.15
import VELK.Kestrow.Remover 1.0

// The earlier dialog for a MAVLink relay to a UDP peer.
UDPTransmitNewDialog {
    dialogTitle: qsTr("添加数据传输")
    removerType: RemoverConfiguration.TypeMavlink
}
