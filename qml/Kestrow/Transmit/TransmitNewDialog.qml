import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import PX.Managers 1.0

// The earlier dialog for adding a relay: protocol, address, port, device
// and description, with "取消", "确定" and "获取帮助？". "确定" emits
// submit(); value() gives what was typed ({protocol, ip, port, deviceCid,
// note}) and openWithValue() fills it in. Given a `transmitType` of the
// earlier relay store (data or video), "确定" adds the row there and the
// store's refusals of that type show as toasts.
KWDialog {
    id: root

    property string dialogTitle: ""
    // The protocols offered, as texts.
    property var protocolModel: []
    property alias devicesModel: form.devicesModel
    property bool isEdit: false
    // A type of the earlier relay store, or -1 for none.
    property int transmitType: -1
    // Where "获取帮助？" leads.
    property string helpUrl: "https://help.kestrow.example/transmission/relays"
    readonly property alias form: form
    readonly property alias toast: snakebar
    // The earlier relay store, when the program has made one (it does not).
    readonly property var __store: transmitType >= 0 && typeof RemoverManager.addRemover === "function"
                                   ? RemoverManager : null

    signal submit()

    contentWidth: 340
    contentHeight: 412
    shadowXOffset: 3
    shadowYOffset: 3
    title: ""

    function value() {
        var index = form.valueByName("protocol")
        var protocols = protocolModel || []
        var port = form.valueByName("port")
        return {
            protocol: index >= 0 && index < protocols.length ? String(protocols[index]) : "",
            ip: form.valueByName("ip") || "",
            port: isNaN(port) ? 0 : port,
            deviceCid: form.valueByName("devices") || "",
            note: form.valueByName("desc") || ""
        }
    }

    // Fills the fields from `value` (members as value() gives them; a
    // missing one is left empty, the device list keeps its choice) and
    // shows the dialog.
    function openWithValue(value) {
        var v = value || {}
        var index = v.protocol !== undefined ? (protocolModel || []).indexOf(v.protocol) : 0
        form.protocolIndex = Math.max(0, index)
        form.setValueByName("protocol", form.protocolIndex)
        form.setValueByName("ip", v.ip || "")
        form.setValueByName("port", v.port)
        if (v.deviceCid !== undefined)
            form.setValueByName("devices", v.deviceCid)
        form.setValueByName("desc", v.note || "")
        show()
    }

    function showError(message) {
        if (!visible)
            return
        snakebar.tell(message)
    }

    onSubmit: {
        if (!__store)
            return
        var v = value()
        if (__store.addRemover(v.protocol, v.ip, v.port > 0 ? String(v.port) : "", v.note, v.deviceCid,
                                      transmitType, 0, 0))
            close()
    }

    contentSourceItem: Item {
        anchors.fill: parent

        // The fields and buttons of the relay forms; nothing is written to
        // a relay here (the form holds none).
        TransmitFormUDP {
            id: form
            objectName: "newForm"
            anchors.fill: parent
            titleBarHeight: root.titleBarHeight
            dialogTitle: root.dialogTitle
            isEdit: root.isEdit
            protocolModel: root.protocolModel
            protocolTextRole: ""
            acceptButtonText: DialogTexts.confirm
            rejectButtonText: DialogTexts.cancel

            function acceptButtonClicked() { root.submit() }
            function rejectButtonClicked() { root.close() }

            onProtocolModelChanged: initialize()
            onHelp: Qt.openUrlExternally(root.helpUrl)
            Component.onCompleted: {
                initialize()
                setup()
            }
        }

        Connections {
            target: root.__store
            ignoreUnknownSignals: true
            function onSameTransmitContent(index, type, message) {
                if (type === root.transmitType)
                    root.showError(message)
            }
            function onErrorIp(type, message) {
                if (type === root.transmitType)
                    root.showError(message)
            }
        }

        Snakebar {
            id: snakebar
            objectName: "snakebar"
            y: 120
            x: (parent.width - width) / 2
            z: 999
            maxWidth: 258
        }
    }
}
