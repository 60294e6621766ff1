import QtQuick 2.15
import QtTest 1.2
import Kestrow.Stage 1.0
import Kestrow.Transmit 1.0
import VELK.Kestrow.Remover 1.0

// The relay forms against the real relay manager: what each form refuses
// (with the error text in the runner's language) and what it hands to the
// relay it creates; the port field's validator as typed; the GB28181 form;
// and the editor dialog's create, protocol change, edit and duplicate
// flows. The device list is given to the forms here (two devices), so no
// sign-in is needed.
TestCase {
    id: testCase
    name: "TransmitForms"
    when: windowShown
    visible: true
    width: 400
    height: 480

    readonly property bool english: Stage.language === "en_US"
    readonly property string emptyText: english ? "Parameter cannot be empty" : "参数不能为空"
    readonly property string invalidText: english ? "Invalid argument" : "无效参数"
    readonly property var devices: [{cid: "VKT0000000000000DEV1", remark: "Falcon"},
                                    {cid: "VKT0000000000000DEV2", remark: "Heron"}]
    readonly property int video: RemoverConfiguration.TypeVideo
    readonly property int mavlink: RemoverConfiguration.TypeMavlink

    property var created: []

    Component { id: spyComponent; SignalSpy {} }
    Component { id: dialogComponent; TransmitFormDialog { dialogTitle: "添加视频传输" } }

    function cleanup() {
        for (var i = 0; i < created.length; ++i)
            LinkRemoverManager.removeConfiguration(created[i])
        created = []
    }

    // A form of the relay's link type opened for creating, inside the test
    // window, as the dialog opens it.
    function openForm(kind, linkType, deviceList) {
        var relay = LinkRemoverManager.createConfiguration(kind, linkType)
        verify(relay !== null, "relay of kind " + kind + ", link type " + linkType)
        var component = Qt.createComponent(relay.createSettingsURL())
        compare(component.status, Component.Ready, component.errorString())
        var form = createTemporaryObject(component, testCase, {width: 340, height: 376, y: 36, titleBarHeight: 36})
        form.protocolModel = kind === mavlink ? LinkRemoverManager.mavlinkSupportedTransmissionProtocol
                                              : LinkRemoverManager.videoSupportedTransmissionProtocol
        form.devicesModel = deviceList === undefined ? devices : deviceList
        if (typeof form.initialize === "function")
            form.initialize()
        form.setProtocolByValue(linkType)
        form.openForCreate(relay)
        waitForRendering(form)
        return form
    }

    // The longer forms held at the dialog's usual height (the most a small
    // screen leaves it) scroll: the wheel over the fields brings the
    // description field into view, and so does the Tab key that moves into
    // it.
    function test_long_forms_scroll_to_the_description_data() {
        return [
            {tag: "RTSP", link: LinkConfiguration.TypeRTSP},
            {tag: "TCP video", link: LinkConfiguration.TypeTCPVideo}
        ]
    }

    function test_long_forms_scroll_to_the_description(data) {
        var form = openForm(video, data.link)
        var pages = findChild(form, "pages")
        var desc = findChild(form, "descInput")
        function inView() {
            var top = desc.mapToItem(pages, 0, 0).y
            return top >= 0 && top + desc.height <= pages.height
        }
        verify(!inView(), "the description starts below the fold")
        // Over the fields in the middle of the page (the IP and port fields).
        mouseWheel(pages, pages.width / 2, pages.height / 2, 0, -120 * 5)
        tryVerify(inView, 2000, "the wheel scrolls the description into view")
        mouseWheel(pages, pages.width / 2, pages.height / 2, 0, 120 * 5)
        tryVerify(function() { return !inView() }, 2000, "and back")

        findChild(form, "deviceCombo").forceActiveFocus()
        keyClick(Qt.Key_Tab)
        tryVerify(function() { return desc.activeFocus }, 2000, "Tab moves to the description")
        tryVerify(inView, 2000, "the description in focus is shown")
    }

    // Presses Save (or Create on the GB28181 form's second page) and says
    // what came of it: "created", or the error text.
    function accept(form) {
        var createdSpy = createTemporaryObject(spyComponent, testCase, {target: form, signalName: "created"})
        var errorSpy = createTemporaryObject(spyComponent, testCase, {target: form, signalName: "error"})
        var button = findChild(form, "acceptButton") || findChild(form, "createButton")
        verify(button !== null)
        button.clicked()
        if (createdSpy.count === 1) {
            var relay = createdSpy.signalArguments[0][0]
            compare(LinkRemoverManager.endCreateConfiguration(relay), LinkRemoverManager.ConfigStatusOK)
            created.push(relay)
            return "created"
        }
        compare(errorSpy.count, 1)
        return errorSpy.signalArguments[0][0]
    }

    // Types text one character at a time, as the keyboard does: the
    // validator refuses a character that cannot lead to a valid value.
    function typeInto(input, text) {
        for (var i = 0; i < text.length; ++i)
            input.insert(input.length, text[i])
    }

    function bytes(value) {
        if (value instanceof ArrayBuffer) {
            var b = new Uint8Array(value)
            var s = ""
            for (var i = 0; i < b.length; ++i)
                s += String.fromCharCode(b[i])
            return s
        }
        return String(value)
    }

    // What each form refuses, and what a complete form hands on ----------------

    function test_validation_data() {
        return [
            {tag: "UDP video complete", kind: video, link: LinkConfiguration.TypeUDP,
             values: {ip: "10.1.2.3", port: 5600}, expect: "created",
             check: {remoteHost: "10.1.2.3", remotePort: 5600}},
            {tag: "UDP video half address", kind: video, link: LinkConfiguration.TypeUDP,
             values: {port: 5600}, half: "ip", expect: "empty"},
            {tag: "UDP video no port", kind: video, link: LinkConfiguration.TypeUDP,
             values: {ip: "10.1.2.3"}, expect: "empty"},
            {tag: "UDP video port cleared", kind: video, link: LinkConfiguration.TypeUDP,
             values: {ip: "10.1.2.3", port: 5600}, clear: "port", expect: "empty"},
            {tag: "UDP video no device online", kind: video, link: LinkConfiguration.TypeUDP,
             values: {ip: "10.1.2.3", port: 5600}, devices: [], expect: "empty"},
            {tag: "UDP MAVLink complete", kind: mavlink, link: LinkConfiguration.TypeUDP,
             values: {ip: "192.168.1.20", port: 14550}, expect: "created",
             check: {remoteHost: "192.168.1.20", remotePort: 14550}},
            {tag: "TCP MAVLink listens on loopback by default", kind: mavlink, link: LinkConfiguration.TypeTCP,
             values: {port: 5760}, expect: "created", check: {remoteHost: "127.0.0.1", localPort: 5760}},
            {tag: "TCP MAVLink another address", kind: mavlink, link: LinkConfiguration.TypeTCP,
             values: {ip: "0.0.0.0", port: 5761}, expect: "created", check: {remoteHost: "0.0.0.0", localPort: 5761}},
            {tag: "TCP MAVLink no port", kind: mavlink, link: LinkConfiguration.TypeTCP,
             values: {}, expect: "empty"},
            {tag: "TCP MAVLink address cleared", kind: mavlink, link: LinkConfiguration.TypeTCP,
             values: {port: 5762}, clear: "ip", expect: "empty"},
            {tag: "TCP video with its encoder", kind: video, link: LinkConfiguration.TypeTCPVideo,
             values: {port: 8554, codec: 1}, expect: "created",
             check: {remoteHost: "127.0.0.1", localPort: 8554, currentEncoderIndex: 1}},
            {tag: "RTSP keeps the default path", kind: video, link: LinkConfiguration.TypeRTSP,
             values: {port: 8555}, expect: "created", check: {remoteHost: "127.0.0.1", localPort: 8555, path: "/live"}},
            {tag: "RTSP own path", kind: video, link: LinkConfiguration.TypeRTSP,
             values: {port: 8556, path: "cam1"}, expect: "created", check: {path: "cam1"}},
            {tag: "RTSP path cleared", kind: video, link: LinkConfiguration.TypeRTSP,
             values: {port: 8557, path: "cam1"}, clear: "path", expect: "empty"},
            {tag: "RTSP no port", kind: video, link: LinkConfiguration.TypeRTSP,
             values: {}, expect: "empty"},
            {tag: "RTMP complete", kind: video, link: LinkConfiguration.TypeRTMP,
             values: {host: "127.0.0.1:1935/live", path: "stream"}, expect: "created",
             check: {host: "127.0.0.1:1935/live", path: "stream", remoteHost: "127.0.0.1", remotePort: 1935}},
            {tag: "RTMP no server", kind: video, link: LinkConfiguration.TypeRTMP,
             values: {path: "stream"}, expect: "empty"},
            {tag: "RTMP path cleared", kind: video, link: LinkConfiguration.TypeRTMP,
             values: {host: "127.0.0.1/live", path: "stream"}, clear: "path", expect: "empty"},
            {tag: "RTMP server with a space", kind: video, link: LinkConfiguration.TypeRTMP,
             values: {host: "media server/live", path: "stream"}, expect: "invalid"},
            {tag: "RTMP port out of range", kind: video, link: LinkConfiguration.TypeRTMP,
             values: {host: "127.0.0.1:70000/live", path: "stream"}, expect: "invalid"}
        ]
    }

    function test_validation(data) {
        var form = openForm(data.kind, data.link, data.devices)
        for (var name in data.values)
            form.setValueByName(name, data.values[name])
        if (data.half) {
            var ip = findChild(form.itemByName(data.half), "ipInput")
            ip.__input(0).text = "10"
            compare(form.valueByName(data.half), "", "a half-typed address is no address")
        }
        if (data.clear)
            form.itemByName(data.clear).clear()
        var relay = form.removerConfiguration
        var outcome = accept(form)
        var expected = data.expect === "created" ? "created" : (data.expect === "empty" ? emptyText : invalidText)
        compare(outcome, expected)
        if (outcome !== "created") {
            LinkRemoverManager.cancelConfigurationEditing(relay)
            return
        }
        compare(bytes(relay.deviceID), devices[0].cid, "the first device listed is taken")
        for (var key in data.check)
            compare(bytes(relay.linkConfiguration[key]), String(data.check[key]), key)
    }

    // The port field as typed -----------------------------------------------------

    function test_port_typing_data() {
        return [
            {tag: "0", typed: "0", text: ""},
            {tag: "65536", typed: "65536", text: "6553"},
            {tag: "080", typed: "080", text: "80"},
            {tag: "99999", typed: "99999", text: "9999"},
            {tag: "1", typed: "1", text: "1"},
            {tag: "65535", typed: "65535", text: "65535"}
        ]
    }

    function test_port_typing(data) {
        var form = openForm(video, LinkConfiguration.TypeUDP)
        var input = findChild(form.itemByName("port"), "portInput")
        typeInto(input, data.typed)
        compare(input.text, data.text)
        var port = form.removerConfiguration.linkConfiguration.remotePort
        compare(port, data.text === "" ? 0 : Number(data.text))
        LinkRemoverManager.cancelConfigurationEditing(form.removerConfiguration)
    }

    function test_rtmp_prefix_removed() {
        var form = openForm(video, LinkConfiguration.TypeRTMP)
        var input = findChild(form.itemByName("host"), "labeledInput")
        input.insert(0, "rtmp://media.example.org/app")
        compare(input.text, "media.example.org/app")
        compare(bytes(form.linkConfiguration.host), "media.example.org/app")
        LinkRemoverManager.cancelConfigurationEditing(form.removerConfiguration)
    }

    function test_rtsp_explanation() {
        var form = openForm(video, LinkConfiguration.TypeRTSP)
        var open = createTemporaryObject(spyComponent, testCase, {target: form, signalName: "openExplain"})
        var close = createTemporaryObject(spyComponent, testCase, {target: form, signalName: "closeExplain"})
        verify(form.itemByName("host").explainerEnabled)
        verify(!form.itemByName("port").explainerEnabled, "only explained fields show a \"?\"")
        var mark = findChild(form.itemByName("host"), "helpMark")
        mouseMove(testCase, 1, 1)
        mouseMove(mark, 4, 4)
        tryCompare(open, "count", 1)
        compare(open.signalArguments[0][1], english
                ? "The ip of RTSP is the address of the connection, which is used in conjunction with the URL of the port for client connection. It can be 127.0.0.1 (only for this machine), 0.0.0.0 (local/external), and the local IP address. Note: If you use 0.0.0.0, external access needs to use the corresponding ip address of the machine to access."
                : "RTSP的ip为连接的地址，配合端口用于客户端连接的URL使用，可为127.0.0.1(仅限本机)、0.0.0.0（本机/外部）、本机IP地址。注：若使用0.0.0.0，外部访问需要使用本机对应的ip地址访问。")
        mouseMove(form, 1, 1)
        tryCompare(close, "count", 1)
        LinkRemoverManager.cancelConfigurationEditing(form.removerConfiguration)
    }

    // The GB28181 form --------------------------------------------------------------

    function test_gb28181_data() {
        var full = {ip: "127.0.0.1", port: "5060", username: "34020000001320000001", channel: "34020000001310000001",
                    password: "12345678", server: "34020000002000000001"}
        function without(key) {
            var copy = {}
            for (var k in full)
                if (k !== key)
                    copy[k] = full[k]
            return copy
        }
        return [
            {tag: "complete", values: full, expect: "created"},
            {tag: "no password", values: without("password"), expect: "empty"},
            {tag: "no server ID", values: without("server"), expect: "empty"},
            {tag: "no port", values: without("port"), expect: "empty"},
            {tag: "no address", values: without("ip"), expect: "empty"},
            {tag: "no device", values: full, devices: [], expect: "empty"}
        ]
    }

    function test_gb28181(data) {
        var form = openForm(video, LinkConfiguration.TypeGB28181, data.devices)
        var v = data.values
        if (v.ip)
            findChild(form, "ipInput").updateIPItems(v.ip)
        if (v.port)
            findChild(form, "portInput").text = v.port
        findChild(form, "nextButton").clicked()
        compare(form.currentPage, 1)
        var password = findChild(form, "passwordInput")
        compare(password.echoMode, TextInput.Password, "the password is masked")
        var fields = {username: "usernameInput", channel: "channelInput", password: "passwordInput", server: "serverInput"}
        for (var key in fields)
            if (v[key])
                findChild(form, fields[key]).text = v[key]
        var relay = form.removerConfiguration
        compare(accept(form), data.expect === "created" ? "created" : emptyText)
        if (data.expect !== "created") {
            LinkRemoverManager.cancelConfigurationEditing(relay)
            return
        }
        var link = relay.linkConfiguration
        compare(link.remoteHost, "127.0.0.1")
        compare(link.remotePort, 5060)
        compare(bytes(link.username), v.username)
        compare(bytes(link.password), v.password)
        compare(bytes(link.deviceID), devices[0].cid)
    }

    // The dialog --------------------------------------------------------------------

    function showDialog(dialog) {
        tryVerify(function() { return dialog.visible && dialog.form !== null })
        dialog.form.devicesModel = devices
        waitForRendering(dialog.contentItem)
    }

    function test_dialog_protocol_change_replaces_the_relay() {
        var dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.openForCreate(video)
        showDialog(dialog)
        var first = dialog.form.removerConfiguration
        compare(first.linkType, LinkConfiguration.TypeUDP)
        compare(findChild(dialog.form, "protocolCombo").currentText, "UDP")
        findChild(dialog.form, "protocolCombo").currentIndex = 2
        tryVerify(function() { return dialog.form && dialog.form.removerConfiguration
                                      && dialog.form.removerConfiguration.linkType === LinkConfiguration.TypeRTSP })
        // A deleted relay reads as nothing.
        tryVerify(function() { return first.linkType === undefined }, 5000, "the UDP relay is discarded")
        compare(findChild(dialog.form, "protocolCombo").currentText, "RTSP")
        verify(dialog.form.itemByName("path") !== null, "the RTSP form is shown")

        findChild(dialog.form, "protocolCombo").currentIndex = 1
        tryVerify(function() { return dialog.form.removerConfiguration
                                      && dialog.form.removerConfiguration.linkType === LinkConfiguration.TypeTCPVideo })
        verify(dialog.form.itemByName("codec") !== null, "TCP gives the video TCP form with its encoder")
        dialog.close()
        tryVerify(function() { return dialog.form === null })
    }

    function test_dialog_create_edit_and_duplicate() {
        var dialog = createTemporaryObject(dialogComponent, testCase)
        var before = LinkRemoverManager.mavlinkRemoverConfigurations.length
        dialog.openForCreate(mavlink)
        showDialog(dialog)
        dialog.form.setValueByName("ip", "127.0.0.1")
        dialog.form.setValueByName("port", 14560)
        dialog.form.setValueByName("desc", "ground station")
        mouseClick(findChild(dialog.form, "acceptButton"))
        tryVerify(function() { return !dialog.visible })
        compare(LinkRemoverManager.mavlinkRemoverConfigurations.length, before + 1)
        var relay = null
        var list = LinkRemoverManager.mavlinkRemoverConfigurations
        for (var i = 0; i < list.length; ++i)
            if (list[i].description === "ground station")
                relay = list[i]
        verify(relay !== null)
        created.push(relay)

        // The same relay once more: the manager refuses it, the window stays.
        dialog.openForCreate(mavlink)
        showDialog(dialog)
        dialog.form.setValueByName("ip", "127.0.0.1")
        dialog.form.setValueByName("port", 14560)
        mouseClick(findChild(dialog.form, "acceptButton"))
        tryCompare(dialog.toast, "opened", true)
        compare(dialog.toast.text, english ? "Remover configuration already exists" : "转发项已经存在")
        verify(dialog.visible)
        dialog.close()

        // Editing: the protocol is fixed, the fields show the relay, nothing
        // reaches the relay until Save.
        var editor = createTemporaryObject(dialogComponent, testCase)
        editor.openForEdit(relay)
        showDialog(editor)
        verify(!findChild(editor.form, "protocolCombo").enabled)
        compare(editor.form.valueByName("ip"), "127.0.0.1")
        compare(editor.form.valueByName("port"), 14560)
        compare(editor.form.valueByName("desc"), "ground station")
        verify(editor.form.removerConfiguration !== relay, "the form edits a clone")
        editor.form.setValueByName("port", 14561)
        compare(relay.linkConfiguration.remotePort, 14560)
        mouseClick(findChild(editor.form, "rejectButton"))
        tryVerify(function() { return !editor.visible })
        compare(relay.linkConfiguration.remotePort, 14560, "cancel keeps the relay")

        editor.openForEdit(relay)
        showDialog(editor)
        editor.form.setValueByName("port", 14562)
        mouseClick(findChild(editor.form, "acceptButton"))
        tryVerify(function() { return !editor.visible })
        compare(relay.linkConfiguration.remotePort, 14562, "save copies the clone back")
    }

    // A relay store that cannot be written: the toast says so, the window
    // keeps the user's input and nothing is added; once it can, the same
    // press saves.
    function test_dialog_store_that_cannot_be_written() {
        // A signed-in user's relays, which the store keeps.
        LinkRemoverManager.setSettingsScopeID("U-QML-STORE")
        var dialog = createTemporaryObject(dialogComponent, testCase)
        var before = LinkRemoverManager.mavlinkRemoverConfigurations.length
        dialog.openForCreate(mavlink)
        showDialog(dialog)
        dialog.form.setValueByName("ip", "127.0.0.1")
        dialog.form.setValueByName("port", 14570)
        dialog.form.setValueByName("desc", "not stored yet")
        verify(Stage.setRelayStoreWritable(false))
        mouseClick(findChild(dialog.form, "acceptButton"))
        verify(Stage.setRelayStoreWritable(true))
        tryCompare(dialog.toast, "opened", true)
        compare(dialog.toast.text, english ? "The relay could not be saved: the relay settings file cannot be written"
                                           : "转发项未能保存：转发配置文件无法写入")
        verify(dialog.visible)
        compare(LinkRemoverManager.mavlinkRemoverConfigurations.length, before)
        compare(dialog.form.valueByName("port"), 14570, "the user's input stays")

        mouseClick(findChild(dialog.form, "acceptButton"))
        tryVerify(function() { return !dialog.visible })
        var list = LinkRemoverManager.mavlinkRemoverConfigurations
        compare(list.length, before + 1)
        for (var i = 0; i < list.length; ++i)
            if (list[i].description === "not stored yet")
                created.push(list[i])
        LinkRemoverManager.setSettingsScopeID("")
    }

    // The editor as a person fills it in: a click in the middle of the IP
    // field, the address typed, a click in the port field, the port typed,
    // Save. The relay made has the address typed.
    function test_dialog_address_typed_after_a_click_in_the_middle_of_its_field() {
        var dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.openForCreate(video)
        showDialog(dialog)
        dialog.requestActivate()
        tryVerify(function() { return dialog.active }, 5000)
        var ip = findChild(dialog.form, "ipInput")
        mouseClick(ip, (ip.width - ip.height) / 2, ip.height / 2)
        // The click's focus change drawn before the first key.
        waitForRendering(dialog.contentItem)
        var keys = "127.0.0.1"
        for (var i = 0; i < keys.length; ++i)
            keyClick(keys[i] === "." ? Qt.Key_Period : keys[i])
        compare(dialog.form.valueByName("ip"), "127.0.0.1")
        mouseClick(findChild(dialog.form, "portInput"))
        waitForRendering(dialog.contentItem)
        keyClick("5")
        keyClick("6")
        keyClick("0")
        keyClick("2")
        var relay = dialog.form.removerConfiguration
        mouseClick(findChild(dialog.form, "acceptButton"))
        tryVerify(function() { return !dialog.visible }, 5000, "saved: " + dialog.toast.text)
        created.push(relay)
        compare(bytes(relay.linkConfiguration.remoteHost), "127.0.0.1")
        compare(relay.linkConfiguration.remotePort, 5602)
    }

    // The dialog shows every field of each form, growing past its usual
    // height for the longer forms (not one pixel more than they need) as
    // far as the screen has room; a screen with no more room keeps it at
    // its usual height, and the longer forms scroll.
    function test_dialog_shows_every_field_when_the_screen_has_room_data() {
        return [
            {tag: "UDP", link: LinkConfiguration.TypeUDP, grows: false},
            {tag: "TCP video", link: LinkConfiguration.TypeTCPVideo, grows: true},
            {tag: "RTSP", link: LinkConfiguration.TypeRTSP, grows: true},
            {tag: "RTMP", link: LinkConfiguration.TypeRTMP, grows: false}
        ]
    }

    function test_dialog_shows_every_field_when_the_screen_has_room(data) {
        var dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.openForCreate(video)
        showDialog(dialog)
        var model = dialog.form.protocolModel
        for (var i = 0; i < model.length; ++i)
            if (model[i].value === data.link)
                findChild(dialog.form, "protocolCombo").currentIndex = i
        tryVerify(function() { return dialog.form && dialog.form.removerConfiguration
                                      && dialog.form.removerConfiguration.linkType === data.link })
        var pages = findChild(dialog.form, "pages")
        var desc = findChild(dialog.form, "descInput")
        function spare() { return pages.height - (desc.mapToItem(pages, 0, 0).y + desc.height) }
        if (data.grows)
            tryVerify(function() { return dialog.contentHeight > 412 }, 2000, "grown: " + dialog.contentHeight)
        waitForRendering(dialog.contentItem)
        compare(dialog.contentHeight > 412, data.grows, "height: " + dialog.contentHeight)
        verify(desc.mapToItem(pages, 0, 0).y >= 0)
        verify(spare() >= 0, "the description shows whole: " + spare())
        if (data.grows)
            fuzzyCompare(spare(), 0, 1)

        dialog.maximumContentHeight = 400
        tryCompare(dialog, "contentHeight", 412)
        tryVerify(function() { return (spare() < 0) === data.grows }, 2000, "spare room: " + spare())
        dialog.close()
    }

    function test_dialog_empty_argument_toast() {
        var dialog = createTemporaryObject(dialogComponent, testCase)
        dialog.openForCreate(video)
        showDialog(dialog)
        mouseClick(findChild(dialog.form, "acceptButton"))
        tryCompare(dialog.toast, "opened", true)
        compare(dialog.toast.text, emptyText)
        compare(dialog.toast.timeout, 3000)
        dialog.close()
    }
}
