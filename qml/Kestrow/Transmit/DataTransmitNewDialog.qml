import QtQuick 2.15
import PX.Controls 1.0

// The earlier dialog for adding a MAVLink relay to the earlier relay store.
TransmitNewDialog {
    dialogTitle: qsTr("添加数据传输")
    protocolModel: ["UDP"]
    transmitType: PXRemoverInfo.DataTransmitType
}
