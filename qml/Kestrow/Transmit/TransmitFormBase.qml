import QtQuick 2.15
import View.Controller 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/Kestrow/Controls/Lists.js" as Lists

// What the relay editor expects of a form: the protocol list it shows, the
// devices it offers, the three ways out (created, save, cancel) and the
// calls that open it for a new or an existing relay. The derived documents
// supply __reset, __openForCreate and __openForEdit.
Item {
    id: root

    property var protocolModel
    property string protocolTextRole: "text"
    property string protocolValueRole: "value"
    property int protocolIndex: -1
    property var devicesModel: DeviceController ? DeviceController.onlineObservableDevices : []
    // Where the form's buttons begin (its own y): the editor's messages
    // about the form are shown just above them, clear of the fields.
    property real buttonsTop: height

    signal save(RemoverConfiguration configuration, RemoverConfiguration tmpConfiguration)
    signal created(RemoverConfiguration configuration)
    signal cancel(RemoverConfiguration configuration)
    signal help()
    signal error(string msg)

    function setProtocolByValue(value) {
        var index = -1
        for (var i = 0; i < Lists.count(protocolModel); ++i) {
            var entry = Lists.at(protocolModel, i)
            if (entry && entry[protocolValueRole] === value) {
                index = i
                break
            }
        }
        if (protocolIndex !== index)
            protocolIndex = index
    }

    function reset() { __reset() }
    function openForCreate(configuration) { __openForCreate(configuration) }
    function openForEdit(configuration) { __openForEdit(configuration) }
}
