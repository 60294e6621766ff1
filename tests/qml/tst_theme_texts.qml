import QtQuick 2.15
import QtTest 1.2
import Kestrow.Texts 1.0
import Kestrow.Stage 1.0
import "qrc:/qml/theme"

// The palette and the text singletons: values, read-only keys, and texts
// that follow the language after the engine retranslates (Chinese, English,
// and no catalogue at all).
TestCase {
    id: testCase
    name: "ThemeAndTexts"

    function cleanupTestCase() {
        Stage.setLanguage("zh_CN")
    }

    function test_palette_data() {
        return [
            {tag: "primaryNormal", value: "#2eb4a1"}, {tag: "primaryLight", value: "#78cfbc"},
            {tag: "primaryDark", value: "#116961"}, {tag: "primaryDisable", value: "#e6f5f0"},
            {tag: "primaryBlue", value: "#1890ff"}, {tag: "primaryGreen", value: "#52c41a"},
            {tag: "primaryYellow", value: "#ffcc00"}, {tag: "primaryRed", value: "#f5222d"},
            {tag: "black", value: "#000000"}, {tag: "white", value: "#ffffff"},
            {tag: "silver", value: "#cccccc"}, {tag: "gray", value: "#999999"},
            {tag: "grayLight", value: "#f5f5f5"}, {tag: "grayDark", value: "#9e9e9e"},
            {tag: "grayDim", value: "#707070"}, {tag: "grayD33", value: "#333333"},
            {tag: "gray5A", value: "#5a5a5a"}, {tag: "transparentFull", value: "#00000000"},
            {tag: "transparentBlack", value: "#cc000000"}, {tag: "transparentWhite", value: "#ccffffff"},
            {tag: "shadowColor", value: "#29000000"}, {tag: "scrollableShadowColor", value: "#30000000"},
            {tag: "overlayColor", value: "#1a333333"}, {tag: "windowBorderColor", value: "#c1c1c1"}
        ]
    }

    // A colour's text is "#rrggbb" when opaque, "#aarrggbb" otherwise.
    function test_palette(data) {
        compare(String(Theme[data.tag]), data.value)
    }

    function test_gradient() {
        var stops = Theme.primaryGradient.stops
        compare(stops.length, 2)
        compare(stops[0].position, 0)
        compare(String(stops[0].color), "#78cfbc")
        compare(stops[1].position, 0.9)
        compare(String(stops[1].color), "#2eb4a1")
    }

    function test_read_only_data() {
        return [
            {tag: "Theme", object: Theme, key: "primaryNormal", value: "red"},
            {tag: "CommonTexts", object: CommonTexts, key: "port", value: "x"},
            {tag: "DialogTexts", object: DialogTexts, key: "save", value: "x"},
            {tag: "ErrorTexts", object: ErrorTexts, key: "emptyArgument", value: "x"},
            {tag: "DescriptionTexts", object: DescriptionTexts, key: "rtspPathExplain", value: "x"}
        ]
    }

    function test_read_only(data) {
        var before = data.object[data.key]
        var threw = false
        try {
            data.object[data.key] = data.value
        } catch (e) {
            threw = true
        }
        verify(threw, data.tag + "." + data.key + " is read-only")
        compare(data.object[data.key], before)
    }

    // Each key in Chinese, in English and without a catalogue (the source).
    function test_text_data() {
        return [
            {tag: "Common.port", object: CommonTexts, key: "port", zh: "端口", en: "Port", source: "端口"},
            {tag: "Common.path", object: CommonTexts, key: "path", zh: "路径", en: "Path", source: "路径"},
            {tag: "Common.device", object: CommonTexts, key: "device", zh: "设备", en: "Device", source: "设备"},
            {tag: "Common.ip", object: CommonTexts, key: "ip", zh: "IP", en: "IP", source: "IP"},
            {tag: "Common.protocol", object: CommonTexts, key: "protocol", zh: "协议", en: "Proto", source: "协议"},
            {tag: "Common.url", object: CommonTexts, key: "url", zh: "URL", en: "URL", source: "url"},
            {tag: "Common.address", object: CommonTexts, key: "address", zh: "地址", en: "Host", source: "地址"},
            {tag: "Common.host", object: CommonTexts, key: "host", zh: "地址", en: "Host", source: "地址"},
            {tag: "Common.stream", object: CommonTexts, key: "stream", zh: "流名称", en: "StreamID", source: "流名称"},
            {tag: "Common.descriptionTips", object: CommonTexts, key: "descriptionTips", zh: "添加备注（限22个字符）",
             en: "Add description(maximum length of 22 characters)", source: "添加备注（限22个字符）"},
            {tag: "Common.description", object: CommonTexts, key: "description", zh: "备注", en: "Desc", source: "备注"},
            {tag: "Common.bitrate", object: CommonTexts, key: "bitrate", zh: "码率", en: "Bitrate", source: "码率"},
            {tag: "Common.codec", object: CommonTexts, key: "codec", zh: "编码", en: "Code", source: "编码"},
            {tag: "Common.sentBytes", object: CommonTexts, key: "sentBytes", zh: "数据发送", en: "Sent", source: "数据发送"},
            {tag: "Common.receivedBytes", object: CommonTexts, key: "receivedBytes", zh: "数据接收", en: "Received", source: "数据接收"},
            {tag: "Common.role", object: CommonTexts, key: "role", zh: "角色", en: "Role", source: "角色"},
            {tag: "Common.controller", object: CommonTexts, key: "controller", zh: "控制权", en: "Controller", source: "控制权"},
            {tag: "Common.createdAt", object: CommonTexts, key: "createdAt", zh: "创建时间", en: "Created At", source: "创建时间"},
            {tag: "Common.tcpConnectionManager", object: CommonTexts, key: "tcpConnectionManager", zh: "TCP连接管理",
             en: "TCP Connection Management", source: "TCP连接管理"},
            {tag: "Common.forceClose", object: CommonTexts, key: "forceClose", zh: "强制断开", en: "Disconnect", source: "强制断开"},
            {tag: "Common.forceCloseQuestion", object: CommonTexts, key: "forceCloseQuestion", zh: "你确定要断开该连接吗？",
             en: "Are you sure you want to disconnect this connection?", source: "你确定要断开该连接吗？"},
            {tag: "Common.numberOfConnections", object: CommonTexts, key: "numberOfConnections", zh: "共%1项连接",
             en: "%1 connections", source: "共%1项连接"},
            {tag: "Common.copyLink", object: CommonTexts, key: "copyLink", zh: "拷贝链接", en: "Copy URL", source: "拷贝链接"},
            {tag: "Common.openAdminPanel", object: CommonTexts, key: "openAdminPanel", zh: "打开管理面板",
             en: "Open the management panel", source: "打开管理面板"},
            {tag: "Descriptions.rtspPathExplain", object: DescriptionTexts, key: "rtspPathExplain",
             zh: "RTSP的路径部分，用于连接时URL的路径，配合IP和端口。URL连接格式：rtsp://ip:port/路径", en: "The path of RTSP",
             source: "RTSP的路径部分，用于连接时URL的路径，配合IP和端口。URL连接格式：rtsp://ip:port/路径"},
            {tag: "Descriptions.rtmpHostExplain", object: DescriptionTexts, key: "rtmpHostExplain",
             zh: "RTMP对应的URL，用于连接RTMP服务器", en: "URL corresponding to RTMP, used to connect to RTMP server",
             source: "地址 为RTMP服务器地址，用于连接RTMP服务器使用"},
            {tag: "Descriptions.rtmpPathExplain", object: DescriptionTexts, key: "rtmpPathExplain",
             zh: "由RTMP（或直播）服务器提供，有时也称为直播码、流名称、推流码", en: "Stream ID for RTMP",
             source: "路径 为流路径，由RTMP（或直播）服务器提供，有时也称为直播码、流名称、推流码"},
            {tag: "Dialogs.confirm", object: DialogTexts, key: "confirm", zh: "确定", en: "Confirm", source: "confirm"},
            {tag: "Dialogs.save", object: DialogTexts, key: "save", zh: "确定", en: "Save", source: "save"},
            {tag: "Dialogs.yes", object: DialogTexts, key: "yes", zh: "确定", en: "Yes", source: "yes"},
            {tag: "Dialogs.no", object: DialogTexts, key: "no", zh: "取消", en: "No", source: "no"},
            {tag: "Dialogs.cancel", object: DialogTexts, key: "cancel", zh: "取消", en: "Cancel", source: "cancel"},
            {tag: "Dialogs.add", object: DialogTexts, key: "add", zh: "确定", en: "Add", source: "add"},
            {tag: "Dialogs.invite", object: DialogTexts, key: "invite", zh: "确定", en: "Invite", source: "invite"},
            {tag: "Dialogs.create", object: DialogTexts, key: "create", zh: "确定", en: "Create", source: "create"},
            {tag: "Dialogs.unbind", object: DialogTexts, key: "unbind", zh: "确定", en: "Unbind", source: "unbind"},
            {tag: "Dialogs.bind", object: DialogTexts, key: "bind", zh: "确定", en: "Bind", source: "bind"},
            {tag: "Dialogs.next", object: DialogTexts, key: "next", zh: "next", en: "next", source: "next"},
            {tag: "Dialogs.prev", object: DialogTexts, key: "prev", zh: "prev", en: "prev", source: "prev"},
            {tag: "Dialogs.ok", object: DialogTexts, key: "ok", zh: "ok", en: "Ok", source: "ok"},
            {tag: "Errors.invalidArgument", object: ErrorTexts, key: "invalidArgument", zh: "无效参数",
             en: "Invalid argument", source: "无效参数"},
            {tag: "Errors.emptyArgument", object: ErrorTexts, key: "emptyArgument", zh: "参数不能为空",
             en: "Parameter cannot be empty", source: "参数不能为空"}
        ]
    }

    function test_text(data) {
        verify(Stage.setLanguage("zh_CN"))
        compare(data.object[data.key], data.zh)
        verify(Stage.setLanguage("en_US"))
        compare(data.object[data.key], data.en)
        verify(Stage.setLanguage(""))
        compare(data.object[data.key], data.source)
    }

    Text {
        id: bound
        text: DialogTexts.confirm + " " + CommonTexts.numberOfConnections.arg(3)
    }

    // A binding on a key follows the language; the count placeholder is the
    // user's to fill.
    function test_binding_follows_language() {
        verify(Stage.setLanguage("zh_CN"))
        compare(bound.text, "确定 共3项连接")
        verify(Stage.setLanguage("en_US"))
        compare(bound.text, "Confirm 3 connections")
        verify(Stage.setLanguage("zh_CN"))
        compare(bound.text, "确定 共3项连接")
    }
}
