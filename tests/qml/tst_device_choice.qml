import QtQuick 2.15
import QtTest 1.2
import Kestrow.Transmit 1.0
import VELK.Kestrow.Remover 1.0

// The device chosen on a relay form stays chosen while the list of online
// devices changes under it, as it does whenever any device goes online or
// offline (a new list, in a new order): the drop-down keeps showing the
// chosen device, the relay keeps its CID and is saved with it, and an open
// drop-down stays open. The chosen device leaving the list clears the
// choice (the form then refuses to save) rather than taking another
// device; it is chosen again once it is back. Every form of the editor,
// for a new relay and for one edited.
TestCase {
    id: testCase
    name: "DeviceChoice"
    when: windowShown
    visible: true
    width: 400
    height: 480

    readonly property int video: RemoverConfiguration.TypeVideo
    readonly property int mavlink: RemoverConfiguration.TypeMavlink
    readonly property var falcon: ({cid: "VKT0000000000000DEV1", remark: "Falcon"})
    readonly property var heron: ({cid: "VKT0000000000000DEV2", remark: "Heron"})
    readonly property var osprey: ({cid: "VKT0000000000000DEV3", remark: "Osprey"})
    readonly property var kestrel: ({cid: "VKT0000000000000DEV4", remark: "Kestrel"})

    property var created: []

    Component { id: spyComponent; SignalSpy {} }

    function cleanup() {
        for (var i = 0; i < created.length; ++i)
            LinkRemoverManager.removeConfiguration(created[i])
        created = []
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

    // The form of the relay's link type, opened as the editor opens it.
    function openForm(relay, kind, linkType, edit) {
        var component = Qt.createComponent(relay.createSettingsURL())
        compare(component.status, Component.Ready, component.errorString())
        var form = createTemporaryObject(component, testCase, {width: 340, height: 376, y: 36, titleBarHeight: 36})
        form.protocolModel = kind === mavlink ? LinkRemoverManager.mavlinkSupportedTransmissionProtocol
                                              : LinkRemoverManager.videoSupportedTransmissionProtocol
        form.devicesModel = [falcon, heron, osprey]
        if (typeof form.initialize === "function")
            form.initialize()
        form.setProtocolByValue(linkType)
        if (edit)
            form.openForEdit(relay)
        else
            form.openForCreate(relay)
        waitForRendering(form)
        return form
    }

    function fill(form, values) {
        if (form.setValueByName === undefined) { // the GB28181 form
            findChild(form, "ipInput").updateIPItems("127.0.0.1")
            findChild(form, "portInput").text = "5060"
            findChild(form, "usernameInput").text = "34020000001320000001"
            findChild(form, "channelInput").text = "34020000001310000001"
            findChild(form, "passwordInput").text = "12345678"
            findChild(form, "serverInput").text = "34020000002000000001"
            return
        }
        for (var name in values)
            form.setValueByName(name, values[name])
    }

    // Presses Save (Create on the GB28181 form's second page): the relay
    // handed on, or null with the form's error.
    function accept(form) {
        var done = createTemporaryObject(spyComponent, testCase,
                                         {target: form, signalName: form.isEdit ? "save" : "created"})
        var errorSpy = createTemporaryObject(spyComponent, testCase, {target: form, signalName: "error"})
        var next = findChild(form, "nextButton")
        if (next && next.visible)
            next.clicked()
        var button = findChild(form, "acceptButton") || findChild(form, "createButton")
        verify(button !== null)
        button.clicked()
        if (done.count !== 1) {
            compare(errorSpy.count, 1)
            return null
        }
        return form.isEdit ? done.signalArguments[0][1] : done.signalArguments[0][0]
    }

    // What the drop-down shows.
    function shown(combo) {
        var i = combo.currentIndex
        return i < 0 ? "" : combo.textAt(i)
    }

    // Chooses an entry as the user does: opens the drop-down, clicks it.
    function choose(combo, remark) {
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        var list = findChild(combo.popup.contentItem, "comboList")
        verify(list !== null)
        var index = -1
        for (var i = 0; i < combo.count; ++i)
            if (combo.textAt(i) === remark)
                index = i
        verify(index >= 0, remark)
        tryVerify(function() { return list.itemAtIndex(index) !== null }, 5000, remark)
        var entry = list.itemAtIndex(index)
        mouseClick(entry)
        tryCompare(combo.popup, "opened", false)
        compare(shown(combo), remark)
    }

    function test_choice_data() {
        var forms = [
            {name: "UDP video", kind: video, link: LinkConfiguration.TypeUDP, values: {ip: "10.1.2.3", port: 5600}},
            {name: "UDP MAVLink", kind: mavlink, link: LinkConfiguration.TypeUDP,
             values: {ip: "10.1.2.4", port: 14550}},
            {name: "TCP MAVLink", kind: mavlink, link: LinkConfiguration.TypeTCP, values: {port: 5760}},
            {name: "TCP video", kind: video, link: LinkConfiguration.TypeTCPVideo, values: {port: 8554}},
            {name: "RTSP", kind: video, link: LinkConfiguration.TypeRTSP, values: {port: 8555}},
            {name: "RTMP", kind: video, link: LinkConfiguration.TypeRTMP,
             values: {host: "127.0.0.1:1935/live", path: "stream"}},
            {name: "GB28181", kind: video, link: LinkConfiguration.TypeGB28181, values: {}}
        ]
        var rows = []
        for (var i = 0; i < forms.length; ++i) {
            for (var edit = 0; edit < 2; ++edit) {
                var row = {tag: forms[i].name + (edit ? " edited" : " new"), edit: edit === 1}
                for (var key in forms[i])
                    row[key] = forms[i][key]
                rows.push(row)
            }
        }
        return rows
    }

    function test_choice(data) {
        var relay = LinkRemoverManager.createConfiguration(data.kind, data.link)
        verify(relay !== null)
        var form = openForm(relay, data.kind, data.link, false)
        if (data.edit) {
            // A relay saved with the first device, opened again.
            fill(form, data.values)
            var saved = accept(form)
            verify(saved !== null, "the relay is made")
            compare(LinkRemoverManager.endCreateConfiguration(saved), LinkRemoverManager.ConfigStatusOK)
            created.push(saved)
            compare(bytes(saved.deviceID), falcon.cid)
            relay = saved
            form = openForm(relay, data.kind, data.link, true)
        }
        var combo = findChild(form, "deviceCombo")
        verify(combo !== null)
        compare(shown(combo), "Falcon")
        choose(combo, "Osprey")
        compare(bytes(form.removerConfiguration.deviceID), osprey.cid)

        // Another device comes online: it leads the new list.
        form.devicesModel = [kestrel, falcon, heron, osprey]
        compare(shown(combo), "Osprey", "kept while another device came online")
        compare(bytes(form.removerConfiguration.deviceID), osprey.cid)

        // With the drop-down open, another device goes offline.
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        form.devicesModel = [kestrel, osprey, heron]
        compare(shown(combo), "Osprey", "kept while another device went offline")
        compare(bytes(form.removerConfiguration.deviceID), osprey.cid)
        verify(combo.popup.opened, "the open drop-down stays open")
        combo.popup.close()
        tryCompare(combo.popup, "opened", false)

        // The chosen device goes offline: no device rather than another one.
        form.devicesModel = [kestrel, heron]
        compare(shown(combo), "", "no other device takes its place")
        compare(bytes(form.removerConfiguration.deviceID), "")
        // ... and comes back.
        form.devicesModel = [osprey, kestrel, heron]
        compare(shown(combo), "Osprey", "chosen again once back")
        compare(bytes(form.removerConfiguration.deviceID), osprey.cid)

        // The list changes once more before Save: the relay goes with the
        // device chosen.
        form.devicesModel = [heron, kestrel, falcon, osprey]
        if (!data.edit)
            fill(form, data.values)
        var result = accept(form)
        verify(result !== null, "the relay is saved")
        compare(bytes(result.deviceID), osprey.cid)
        LinkRemoverManager.cancelConfigurationEditing(result)
    }

    // A new relay whose device the user never touched keeps the device it
    // shows, not whichever device leads the next list.
    function test_default_kept_data() {
        return [
            {tag: "UDP video", kind: video, link: LinkConfiguration.TypeUDP},
            {tag: "GB28181", kind: video, link: LinkConfiguration.TypeGB28181}
        ]
    }

    function test_default_kept(data) {
        var relay = LinkRemoverManager.createConfiguration(data.kind, data.link)
        var form = openForm(relay, data.kind, data.link, false)
        var combo = findChild(form, "deviceCombo")
        compare(shown(combo), "Falcon")
        compare(bytes(form.removerConfiguration.deviceID), falcon.cid)
        form.devicesModel = [heron, osprey, falcon]
        compare(shown(combo), "Falcon")
        compare(bytes(form.removerConfiguration.deviceID), falcon.cid)
        LinkRemoverManager.cancelConfigurationEditing(relay)
    }

    // A device nobody has named yet (its remark empty, or blank) is listed
    // and shown by its CID on every form; chosen with the mouse, the relay
    // is saved with it.
    function test_unnamed_device_by_its_cid_data() {
        var rows = test_choice_data()
        var single = []
        for (var i = 0; i < rows.length; ++i) {
            if (!rows[i].edit)
                single.push(rows[i])
        }
        return single
    }

    function test_unnamed_device_by_its_cid(data) {
        var unnamed = {cid: "T-DEMO-FREE-00000001", remark: ""}
        var blank = {cid: "T-DEMO-FREE-00000002", remark: "  "}
        var relay = LinkRemoverManager.createConfiguration(data.kind, data.link)
        verify(relay !== null)
        var form = openForm(relay, data.kind, data.link, false)
        form.devicesModel = [falcon, unnamed, blank]
        var combo = findChild(form, "deviceCombo")
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        var list = findChild(combo.popup.contentItem, "comboList")
        tryVerify(function() { return list.itemAtIndex(2) !== null })
        compare(list.itemAtIndex(1).text, unnamed.cid, "listed by its CID")
        compare(list.itemAtIndex(2).text, blank.cid, "a blank name is no name")
        mouseClick(list.itemAtIndex(1))
        tryCompare(combo.popup, "opened", false)
        compare(combo.displayText, unnamed.cid, "shown by its CID once chosen")
        fill(form, data.values)
        var saved = accept(form)
        verify(saved !== null, "the relay is made")
        compare(LinkRemoverManager.endCreateConfiguration(saved), LinkRemoverManager.ConfigStatusOK)
        created.push(saved)
        compare(bytes(saved.deviceID), unnamed.cid)
    }
}
