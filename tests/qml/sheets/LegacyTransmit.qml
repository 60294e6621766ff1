import QtQuick 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/Kestrow/Transmit"
import VELK.Kestrow.Remover 1.0
import Kestrow.Stage 1.0
import "qrc:/qml/theme"

// The earlier relay documents that no window loads: the cards over their
// sample record and over relays, the video card's quality list, the
// one-page forms, the bit-rate field with its tip, the earlier add dialogs
// (with a refusal), and the guide's tip above an item at the bottom.
Window {
    id: sheet

    property var shots: ["cards", "cards-menu", "quality-list", "forms", "bitrate", "guide-above",
                         "new-dialog", "udp-dialog-edit", "udp-dialog-error"]
    property var target: null
    property var made: []
    readonly property var devices: [{cid: "VKT0000000000000DEV1", remark: "Falcon 01"},
                                    {cid: "VKT0000000000000DEV2", remark: "Heron 02"}]

    width: 3 * 350 + 20
    height: 470
    color: Theme.grayLight

    function relay(kind, settings, description) {
        var r = LinkRemoverManager.createConfiguration(kind, LinkConfiguration.TypeUDP)
        r.deviceID = devices[0].cid
        r.description = description
        r.name = "Falcon 01"
        for (var key in settings)
            r.linkConfiguration[key] = settings[key]
        made.push(r)
        return r
    }

    // A one-page form opened for a new relay, with the address and port typed.
    function openForm(form, kind, linkType, ip, port) {
        var r = LinkRemoverManager.createConfiguration(kind, linkType)
        made.push(r)
        form.protocolModel = kind === RemoverConfiguration.TypeMavlink
                ? LinkRemoverManager.mavlinkSupportedTransmissionProtocol
                : LinkRemoverManager.videoSupportedTransmissionProtocol
        form.devicesModel = devices
        form.initialize()
        form.setProtocolByValue(linkType)
        form.openForCreate(r)
        form.setValueByName("ip", ip)
        form.setValueByName("port", port)
    }

    function enter(name) {
        var english = Stage.language === "en_US"
        var video = RemoverConfiguration.TypeVideo
        var mavlink = RemoverConfiguration.TypeMavlink
        if (name === "cards" || name === "cards-menu" || name === "quality-list") {
            cardRow.visible = true
            running.transmitData = {title: "Heron 02", online: true, enable: true, transmit: true,
                                    protocol: "UDP", ip: "10.0.0.9", port: 14551, note: "Mission Planner"}
            udpData.removerConfiguration = relay(mavlink, {remoteHost: "192.168.1.30", remotePort: 14552}, "QGC")
            udpVideo.removerConfiguration = relay(video, {remoteHost: "192.168.1.31", remotePort: 5601}, "UDP video")
            if (name === "cards-menu")
                sample.__openMenu(40, 30)
            else if (name === "quality-list")
                videoSample.__qualityBar.openMenu()
        } else if (name === "forms") {
            formRow.visible = true
            openForm(udpForm, mavlink, LinkConfiguration.TypeUDP, "192.168.1.20", 14550)
            openForm(rtmpForm, video, LinkConfiguration.TypeRTMP, "10.0.0.5", 1935)
            openForm(tcpVideoForm, video, LinkConfiguration.TypeTCPVideo, "127.0.0.1", 9000)
            udpForm.dialogTitle = english ? "Add data transfer" : "添加数据传输"
            rtmpForm.dialogTitle = english ? "Add video transfer" : "添加视频传输"
            tcpVideoForm.dialogTitle = english ? "Add video transfer" : "添加视频传输"
        } else if (name === "bitrate") {
            fieldColumn.visible = true
            bitrateLoader.item.input.text = "4096"
            bitrateLoader.item.input.forceActiveFocus()
        } else if (name === "guide-above") {
            cardRow.visible = true
            lowCard.visible = true
            guide.open()
        } else if (name === "new-dialog") {
            newDialog.devicesModel = devices
            newDialog.openWithValue({ip: "192.168.1.20", port: 14550, deviceCid: devices[1].cid, note: "QGroundControl"})
            target = newDialog
        } else if (name === "udp-dialog-edit" || name === "udp-dialog-error") {
            udpDialog.devicesModel = devices
            if (name === "udp-dialog-edit") {
                var stored = relay(video, {remoteHost: "192.168.1.40", remotePort: 5602}, "Camera 1")
                LinkRemoverManager.endCreateConfiguration(stored)
                udpDialog.openForEdit(stored)
            } else {
                udpDialog.openForCreate()
                udpDialog.form.setValueByName("ip", "192.168.1.41")
                udpDialog.form.acceptButtonClicked()
            }
            target = udpDialog
        }
    }

    Row {
        id: cardRow
        x: 10
        y: 10
        spacing: 20
        visible: false

        TransmitBlock { id: sample }
        DataTransmitBlock { id: running }
        VideoTransmitBlock { id: videoSample }
        UDPDataTransmitBlock { id: udpData }
        UDPVideoTransmitBlock { id: udpVideo }
    }

    // A card at the bottom of the window: the guide's tip goes above it.
    VideoTransmitBlock {
        id: lowCard
        x: sheet.width - width - 40
        y: sheet.height - height - 10
        visible: false
    }

    Guide {
        id: guide
        items: [{object: lowCard, text: CommonTexts.openAdminPanel}]
    }

    // The forms inside white cards as the dialog shows them (its title bar
    // 36 high above each).
    Row {
        id: formRow
        x: 10
        y: 10
        spacing: 10
        visible: false

        Rectangle {
            width: 340
            height: 412
            color: Theme.white
            UdpTransmitForm { id: udpForm; y: 36; width: 340; height: 376; titleBarHeight: 36 }
        }
        Rectangle {
            width: 340
            height: 412
            color: Theme.white
            RTMPTransmitForm { id: rtmpForm; y: 36; width: 340; height: 376; titleBarHeight: 36 }
        }
        Rectangle {
            width: 340
            height: 412
            color: Theme.white
            TransmitFormTcpVideo { id: tcpVideoForm; y: 36; width: 340; height: 376; titleBarHeight: 36 }
        }
    }

    Rectangle {
        id: fieldColumn
        x: 10
        y: 10
        width: 380
        height: 150
        color: Theme.white
        visible: false

        Column {
            y: 20
            width: parent.width
            spacing: 15

            // A field reads its distances from the loader that loads it.
            Loader {
                id: bitrateLoader
                property real toLeftDist: 20
                property real toRightDist: 20
                width: parent.width
                height: 32
                source: "qrc:/qml/Kestrow/Transmit/Controls/BitrateField.qml"
            }
        }
    }

    DataTransmitNewDialog { id: newDialog; x: 40; y: 40 }
    UDPVideoTransmitNewDialog { id: udpDialog; x: 40; y: 40 }

    Component.onDestruction: {
        for (var i = 0; i < made.length; ++i) {
            if (LinkRemoverManager.videoRemoverConfigurations.indexOf(made[i]) >= 0
                    || LinkRemoverManager.mavlinkRemoverConfigurations.indexOf(made[i]) >= 0)
                LinkRemoverManager.removeConfiguration(made[i])
            else
                LinkRemoverManager.cancelConfigurationEditing(made[i])
        }
    }
}
