import QtQuick 2.15
import QtQuick.Window 2.15
import Kestrow.Transmit 1.0
import VELK.Kestrow.Remover 1.0
import Kestrow.Stage 1.0
import "qrc:/qml/theme"

// The relay editor: every form when creating and when editing a stored
// relay (the longer forms also with the description in focus), an RTSP
// path typed with its leading "/",
// the GB28181 form's two pages, the protocol list, a field's
// explanation and the error toasts (a missing value, a relay store that
// cannot be written). The devices are two named ones, and in the last
// states also one nobody has named (listed and shown by its CID).
Item {
    id: sheet

    property var shots: ["create-udp-video", "create-udp-mavlink", "create-tcp-mavlink", "create-tcp-video",
                         "create-rtsp", "create-rtsp-path", "create-rtmp", "protocol-list", "rtsp-explanation", "empty-error",
                         "store-error",
                         "edit-udp", "edit-tcp-mavlink", "edit-tcp-video", "edit-tcp-video-description",
                         "edit-rtsp", "edit-rtsp-description", "edit-rtmp",
                         "edit-gb28181-page0", "edit-gb28181-page1", "device-list-unnamed", "device-unnamed-chosen"]
    property var target: dialog
    property bool ready: true
    property var stored: []
    readonly property var devices: [{cid: "VKT0000000000000DEV1", remark: "Falcon 01"},
                                    {cid: "VKT0000000000000DEV2", remark: "Heron 02"}]

    implicitWidth: 200
    implicitHeight: 100

    TransmitFormDialog {
        id: dialog
        x: 40
        y: 40
    }

    // A relay in the manager with the given link settings.
    function store(kind, linkType, settings, description) {
        var relay = LinkRemoverManager.createConfiguration(kind, linkType)
        relay.deviceID = devices[0].cid
        relay.description = description
        for (var key in settings)
            relay.linkConfiguration[key] = settings[key]
        LinkRemoverManager.endCreateConfiguration(relay)
        stored.push(relay)
        return relay
    }

    function prepare() {
        dialog.form.devicesModel = devices
    }

    function create(kind, linkType, title) {
        dialog.dialogTitle = title
        dialog.openForCreate(kind)
        if (linkType !== LinkConfiguration.TypeUDP) {
            var model = dialog.form.protocolModel
            for (var i = 0; i < model.length; ++i)
                if (model[i].value === linkType)
                    dialog.form.protocolIndex = i
        }
        prepare()
    }

    function edit(relay, title) {
        dialog.dialogTitle = title
        dialog.openForEdit(relay)
        prepare()
    }

    function enter(name) {
        var video = RemoverConfiguration.TypeVideo
        var mavlink = RemoverConfiguration.TypeMavlink
        // The titles the transmit panel gives its dialogs.
        var english = Stage.language === "en_US"
        var addVideo = english ? "Add video transfer" : "添加视频传输"
        var addData = english ? "Add data transfer" : "添加数据传输"
        var editTitle = english ? "Modify video transfer" : "修改视频传输"
        var editData = english ? "Modify data transfer" : "修改数据传输"
        if (name === "create-udp-video") {
            create(video, LinkConfiguration.TypeUDP, addVideo)
            dialog.form.setValueByName("ip", "192.168.1.20")
            dialog.form.setValueByName("port", 5600)
        } else if (name === "create-udp-mavlink") {
            create(mavlink, LinkConfiguration.TypeUDP, addData)
        } else if (name === "create-tcp-mavlink") {
            create(mavlink, LinkConfiguration.TypeTCP, addData)
            dialog.form.setValueByName("port", 5760)
        } else if (name === "create-tcp-video") {
            create(video, LinkConfiguration.TypeTCPVideo, addVideo)
        } else if (name === "create-rtsp") {
            create(video, LinkConfiguration.TypeRTSP, addVideo)
            dialog.form.setValueByName("port", 8554)
        } else if (name === "create-rtsp-path") {
            create(video, LinkConfiguration.TypeRTSP, addVideo)
            dialog.form.setValueByName("port", 8554)
            dialog.form.itemByName("path").input.text = "/live"
        } else if (name === "create-rtmp") {
            create(video, LinkConfiguration.TypeRTMP, addVideo)
            dialog.form.setValueByName("host", "live.example.org/app")
        } else if (name === "protocol-list") {
            create(video, LinkConfiguration.TypeUDP, addVideo)
            dialog.form.itemByName("protocol").fieldItem.popup.open()
        } else if (name === "rtsp-explanation") {
            create(video, LinkConfiguration.TypeRTSP, addVideo)
            dialog.form.whatIsThis(0, 1, "host")
        } else if (name === "empty-error") {
            create(video, LinkConfiguration.TypeRTMP, addVideo)
            dialog.form.acceptButtonClicked()
        } else if (name === "store-error") {
            create(mavlink, LinkConfiguration.TypeUDP, addData)
            dialog.form.setValueByName("ip", "192.168.1.20")
            dialog.form.setValueByName("port", 14550)
            LinkRemoverManager.setSettingsScopeID("U-SHEET")
            Stage.setRelayStoreWritable(false)
            dialog.form.acceptButtonClicked()
            Stage.setRelayStoreWritable(true)
            LinkRemoverManager.setSettingsScopeID("")
        } else if (name === "device-list-unnamed" || name === "device-unnamed-chosen") {
            create(video, LinkConfiguration.TypeUDP, addVideo)
            dialog.form.devicesModel = devices.concat([{cid: "T-DEMO-FREE-00000001", remark: ""}])
            var devicesField = dialog.form.itemByName("devices")
            if (name === "device-list-unnamed")
                devicesField.fieldItem.popup.open()
            else
                devicesField.setValue("T-DEMO-FREE-00000001")
        } else if (name === "edit-udp") {
            edit(store(video, LinkConfiguration.TypeUDP, {remoteHost: "192.168.1.20", remotePort: 5600}, "ground video"), editTitle)
        } else if (name === "edit-tcp-mavlink") {
            edit(store(mavlink, LinkConfiguration.TypeTCP, {remoteHost: "127.0.0.1", localPort: 5760}, "QGC"), editData)
        } else if (name === "edit-tcp-video" || name === "edit-tcp-video-description") {
            edit(store(video, LinkConfiguration.TypeTCPVideo, {remoteHost: "127.0.0.1", localPort: 9000, currentEncoderIndex: 1}, "MPEG-TS"), editTitle)
        } else if (name === "edit-rtsp" || name === "edit-rtsp-description") {
            edit(store(video, LinkConfiguration.TypeRTSP, {remoteHost: "127.0.0.1", localPort: 8554, path: "cam1"}, "RTSP camera"), editTitle)
        } else if (name === "edit-rtmp") {
            edit(store(video, LinkConfiguration.TypeRTMP, {host: "live.example.org/app", path: "stream-1"}, "live"), editTitle)
        } else if (name === "edit-gb28181-page0" || name === "edit-gb28181-page1") {
            edit(store(video, LinkConfiguration.TypeGB28181,
                       {remoteHost: "192.168.1.5", remotePort: 5060, username: "34020000001320000001",
                        channelID: "34020000001310000001", password: "12345678", serverID: "34020000002000000001",
                        deviceID: devices[0].cid}, "platform"), editTitle)
            if (name === "edit-gb28181-page1")
                dialog.form.currentPage = 1
        }
        // The description in focus.
        if (name === "edit-tcp-video-description" || name === "edit-rtsp-description")
            dialog.form.itemByName("desc").children[0].forceActiveFocus()
    }

    Component.onDestruction: {
        dialog.close()
        for (var i = 0; i < stored.length; ++i)
            LinkRemoverManager.removeConfiguration(stored[i])
    }
}
