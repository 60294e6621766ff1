import QtQuick 2.15
import QtTest 1.2
import Kestrow.Stage 1.0
import Kestrow.Controls 1.0
import Kestrow.Transmit 1.0
import VELK.Kestrow.Remover 1.0

// The earlier relay documents that no window loads, and the guide and the
// scrollable confirmation of the controls: the module exports, each
// document made, the cards over their sample record and over a relay, the
// one-page forms' address and port checks, the bit-rate field, the earlier
// add dialogs against the real relay manager, and where the guide puts its
// tip.
TestCase {
    id: testCase
    name: "LegacyTransmit"
    when: windowShown
    visible: true
    width: 500
    height: 480

    readonly property bool english: Stage.language === "en_US"
    readonly property string emptyText: english ? "Parameter cannot be empty" : "参数不能为空"
    readonly property var devices: [{cid: "VKT0000000000000DEV1", remark: "Falcon"},
                                    {cid: "VKT0000000000000DEV2", remark: "Heron"}]
    readonly property int video: RemoverConfiguration.TypeVideo
    readonly property int mavlink: RemoverConfiguration.TypeMavlink
    readonly property string transmitUrl: "qrc:/qml/Kestrow/Transmit/"

    property var relays: []
    property var stored: []

    Component { id: spyComponent; SignalSpy {} }
    Component { id: itemComponent; Rectangle { width: 80; height: 30; color: "red" } }
    Component { id: guideComponent; Guide {} }

    function cleanup() {
        for (var i = 0; i < relays.length; ++i)
            LinkRemoverManager.cancelConfigurationEditing(relays[i])
        relays = []
        for (var j = 0; j < stored.length; ++j)
            LinkRemoverManager.removeConfiguration(stored[j])
        stored = []
    }

    function make(url, properties) {
        var component = Qt.createComponent(url)
        compare(component.status, Component.Ready, component.errorString())
        var object = createTemporaryObject(component, testCase, properties || {})
        verify(object !== null, url)
        return object
    }

    function relay(kind, linkType, settings) {
        var r = LinkRemoverManager.createConfiguration(kind, linkType)
        verify(r !== null)
        r.deviceID = devices[0].cid
        for (var key in settings)
            r.linkConfiguration[key] = settings[key]
        relays.push(r)
        return r
    }

    function store(r) {
        compare(LinkRemoverManager.endCreateConfiguration(r), LinkRemoverManager.ConfigStatusOK)
        relays.splice(relays.indexOf(r), 1)
        stored.push(r)
        return r
    }

    function cells(card) {
        return card.__cells.join("|")
    }

    function grid(values) {
        var labels = english ? ["Proto", "IP", "Port", "Desc"] : ["协议", "IP", "端口", "备注"]
        var out = []
        for (var i = 0; i < 4; ++i)
            out.push(labels[i], ":", values[i])
        return out.join("|")
    }

    function typeInto(input, text) {
        for (var i = 0; i < text.length; ++i)
            input.insert(input.length, text[i])
    }

    // The modules and the documents ----------------------------------------------------

    function test_modules() {
        var object = Qt.createQmlObject("import QtQuick 2.15; import Kestrow.Transmit 1.0; import Kestrow.Controls 1.0; "
                                        + "QtObject { property var names: [DataTransmitBlock, VideoTransmitBlock, TransmitBlock, "
                                        + "TransmitNewDialog, VideoTransmitNewDialog, DataTransmitNewDialog, TransmitFormDialog, "
                                        + "UDPDataTransmitBlock, UDPDataTransmitNewDialog, UDPVideoTransmitBlock, "
                                        + "UDPVideoTransmitNewDialog, Guide, ScrollableTextConfirmDialog] }", testCase, "modules")
        compare(object.names.length, 13)
        for (var i = 0; i < object.names.length; ++i)
            verify(object.names[i] !== undefined && object.names[i] !== null, "name " + i)
        object.destroy()
    }

    function test_document_data() {
        var names = ["TransmitBlock", "DataTransmitBlock", "VideoTransmitBlock", "UDPTransmitBlock",
                     "UDPDataTransmitBlock", "UDPVideoTransmitBlock", "TransmitNewDialog", "DataTransmitNewDialog",
                     "VideoTransmitNewDialog", "UDPTransmitNewDialog", "UDPDataTransmitNewDialog",
                     "UDPVideoTransmitNewDialog", "TransmitFormSimple", "UdpTransmitForm", "TcpTransmitForm",
                     "RtspTransmitForm", "RTMPTransmitForm", "TransmitFormTcpVideo", "VideoQualityBar",
                     "Controls/TextFieldTemplate", "Controls/BitrateField"]
        var rows = []
        for (var i = 0; i < names.length; ++i)
            rows.push({tag: names[i], url: transmitUrl + names[i] + ".qml"})
        rows.push({tag: "Guide", url: "qrc:/qml/Kestrow/Controls/Guide.qml"})
        rows.push({tag: "ScrollableTextConfirmDialog", url: "qrc:/qml/Kestrow/Controls/ScrollableTextConfirmDialog.qml"})
        return rows
    }

    function test_document(data) {
        make(data.url)
    }

    // The earlier cards over their sample record ------------------------------------------

    function test_sample_cards_data() {
        return [
            {tag: "data", name: "DataTransmitBlock", values: ["UDP", "192.168.1.20", "14550", "QGC"],
             size: [164, 130], switchShown: true},
            {tag: "video", name: "VideoTransmitBlock", values: ["UDP-RTP", "192.168.1.20", "5600", "Camera 1"],
             size: [164, 156], switchShown: false}
        ]
    }

    function test_sample_cards(data) {
        var card = make(transmitUrl + data.name + ".qml")
        waitForRendering(card)
        compare(cells(card), grid(data.values))
        compare(card.title, "Falcon 01")
        compare([card.width, card.height], data.size)
        compare(findChild(card, "startSwitch").visible, data.switchShown)
        compare(findChild(card, "onlineDot").color, "#52c41a")

        card.transmitData = {title: "Heron", online: false, enable: true, transmit: true, protocol: "UDP",
                             ip: "10.0.0.9", port: 9000, note: "n"}
        compare(cells(card), grid(["UDP", "10.0.0.9", "9000", "n"]))
        compare(card.title, "Heron")
        compare(findChild(card, "onlineDot").color, "#9e9e9e")
        compare(String(findChild(card, "transmitIcon").source), "qrc:/images/transmit/transmit_open.svg")

        var edit = createTemporaryObject(spyComponent, testCase, {target: card, signalName: "edit"})
        var remove = createTemporaryObject(spyComponent, testCase, {target: card, signalName: "remove"})
        var menu = findChild(card, "contextMenu")
        mouseClick(findChild(card, "menuArea"), 40, 30, Qt.RightButton)
        tryCompare(menu, "opened", true)
        compare(menu.textModel, english ? ["Edit", "Delete"] : ["编辑", "删除"])
        menu.selected(0, menu.textModel[0])
        compare(edit.count, 1)
        menu.selected(1, menu.textModel[1])
        compare(remove.count, 1, "deleting a sample is its owner's business")
    }

    function test_sample_switch_turns_the_record() {
        var card = make(transmitUrl + "TransmitBlock.qml")
        var sw = findChild(card, "startSwitch")
        compare(String(sw.source), "qrc:/images/transmit/switch_close.svg")
        mouseClick(sw)
        compare(card.transmitData.enable, true)
        compare(String(sw.source), "qrc:/images/transmit/switch_open.svg")
        compare(card.transmitData.ip, "192.168.1.20", "the rest of the record stays")
        mouseClick(sw)
        compare(card.transmitData.enable, false)
    }

    function test_sample_video_quality() {
        var card = make(transmitUrl + "VideoTransmitBlock.qml")
        var names = english ? ["HD", "SD", "Clear", "Close"] : ["高清", "标清", "清晰", "关闭"]
        compare(findChild(card, "qualityText").text, names[3])
        var spy = createTemporaryObject(spyComponent, testCase, {target: card, signalName: "videoQualityChanged"})
        mouseClick(findChild(card, "qualityBar"))
        var menu = findChild(card, "qualityMenu")
        tryCompare(menu, "opened", true)
        compare(menu.textModel, names)
        menu.selected(1, names[1])
        compare(spy.count, 1)
        compare([spy.signalArguments[0][0], spy.signalArguments[0][1]], [1, names[1]])
        compare(findChild(card, "qualityText").text, names[1])
        verify(!menu.visible)
    }

    // The earlier cards over a relay ------------------------------------------------------

    function test_relay_cards_data() {
        return [
            {tag: "data", name: "UDPDataTransmitBlock", kind: mavlink, height: 130},
            {tag: "video", name: "UDPVideoTransmitBlock", kind: video, height: 156}
        ]
    }

    function test_relay_cards(data) {
        var r = relay(data.kind, LinkConfiguration.TypeUDP, {remoteHost: "10.0.0.7", remotePort: 14560})
        r.description = "desc"
        store(r)
        var card = make(transmitUrl + data.name + ".qml", {removerConfiguration: r})
        compare(cells(card), grid(["UDP", "10.0.0.7", "14560", "desc"]))
        compare(card.linkConfiguration, r.linkConfiguration)
        compare(card.height, data.height)
        r.linkConfiguration.remotePort = 14561
        compare(card.port, "14561")
        if (data.kind === video)
            compare(findChild(card, "qualityMenu").textModel, r.supportedVideoQualityNames)

        var list = data.kind === video ? "videoRemoverConfigurations" : "mavlinkRemoverConfigurations"
        var before = LinkRemoverManager[list].length
        mouseClick(findChild(card, "menuArea"), 40, 30, Qt.RightButton)
        var menu = findChild(card, "contextMenu")
        tryCompare(menu, "opened", true)
        menu.selected(1, menu.textModel[1])
        compare(LinkRemoverManager[list].length, before - 1, "deleted through the relay manager")
        stored = []
    }

    // The one-page forms ------------------------------------------------------------------

    function openForm(name, kind, linkType, deviceList) {
        var r = relay(kind, linkType, {})
        r.deviceID = ""
        var form = make(transmitUrl + name + ".qml", {width: 340, height: 376, y: 36, titleBarHeight: 36})
        form.protocolModel = kind === mavlink ? LinkRemoverManager.mavlinkSupportedTransmissionProtocol
                                              : LinkRemoverManager.videoSupportedTransmissionProtocol
        form.devicesModel = deviceList === undefined ? devices : deviceList
        form.initialize()
        form.setProtocolByValue(linkType)
        form.openForCreate(r)
        waitForRendering(form)
        return form
    }

    function accept(form) {
        var created = createTemporaryObject(spyComponent, testCase, {target: form, signalName: "created"})
        var error = createTemporaryObject(spyComponent, testCase, {target: form, signalName: "error"})
        findChild(form, "acceptButton").clicked()
        if (created.count === 1)
            return "created"
        compare(error.count, 1)
        return error.signalArguments[0][0]
    }

    function test_simple_forms_data() {
        var rows = []
        var forms = [
            {name: "UdpTransmitForm", kind: mavlink, link: LinkConfiguration.TypeUDP, port: "remotePort", other: "localPort"},
            {name: "TcpTransmitForm", kind: mavlink, link: LinkConfiguration.TypeTCP, port: "localPort", other: "remotePort"},
            {name: "RtspTransmitForm", kind: video, link: LinkConfiguration.TypeRTSP, port: "localPort", other: "remotePort"},
            {name: "RTMPTransmitForm", kind: video, link: LinkConfiguration.TypeRTMP, port: "remotePort", other: "localPort"},
            {name: "TransmitFormTcpVideo", kind: video, link: LinkConfiguration.TypeTCPVideo, port: "localPort", other: "remotePort"}
        ]
        for (var i = 0; i < forms.length; ++i) {
            var f = forms[i]
            rows.push({tag: f.name + " complete", form: f, ip: "10.1.2.3", port: "5600", expect: "created"})
            rows.push({tag: f.name + " no host", form: f, ip: "", port: "5600", expect: "empty"})
            rows.push({tag: f.name + " half a host", form: f, ip: "10.1", port: "5600", expect: "empty"})
            rows.push({tag: f.name + " no port", form: f, ip: "10.1.2.3", port: "", expect: "empty"})
            rows.push({tag: f.name + " no device", form: f, ip: "10.1.2.3", port: "5600", devices: [], expect: "empty"})
        }
        return rows
    }

    function test_simple_forms(data) {
        var form = openForm(data.form.name, data.form.kind, data.form.link, data.devices)
        var link = form.linkConfiguration
        var otherBefore = link[data.form.other]
        // Servers start on a default or the loopback address; every row
        // types its own.
        form.setValueByName("ip", "")
        link.remoteHost = ""
        var ip = findChild(form.itemByName("ip"), "ipInput")
        if (data.ip !== "") {
            var parts = data.ip.split(".")
            for (var i = 0; i < parts.length; ++i)
                ip.__input(i).text = parts[i]
        }
        typeInto(findChild(form.itemByName("port"), "portInput"), data.port)
        var outcome = accept(form)
        compare(outcome, data.expect === "created" ? "created" : emptyText)
        if (data.expect === "created") {
            compare(link.remoteHost, data.ip)
            compare(link[data.form.port], Number(data.port), "the port goes to " + data.form.port)
            compare(link[data.form.other], otherBefore, data.form.other + " stays")
            compare(form.removerConfiguration.deviceID, devices[0].cid)
        }
    }

    function test_tcp_video_form_has_the_encoders() {
        var form = openForm("TransmitFormTcpVideo", video, LinkConfiguration.TypeTCPVideo)
        var codec = form.itemByName("codec")
        verify(codec !== null)
        compare(codec.label.text, english ? "Code" : "编码")
        compare(findChild(codec, "codecCombo").model, form.linkConfiguration.supportedEncoderList)
        verify(form.linkConfiguration.supportedEncoderList.length > 0)
    }

    // The text and bit-rate fields --------------------------------------------------------

    function test_bitrate_typing_data() {
        return [
            {tag: "in range", typed: "5000", text: "5000", value: 5000, tip: "≈0.61MB/s"},
            {tag: "lowest", typed: "100", text: "100", value: 100, tip: "≈0.012MB/s"},
            {tag: "highest", typed: "9999", text: "9999", value: 9999, tip: "≈1.2MB/s"},
            {tag: "below the range", typed: "99", text: "99", value: NaN, tip: "≈0.012MB/s"},
            {tag: "a fifth digit", typed: "99999", text: "9999", value: 9999, tip: "≈1.2MB/s"},
            {tag: "leading zero", typed: "0100", text: "100", value: 100, tip: "≈0.012MB/s"},
            {tag: "letters", typed: "12ab", text: "12", value: NaN, tip: "≈0.0015MB/s"},
            {tag: "nothing", typed: "", text: "", value: NaN, tip: ""}
        ]
    }

    function test_bitrate_typing(data) {
        var field = make(transmitUrl + "Controls/BitrateField.qml", {width: 340, height: 32})
        var input = findChild(field, "textInput")
        input.forceActiveFocus()
        typeInto(input, data.typed)
        compare(input.text, data.text)
        if (isNaN(data.value))
            verify(isNaN(field.value()), "value " + field.value())
        else
            compare(field.value(), data.value)
        compare(field.tipsSection, data.tip)
        var tips = findChild(field, "inputTips")
        compare(tips.visible, data.tip !== "")
        if (data.tip !== "") {
            compare(tips.text, data.tip)
            compare(tips.y, field.height + field.tipsSeparation, "under the input")
        }
    }

    function test_bitrate_field_look() {
        var field = make(transmitUrl + "Controls/BitrateField.qml", {width: 340, height: 32})
        var input = findChild(field, "textInput")
        compare(input.placeholderText, "100-9999")
        compare(field.label.text, english ? "Bitrate" : "码率")
        var unit = findChild(field, "bitrateUnit")
        compare(unit.text, "Kbps")
        compare(unit.font.pixelSize, 12)
        var right = unit.mapToItem(input, unit.width, 0).x
        verify(right <= input.width - input.height, "left of the clear button")
        verify(right > input.width - input.height - 8, "against the clear button")
        verify(input.rightPadding >= input.width - unit.mapToItem(input, 0, 0).x, "text stops before the unit")
        // The tip shows only while the input has the focus.
        input.forceActiveFocus()
        typeInto(input, "800")
        verify(findChild(field, "inputTips").visible)
        testCase.forceActiveFocus()
        verify(!findChild(field, "inputTips").visible)
    }

    function test_text_field_template() {
        var field = make(transmitUrl + "Controls/TextFieldTemplate.qml", {width: 340, height: 32, placeholderText: "name"})
        var spy = createTemporaryObject(spyComponent, testCase, {target: field, signalName: "valueChanged"})
        var input = findChild(field, "textInput")
        typeInto(input, "ab")
        compare(field.value(), "ab")
        compare(spy.count, 2)
        compare(spy.signalArguments[1][0], "ab")
        input.forceActiveFocus()
        field.tipsSection = "tip"
        verify(!findChild(field, "inputTips").visible, "tips are off unless enabled")
        field.inputTipsEnabled = true
        verify(findChild(field, "inputTips").visible)
        field.clear()
        compare(field.value(), "")
        verify(!findChild(field, "inputTips").visible)
    }

    // The earlier add dialogs -------------------------------------------------------------

    function dialogOf(name) {
        var dialog = make(transmitUrl + name + ".qml")
        dialog.devicesModel = devices
        return dialog
    }

    function fill(dialog, ip, port) {
        var form = dialog.form
        form.setValueByName("ip", ip)
        form.setValueByName("port", port)
    }

    function test_new_dialog_values() {
        var dialog = dialogOf("TransmitNewDialog")
        dialog.protocolModel = ["UDP", "TCP"]
        dialog.dialogTitle = "Title"
        var submit = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "submit"})
        dialog.openWithValue({protocol: "TCP", ip: "10.0.0.5", port: 1234, deviceCid: devices[1].cid, note: "n"})
        tryVerify(function() { return dialog.visible })
        compare(findChild(dialog.form, "formTitle").text, "Title")
        compare(dialog.value(), {protocol: "TCP", ip: "10.0.0.5", port: 1234, deviceCid: devices[1].cid, note: "n"})
        compare(findChild(dialog.form, "acceptButton").text, english ? "Confirm" : "确定")
        compare(findChild(dialog.form, "rejectButton").text, english ? "Cancel" : "取消")
        findChild(dialog.form, "acceptButton").clicked()
        compare(submit.count, 1)
        verify(dialog.visible, "the owner decides")
        dialog.openWithValue({})
        compare(dialog.value(), {protocol: "UDP", ip: "", port: 0, deviceCid: devices[1].cid, note: ""})
        findChild(dialog.form, "rejectButton").clicked()
        tryVerify(function() { return !dialog.visible })
    }

    function test_store_dialogs_data() {
        return [
            {tag: "data", name: "DataTransmitNewDialog", title: english ? "Add data transfer" : "添加数据传输", protocols: ["UDP"]},
            {tag: "video", name: "VideoTransmitNewDialog", title: english ? "Add video transfer" : "添加视频传输", protocols: ["UDP-RTP"]}
        ]
    }

    // The earlier relay store is never made: "确定" adds nothing and the
    // dialog stays open.
    function test_store_dialogs(data) {
        var dialog = dialogOf(data.name)
        compare(dialog.dialogTitle, data.title)
        compare(dialog.protocolModel, data.protocols)
        dialog.openWithValue({ip: "10.0.0.5", port: 1234})
        tryVerify(function() { return dialog.visible })
        compare(dialog.value().protocol, data.protocols[0])
        findChild(dialog.form, "acceptButton").clicked()
        verify(dialog.visible)
        dialog.close()
    }

    function test_udp_dialog_creates_data() {
        return [
            {tag: "data", name: "UDPDataTransmitNewDialog", kind: mavlink, list: "mavlinkRemoverConfigurations",
             title: english ? "Add data transfer" : "添加数据传输"},
            {tag: "video", name: "UDPVideoTransmitNewDialog", kind: video, list: "videoRemoverConfigurations",
             title: english ? "Video data transfer" : "视频数据传输"}
        ]
    }

    function test_udp_dialog_creates(data) {
        var dialog = dialogOf(data.name)
        compare(dialog.dialogTitle, data.title)
        var before = LinkRemoverManager[data.list].length
        dialog.openForCreate()
        tryVerify(function() { return dialog.visible })
        var held = dialog.removerConfiguration
        verify(held !== null)
        compare(held.removerType, data.kind)
        compare(held.linkType, LinkConfiguration.TypeUDP)

        fill(dialog, "10.9.8.7", "")
        findChild(dialog.form, "acceptButton").clicked()
        compare(dialog.toast.text, emptyText)
        verify(dialog.visible)
        compare(LinkRemoverManager[data.list].length, before)

        fill(dialog, "10.9.8.7", 6001)
        dialog.form.setValueByName("desc", "note")
        findChild(dialog.form, "acceptButton").clicked()
        tryVerify(function() { return !dialog.visible })
        compare(LinkRemoverManager[data.list].length, before + 1)
        compare(dialog.removerConfiguration, null)
        stored.push(held)
        compare(held.linkConfiguration.remoteHost, "10.9.8.7")
        compare(held.linkConfiguration.remotePort, 6001)
        compare(held.description, "note")
        compare(LinkRemoverManager[data.list].indexOf(held) >= 0, true)

        // The same relay again: the manager refuses it with its text.
        dialog.openForCreate()
        fill(dialog, "10.9.8.7", 6001)
        dialog.form.setValueByName("desc", "note")
        findChild(dialog.form, "acceptButton").clicked()
        // Told below what the toast may still tell of the first try.
        compare(dialog.toast.text.split("\n").pop(),
                LinkRemoverManager.configurationOperationStatusToString(LinkRemoverManager.ConfigStatusAlreadyExists))
        verify(dialog.visible)
        dialog.close()
        tryVerify(function() { return !dialog.visible })
        compare(dialog.removerConfiguration, null, "closing drops the unsaved relay")
        compare(LinkRemoverManager[data.list].length, before + 1)
    }

    function test_udp_dialog_edits() {
        var r = store(relay(mavlink, LinkConfiguration.TypeUDP, {remoteHost: "10.0.0.1", remotePort: 7001}))
        r.description = "first"
        var dialog = dialogOf("UDPDataTransmitNewDialog")
        dialog.openForEdit(r)
        tryVerify(function() { return dialog.visible })
        verify(dialog.removerConfiguration !== r, "a clone")
        compare(dialog.value(), {protocol: "UDP", ip: "10.0.0.1", port: 7001, deviceCid: devices[0].cid, note: "first"})
        verify(!findChild(dialog.form, "protocolCombo").enabled, "the protocol is fixed while editing")

        dialog.form.setValueByName("port", 7002)
        dialog.close()
        tryVerify(function() { return !dialog.visible })
        compare(r.linkConfiguration.remotePort, 7001, "closing keeps the stored relay")

        dialog.openForEdit(r)
        dialog.form.setValueByName("port", 7003)
        dialog.form.setValueByName("desc", "second")
        findChild(dialog.form, "acceptButton").clicked()
        tryVerify(function() { return !dialog.visible })
        compare(r.linkConfiguration.remotePort, 7003)
        compare(r.description, "second")
    }

    // The guide and the scrollable confirmation -------------------------------------------

    function test_guide_places_its_tip() {
        var top = createTemporaryObject(itemComponent, testCase, {x: 20, y: 20})
        var bottom = createTemporaryObject(itemComponent, testCase, {x: 300, y: testCase.height - 40})
        var guide = createTemporaryObject(guideComponent, testCase)
        guide.addItem({object: top, text: "First step"})
        guide.addItem({object: bottom, text: "Second step, at the bottom"})
        verify(!guide.visible)
        guide.open()
        verify(guide.visible)
        var tip = findChild(guide, "guideTip")
        var spot = findChild(guide, "guideSpot")
        waitForRendering(guide)
        compare(spot.sourceItem, top)
        compare(tip.y, 20 + 30 + guide.textYOffset, "below the item when there is room")
        verify(tip.width <= guide.textMaxWidth)

        mouseClick(guide, 5, 5)
        compare(spot.sourceItem, bottom)
        compare(tip.y, testCase.height - 40 - guide.textYOffset - tip.height, "above the item at the bottom")
        compare(tip.x + tip.width <= guide.width, true, "inside the window")

        mouseClick(guide, 5, 5)
        verify(!guide.visible, "the last click ends the guide")
    }

    function test_scrollable_text_confirm() {
        var dialog = make("qrc:/qml/Kestrow/Controls/ScrollableTextConfirmDialog.qml",
                          {width: 300, height: 240, content: "line\n".repeat(40), acceptButtonText: "OK"})
        var spy = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "accept"})
        dialog.open()
        tryCompare(dialog, "opened", true)
        // The accept button sits centred 16 above the bottom.
        mouseClick(dialog.contentItem, 150, 240 - 16 - 10)
        compare(spy.count, 1)
        dialog.close()
    }
}
