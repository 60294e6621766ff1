import QtQuick 2.15
import QtTest 1.2
import QtQuick.Dialogs 1.3
import Kestrow.Stage 1.0
import Kestrow.Transmit.Views 1.0
import VELK.Kestrow.Remover 1.0

// The relay cards and the TCP connection manager window over relays of the
// real relay manager: what each card shows, the start switch in every
// status, the context menu, the copy-URL message, the badge of clients
// that came while the manager was hidden, and the manager's switches and
// forced disconnect (over stand-in client objects; the peer test drives a
// real server).
TestCase {
    id: testCase
    name: "TransmitCards"
    when: windowShown
    visible: true
    width: 600
    height: 400

    readonly property bool english: Stage.language === "en_US"
    readonly property int video: RemoverConfiguration.TypeVideo
    readonly property int mavlink: RemoverConfiguration.TypeMavlink

    property var relays: []
    // Relays the manager lists (made with endCreateConfiguration).
    property var listed: []

    Component { id: spyComponent; SignalSpy {} }
    Component {
        id: hostComponent
        Loader {
            property RemoverConfiguration removerConfiguration: null
        }
    }
    Component { id: managerComponent; TCPConnectionManager {} }
    Component {
        id: clientComponent
        QtObject {
            property string hostAddress: "127.0.0.1"
            property int port: 50000
            property date createdAt: new Date(2026, 11, 14, 9, 5, 7)
            property string sentBytes: "12 KB"
            property string recvBytes: "3 Byte"
            property bool admin: false
            property bool readable: true
            property bool writable: true
            property int closed: 0
            function close() { ++closed }
        }
    }

    function cleanup() {
        for (var i = 0; i < relays.length; ++i)
            LinkRemoverManager.cancelConfigurationEditing(relays[i])
        relays = []
        for (var j = 0; j < listed.length; ++j) {
            listed[j].setStatusRaw(RemoverConfiguration.ClosedStatus)
            listed[j].setOnline(false)
            LinkRemoverManager.removeConfiguration(listed[j])
        }
        listed = []
        LinkRemoverManager.setSettingsScopeID("")
    }

    function relay(kind, linkType, settings) {
        var r = LinkRemoverManager.createConfiguration(kind, linkType)
        verify(r !== null)
        r.deviceID = "VKT0000000000000DEV1"
        r.description = "desc"
        for (var key in settings)
            r.linkConfiguration[key] = settings[key]
        relays.push(r)
        return r
    }

    function card(r, url) {
        var host = createTemporaryObject(hostComponent, testCase, {removerConfiguration: r})
        host.source = url !== undefined ? url : r.displaySettingsURL()
        tryCompare(host, "status", Loader.Ready)
        waitForRendering(host.item)
        return host.item
    }

    function cells(c) {
        var out = []
        for (var i = 0; i < c.__cells.length; ++i)
            out.push(c.__cells[i])
        return out.join("|")
    }

    // What each card shows ----------------------------------------------------------

    function test_card_values_data() {
        var proto = english ? "Proto" : "协议"
        var port = english ? "Port" : "端口"
        var desc = english ? "Desc" : "备注"
        var path = english ? "Path" : "路径"
        var codec = english ? "Code" : "编码"
        return [
            {tag: "UDP data", kind: mavlink, link: LinkConfiguration.TypeUDP,
             settings: {remoteHost: "10.0.0.7", remotePort: 14550},
             cells: [proto, "UDP", "IP", "10.0.0.7", port, "14550", desc, "desc"], size: [164, 130]},
            {tag: "TCP data", kind: mavlink, link: LinkConfiguration.TypeTCP,
             settings: {remoteHost: "127.0.0.1", localPort: 5760},
             cells: [proto, "TCP", "IP", "127.0.0.1", port, "5760", desc, "desc"], size: [164, 130]},
            {tag: "UDP video", kind: video, link: LinkConfiguration.TypeUDP,
             settings: {remoteHost: "10.0.0.8", remotePort: 5600},
             cells: [proto, "UDP", "IP", "10.0.0.8", port, "5600", desc, "desc"], size: [164, 156]},
            {tag: "TCP video", kind: video, link: LinkConfiguration.TypeTCPVideo,
             settings: {remoteHost: "127.0.0.1", localPort: 9000, currentEncoderIndex: 0},
             cells: [proto, "TCP", "IP", "127.0.0.1", port, "9000", codec, "H265-MPEG-TS", desc, "desc"], size: [164, 156]},
            // A path shows with one leading "/", as the editor's path field
            // shows it before what was typed, whether it was stored with it
            // (the default "/live") or without it.
            {tag: "RTSP", kind: video, link: LinkConfiguration.TypeRTSP,
             settings: {remoteHost: "127.0.0.1", localPort: 8554, path: "cam1"},
             cells: [proto, "RTSP", "IP", "127.0.0.1", port, "8554", path, "/cam1", desc, "desc"], size: [164, 156]},
            {tag: "RTSP path stored with its slash", kind: video, link: LinkConfiguration.TypeRTSP,
             settings: {remoteHost: "127.0.0.1", localPort: 8555, path: "/live"},
             cells: [proto, "RTSP", "IP", "127.0.0.1", port, "8555", path, "/live", desc, "desc"], size: [164, 156]},
            {tag: "RTMP", kind: video, link: LinkConfiguration.TypeRTMP,
             settings: {host: "127.0.0.1:1935/live", path: "key"},
             cells: [proto, "RTMP", "IP", "127.0.0.1", port, "1935", path, "/key", desc, "desc"], size: [164, 156]},
            {tag: "GB28181", kind: video, link: LinkConfiguration.TypeGB28181,
             settings: {remoteHost: "192.168.1.5", remotePort: 5060},
             cells: [proto, "GB28181", "IP", "192.168.1.5", port, "5060", desc, "desc"], size: [164, 156]}
        ]
    }

    function test_card_values(data) {
        var c = card(relay(data.kind, data.link, data.settings))
        var expected = []
        for (var i = 0; i < data.cells.length; i += 2)
            expected.push(data.cells[i], ":", data.cells[i + 1])
        compare(cells(c), expected.join("|"))
        compare(c.width, data.size[0])
        compare(c.height, data.size[1])
        compare(findChild(c, "startSwitch").visible, data.kind === mavlink, "only MAVLink cards have a switch")
        compare(findChild(c, "copyUrlButton") !== null,
                data.tag === "TCP data" || data.tag === "TCP video" || data.link === LinkConfiguration.TypeRTSP)
    }

    // Every row of every card stands whole inside the card on one line: a
    // long value ends in "…" and shows whole in a tool tip on hover.
    function test_rows_fit_data() {
        return test_card_values_data()
    }

    function test_rows_fit(data) {
        var r = relay(data.kind, data.link, data.settings)
        r.description = "QGroundControl on the ground station laptop"
        var c = card(r)
        var area = findChild(c, "gridArea")
        var grid = findChild(c, "settingsGrid")
        var desc = null
        for (var i = 0; i < grid.children.length; ++i) {
            var cell = grid.children[i]
            if (!cell.visible || cell.text === undefined)
                continue
            var box = cell.mapToItem(area, 0, 0)
            verify(box.y >= 0 && box.y + cell.height <= area.height,
                   "\"" + cell.text + "\" at " + box.y + ".." + (box.y + cell.height) + " of " + area.height)
            compare(cell.lineCount, 1, cell.text)
            if (cell.text === r.description)
                desc = cell
        }
        verify(desc !== null)
        verify(desc.truncated)
        var tip = findChild(desc, "cellToolTip")
        verify(!tip.visible)
        mouseMove(desc, 10, desc.height / 2)
        tryCompare(tip, "visible", true)
        compare(tip.text, r.description)
        mouseMove(c, 2, 2)
        tryCompare(tip, "visible", false)
    }

    function test_card_without_relay() {
        var c = card(null, "qrc:/qml/Kestrow/Transmit/TransmitSimpleUdpVideoCard.qml")
        compare(c.title, "Unload")
        compare(c.ip, "0.0.0.0")
        compare(c.port, "0")
        compare(findChild(c, "qualityText").text, english ? "Close" : "关闭")
    }

    // The quality list ----------------------------------------------------------------

    // What the relay lists for a camera with the automatic, 480p and 720p
    // qualities, in the C++ types it hands QML (QList<qint32>, QStringList).
    function offerQualities(r) {
        r.setSupportedVideoQualitys([1, 129, 131, 132])
        r.setSupportedVideoQualityNames(english ? ["None", "Auto", "SD（480p）", "HD（720p）"]
                                                : ["无质量", "自动", "标清（480p）", "高清（720p）"])
    }

    function test_quality_list_data() {
        return [
            {tag: "UDP video", link: LinkConfiguration.TypeUDP, settings: {remoteHost: "127.0.0.1", remotePort: 5600}},
            {tag: "TCP video", link: LinkConfiguration.TypeTCPVideo, settings: {remoteHost: "127.0.0.1", localPort: 9000}},
            {tag: "RTSP", link: LinkConfiguration.TypeRTSP, settings: {remoteHost: "127.0.0.1", localPort: 8554, path: "cam1"}},
            {tag: "RTMP", link: LinkConfiguration.TypeRTMP, settings: {host: "127.0.0.1:1935/live", path: "key"}},
            {tag: "GB28181", link: LinkConfiguration.TypeGB28181, settings: {remoteHost: "192.168.1.5", remotePort: 5060}}
        ]
    }

    // A click on the bar lists every quality the relay offers, each entry
    // there to be clicked; a click on one asks the relay for that quality
    // (the device is offline here, which the relay says).
    function test_quality_list(data) {
        var r = relay(video, data.link, data.settings)
        offerQualities(r)
        var c = card(r)
        var menu = findChild(c, "qualityMenu")
        mouseClick(findChild(c, "qualityBar"))
        tryCompare(menu, "opened", true)
        waitForRendering(menu.contentItem)
        compare(menu.height, 4 * menu.itemHeight + 2 * menu.yMargin)
        var names = r.supportedVideoQualityNames
        for (var i = 0; i < names.length; ++i) {
            var entry = findChild(menu.contentItem, "listsEntry" + i)
            verify(entry !== null && entry.visible, "entry " + i)
            compare(entry.entryText, names[i])
            compare(entry.height, menu.itemHeight)
            verify(entry.width >= 100, "entry " + i + " is " + entry.width + " wide")
        }
        var errors = createTemporaryObject(spyComponent, testCase, {target: r, signalName: "errorOccurred"})
        mouseClick(findChild(menu.contentItem, "listsEntry3"))
        tryCompare(menu, "visible", false)
        compare(errors.count, 1)
        compare(errors.signalArguments[0][0], english ? "The device is not online, please check the device and try again!"
                                                      : "设备不在线，请检查设备再试!")
    }

    // Online, the quality picked starts the relay.
    function test_quality_starts_the_relay() {
        var r = relay(video, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 9})
        offerQualities(r)
        r.setOnline(true)
        var c = card(r)
        var menu = findChild(c, "qualityMenu")
        var spy = createTemporaryObject(spyComponent, testCase, {target: r, signalName: "statusChanged"})
        mouseClick(findChild(c, "qualityBar"))
        tryCompare(menu, "opened", true)
        mouseClick(findChild(menu.contentItem, "listsEntry2"))
        tryVerify(function() { return spy.count >= 1 })
        compare(spy.signalArguments[0][0], RemoverConfiguration.OpeningStatus)
        r.setStatusRaw(RemoverConfiguration.ClosedStatus)
        r.setOnline(false)
    }

    // The start switch --------------------------------------------------------------

    function test_switch_data() {
        return [
            {tag: "closed starts", status: RemoverConfiguration.ClosedStatus, next: RemoverConfiguration.OpeningStatus, open: false},
            {tag: "opened stops", status: RemoverConfiguration.OpenedStatus, next: RemoverConfiguration.ClosingStatus, open: true},
            // An opening relay goes on by itself (its link has no device); the
            // click adds no stop to it.
            {tag: "opening ignores", status: RemoverConfiguration.OpeningStatus, next: -1, open: false,
             never: [RemoverConfiguration.ClosingStatus, RemoverConfiguration.OpenedStatus]},
            {tag: "error ignores", status: RemoverConfiguration.ErrorStatus, next: -1, open: false,
             never: [RemoverConfiguration.OpeningStatus, RemoverConfiguration.ClosingStatus]}
        ]
    }

    function test_switch(data) {
        var r = relay(mavlink, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 9})
        if (data.status !== RemoverConfiguration.ClosedStatus)
            r.setStatusRaw(data.status)
        var c = card(r)
        var sw = findChild(c, "startSwitch")
        compare(String(sw.source), data.open ? "qrc:/images/transmit/switch_open.svg" : "qrc:/images/transmit/switch_close.svg")
        var spy = createTemporaryObject(spyComponent, testCase, {target: r, signalName: "statusChanged"})
        mouseClick(sw)
        if (data.next < 0) {
            wait(200)
            for (var i = 0; i < spy.count; ++i)
                verify(data.never.indexOf(spy.signalArguments[i][0]) < 0, "status " + spy.signalArguments[i][0])
        } else {
            verify(spy.count >= 1)
            compare(spy.signalArguments[0][0], data.next)
        }
        if (r.status !== RemoverConfiguration.ClosedStatus)
            r.setStatusRaw(RemoverConfiguration.ClosedStatus)
    }

    function test_header_follows_the_relay() {
        var r = relay(mavlink, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 9})
        var c = card(r)
        compare(findChild(c, "onlineDot").color, "#9e9e9e")
        r.setOnline(true)
        compare(findChild(c, "onlineDot").color, "#52c41a")
        r.setTransmiting(true)
        compare(String(findChild(c, "transmitIcon").source), "qrc:/images/transmit/transmit_open.svg")
        compare(c.backgroundColor, "#e6f5f0")
        r.setTransmiting(false)
        r.setOnline(false)
    }

    // Context menu ------------------------------------------------------------------

    function test_context_menu() {
        var r = relay(mavlink, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 14999})
        compare(LinkRemoverManager.endCreateConfiguration(r), LinkRemoverManager.ConfigStatusOK)
        relays.pop()
        var c = card(r)
        var edit = createTemporaryObject(spyComponent, testCase, {target: c, signalName: "edit"})
        var menu = findChild(c, "contextMenu")
        mouseClick(findChild(c, "menuArea"), 40, 30, Qt.RightButton)
        tryCompare(menu, "opened", true)
        compare(menu.textModel[0], english ? "Edit" : "编辑")
        compare(menu.textModel[1], english ? "Delete" : "删除")
        menu.selected(0, menu.textModel[0])
        compare(edit.count, 1)
        verify(!menu.visible)

        var before = LinkRemoverManager.mavlinkRemoverConfigurations.length
        mouseClick(findChild(c, "menuArea"), 40, 30, Qt.RightButton)
        tryCompare(menu, "opened", true)
        menu.selected(1, menu.textModel[1])
        compare(LinkRemoverManager.mavlinkRemoverConfigurations.length, before - 1, "deleted without a question")
    }

    // In the transmit panel: a removal that the relay store cannot keep
    // leaves the card, and the panel's toast says why.
    function test_panel_says_when_a_removal_cannot_be_stored() {
        // A signed-in user's relays, which the store keeps.
        LinkRemoverManager.setSettingsScopeID("U-QML-STORE")
        var r = relay(mavlink, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 14998})
        compare(LinkRemoverManager.endCreateConfiguration(r), LinkRemoverManager.ConfigStatusOK)
        relays.pop()
        var component = Qt.createComponent("qrc:/qml/Kestrow/Views/mainwindow/TransmitPanel.qml")
        compare(component.status, Component.Ready, component.errorString())
        var panel = createTemporaryObject(component, testCase, {width: 375, height: 400})
        var cards = findChild(panel, "mavlinkCards")
        var holder = null
        tryVerify(function() {
            for (var i = 0; i < cards.count; ++i) {
                var item = cards.itemAtIndex(i)
                if (item && item.removerConfiguration === r && findChild(item, "menuArea"))
                    holder = item
            }
            return holder !== null
        })
        waitForRendering(panel)
        var menu = findChild(holder, "contextMenu")
        verify(Stage.setRelayStoreWritable(false))
        mouseClick(findChild(holder, "menuArea"), 40, 30, Qt.RightButton)
        tryCompare(menu, "opened", true)
        mouseClick(findChild(menu.contentItem, "listsEntry1"))
        verify(Stage.setRelayStoreWritable(true))
        var toast = findChild(panel, "errorToast")
        tryCompare(toast, "opened", true)
        compare(toast.text, english ? "The relay could not be removed: the relay settings file cannot be written"
                                    : "转发项未能删除：转发配置文件无法写入")
        function listed() {
            var list = LinkRemoverManager.mavlinkRemoverConfigurations
            for (var i = 0; i < list.length; ++i)
                if (list[i] === r)
                    return true
            return false
        }
        verify(listed(), "the relay is still there")

        // Once the toast has gone, the same removal goes through.
        tryCompare(toast, "opened", false, 10000)
        tryCompare(menu, "visible", false)
        mouseClick(findChild(holder, "menuArea"), 40, 30, Qt.RightButton)
        tryCompare(menu, "opened", true)
        mouseClick(findChild(menu.contentItem, "listsEntry1"))
        tryVerify(function() { return !listed() })
        LinkRemoverManager.setSettingsScopeID("")
    }

    // In the transmit panel: a quality chosen on one relay of a device that
    // would change another running relay of it (one stream serves both) is
    // asked about first, naming that relay; "Cancel" leaves both as they
    // were, "OK" sets the quality; a quality that changes nobody is set at
    // once.
    function test_panel_asks_before_a_quality_changes_a_running_relay() {
        LinkRemoverManager.setSettingsScopeID("U-QML-QUALITY")
        var running = relay(video, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 9})
        running.description = "running one"
        var chosen = relay(video, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 10})
        chosen.description = "chosen one"
        relays = []
        var all = [running, chosen]
        listed = all
        compare(LinkRemoverManager.endCreateConfiguration(running), LinkRemoverManager.ConfigStatusOK)
        compare(LinkRemoverManager.endCreateConfiguration(chosen), LinkRemoverManager.ConfigStatusOK)
        for (var i = 0; i < all.length; ++i) {
            offerQualities(all[i])
            all[i].setOnline(true)
        }
        running.setStatusRaw(RemoverConfiguration.OpenedStatus)
        running.setVideoQualityOnly(131)
        var component = Qt.createComponent("qrc:/qml/Kestrow/Views/mainwindow/TransmitPanel.qml")
        compare(component.status, Component.Ready, component.errorString())
        var panel = createTemporaryObject(component, testCase, {width: 375, height: 400})
        var cards = findChild(panel, "videoCards")
        var holder = null
        tryVerify(function() {
            for (var i = 0; i < cards.count; ++i) {
                var item = cards.itemAtIndex(i)
                if (item && item.removerConfiguration === chosen && findChild(item, "qualityBar"))
                    holder = item
            }
            return holder !== null
        })
        waitForRendering(panel)
        var statuses = createTemporaryObject(spyComponent, testCase, {target: chosen, signalName: "statusChanged"})
        function pick(value) {
            var menu = findChild(holder, "qualityMenu")
            var values = chosen.supportedVideoQualitys
            var index = -1
            for (var i = 0; i < values.length; ++i) {
                if (values[i] === value)
                    index = i
            }
            verify(index >= 0, "no quality " + value)
            mouseClick(findChild(holder, "qualityBar"))
            tryCompare(menu, "opened", true)
            waitForRendering(menu.contentItem)
            var entry = findChild(menu.contentItem, "listsEntry" + index)
            mouseClick(entry)
            tryCompare(menu, "visible", false)
        }
        function question() {
            var found = null
            tryVerify(function() { return (found = findChild(panel, "qualityQuestion")) !== null && found.opened })
            waitForRendering(found.contentItem)
            return found
        }

        pick(129)
        var asked = question()
        var text = findChild(asked.contentItem, "content").text
        verify(text.indexOf("UDP" + (english ? ": " : "：") + "running one") >= 0, text)
        verify(text.indexOf(english ? "\"Auto\"" : "“自动”") >= 0, text)
        verify(text.indexOf("chosen one") < 0, text)
        mouseClick(findChild(asked.contentItem, "rejectButton"))
        tryCompare(asked, "visible", false)
        compare(statuses.count, 0, "refused, the relay was set all the same")
        compare(chosen.status, RemoverConfiguration.ClosedStatus)
        compare(running.videoQuality, 131)

        pick(129)
        asked = question()
        mouseClick(findChild(asked.contentItem, "acceptButton"))
        tryCompare(asked, "visible", false)
        tryVerify(function() { return statuses.count >= 1 })
        compare(statuses.signalArguments[0][0], RemoverConfiguration.OpeningStatus)
        chosen.setStatusRaw(RemoverConfiguration.ClosedStatus)

        // The quality the running relay has: nobody changes, nothing asked.
        statuses.clear()
        pick(131)
        tryVerify(function() { return statuses.count >= 1 })
        compare(findChild(panel, "qualityQuestion"), null)
    }

    // The card of `r` in the panel's list `listName`, once it has loaded.
    function panelCard(panel, listName, r) {
        var cards = findChild(panel, listName)
        var found = null
        tryVerify(function() {
            found = null
            // The list takes in the model's changes when it lays out.
            cards.forceLayout()
            for (var i = 0; i < cards.count; ++i) {
                var item = cards.itemAtIndex(i)
                if (item && item.removerConfiguration === r && item.children.length > 0) {
                    var loader = item.children[0]
                    if (loader.status === Loader.Ready && loader.item)
                        found = loader.item
                }
            }
            return found !== null
        })
        waitForRendering(found)
        return found
    }

    // The connection window a relay's card opened in the panel.
    property var openedManager: null

    // In the transmit panel the connection window of a MAVLink TCP relay is
    // the panel's, not its card's: whatever the lists do meanwhile (another
    // relay comes or goes, the relay is edited, its device goes offline and
    // back, which makes its card afresh), the window stays open, closes with
    // its x, comes back from the card there is now and goes on counting for
    // its badge; it goes once its relay is removed.
    function test_panel_connection_window_outlives_list_changes() {
        LinkRemoverManager.setSettingsScopeID("U-QML-CONNECTIONS")
        var tcp = relay(mavlink, LinkConfiguration.TypeTCP, {remoteHost: "127.0.0.1", localPort: 5768})
        tcp.description = "tcp one"
        var other = relay(mavlink, LinkConfiguration.TypeUDP, {remoteHost: "127.0.0.1", remotePort: 14991})
        other.description = "udp one"
        relays = []
        listed = [tcp, other]
        compare(LinkRemoverManager.endCreateConfiguration(tcp), LinkRemoverManager.ConfigStatusOK)
        tcp.setOnline(true)
        var component = Qt.createComponent("qrc:/qml/Kestrow/Views/mainwindow/TransmitPanel.qml")
        compare(component.status, Component.Ready, component.errorString())
        var panel = createTemporaryObject(component, testCase, {width: 375, height: 400})
        var c = panelCard(panel, "mavlinkCards", tcp)
        mouseClick(findChild(c, "adminButton"))
        openedManager = c.connectionsManager
        verify(openedManager !== null)
        tryCompare(openedManager, "visible", true)

        var changes = [
            ["another relay of the device added", function() {
                compare(LinkRemoverManager.endCreateConfiguration(other), LinkRemoverManager.ConfigStatusOK)
            }],
            ["the device goes offline", function() { tcp.setOnline(false) }],
            ["the device comes back", function() {
                tcp.setOnline(true)
                other.setOnline(true)
            }],
            ["it is edited", function() {
                var editing = LinkRemoverManager.startConfigurationEditing(tcp)
                editing.description = "tcp edited"
                compare(LinkRemoverManager.endConfigurationEditing(tcp, editing), LinkRemoverManager.ConfigStatusOK)
            }],
            ["another relay removed", function() {
                LinkRemoverManager.removeConfiguration(other)
                listed = [tcp]
            }]
        ]
        for (var i = 0; i < changes.length; ++i) {
            var what = changes[i][0]
            changes[i][1]()
            c = panelCard(panel, "mavlinkCards", tcp)
            compare(c.connectionsManager, openedManager, what + ": the card has another window")
            verify(openedManager !== null, what + ": the window went")
            compare(openedManager.visible, true, what + ": the window closed")
            // Its x still closes it, the card there is now shows it again.
            var x = findChild(openedManager.contentItem, "titleButton1")
            verify(x !== null)
            mouseClick(x)
            tryCompare(openedManager, "visible", false)
            mouseClick(findChild(c, "adminButton"))
            tryCompare(openedManager, "visible", true, 5000, what)
        }

        // Its relay removed, the window goes with it.
        LinkRemoverManager.removeConfiguration(tcp)
        listed = []
        tryVerify(function() { return openedManager === null }, 5000, "the window outlives its relay")
        LinkRemoverManager.setSettingsScopeID("")
    }

    function test_copy_url_message() {
        var r = relay(mavlink, LinkConfiguration.TypeTCP, {remoteHost: "127.0.0.1", localPort: 5765})
        var c = card(r)
        var info = createTemporaryObject(spyComponent, testCase, {target: c, signalName: "information"})
        mouseClick(findChild(c, "copyUrlButton"))
        tryCompare(info, "count", 1)
        compare(info.signalArguments[0][0], english ? "TCP url has been copied to clipboard" : "TCP的播放地址已经拷贝到剪切板中")
    }

    // The badge and the connection manager ------------------------------------------

    function clients(n) {
        var list = []
        for (var i = 0; i < n; ++i)
            list.push(createTemporaryObject(clientComponent, testCase, {port: 50000 + i, admin: i === 0}))
        return list
    }

    function test_badge_counts_clients_while_hidden() {
        var r = relay(mavlink, LinkConfiguration.TypeTCP, {remoteHost: "127.0.0.1", localPort: 5766})
        var c = card(r)
        var manager = c.connectionsManager
        verify(manager !== null)
        var badge = findChild(c, "connectionsBadge")
        verify(!badge.visible)
        var list = clients(4)
        c.connections = list.slice(0, 2)
        compare(manager.unhandledConnections, 2)
        compare(manager.rowCount, 0, "a hidden window builds no rows")
        verify(badge.visible)
        compare(badge.label, "2")
        mouseClick(findChild(c, "adminButton"))
        tryVerify(function() { return manager.visible })
        compare(manager.unhandledConnections, 0, "showing the window clears the count")
        compare(manager.rowCount, 2, "the shown window lists the clients")
        verify(!badge.visible)
        c.connections = list.slice(0, 3)
        c.connections = list.slice(0, 1)
        compare(manager.unhandledConnections, 0, "nothing counts while the window is shown")
        manager.hide()
        tryVerify(function() { return !manager.visible })
        compare(manager.rowCount, 0, "hidden again, the rows go")
        c.connections = list
        compare(manager.unhandledConnections, 3)
        manager.show()
        compare(manager.unhandledConnections, 0)
        compare(manager.rowCount, 4)
        manager.hide()
    }

    function test_manager_table() {
        var manager = createTemporaryObject(managerComponent, testCase)
        var list = clients(3)
        manager.connections = list
        manager.show()
        tryVerify(function() { return manager.visible })
        waitForRendering(manager.contentItem)
        compare(manager.rowCount, 3)
        compare(manager.width - 2 * manager.shadowRadius, 960)
        compare(findChild(manager, "connectionCount").text, english ? "3 connections" : "共3项连接")
        compare(manager.table.format(list[0].createdAt, 2), "2026-12-14 09:05:07")
        var titles = []
        for (var i = 0; i < 6; ++i)
            titles.push(manager.tableColumns[i].title)
        compare(titles.join("|"), english ? "Host|Port|Created At|Sent|Received|Controller"
                                          : "地址|端口|创建时间|数据发送|数据接收|控制权")
        compare(manager.tableColumns[3].role, "recvBytes", "\"Sent\" is what the client sent")
        compare(manager.tableColumns[4].role, "sentBytes")

        // Forced disconnect: "no" leaves the client, "yes" closes it.
        var buttons = []
        findAll(manager.contentItem, "closeConnectionButton", buttons)
        compare(buttons.length, 3)
        mouseClick(buttons[1])
        tryCompare(manager.confirmation, "opened", true)
        compare(manager.confirmation.title, english ? "Disconnect" : "强制断开")
        manager.confirmation.buttonEvent(StandardButton.No)
        tryCompare(manager.confirmation, "visible", false)
        compare(list[1].closed, 0)
        mouseClick(buttons[1])
        tryCompare(manager.confirmation, "opened", true)
        manager.confirmation.buttonEvent(StandardButton.Yes)
        compare(list[1].closed, 1)
        manager.hide()
    }

    function findAll(item, name, out) {
        if (!item)
            return
        if (item.objectName === name)
            out.push(item)
        for (var i = 0; i < item.children.length; ++i)
            findAll(item.children[i], name, out)
    }
}
