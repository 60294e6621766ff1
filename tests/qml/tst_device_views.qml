import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import QtTest 1.2
import Kestrow.Stage 1.0
import Kestrow.Views 1.0
import "qrc:/qml/theme"

// The device card and the unbinding question on their own, with a stand-in
// for the cloud's device object: picture by model, online dot, texts shown
// as plain text, the card menu, and the question's size and buttons. The
// page itself is tested against the cloud simulator (app_devices_view_test).
TestCase {
    id: testCase
    name: "DeviceViews"
    when: windowShown
    visible: true
    width: 700
    height: 500

    readonly property bool english: Stage.language === "en_US"

    Component { id: spyComponent; SignalSpy {} }

    Component {
        id: deviceComponent
        QtObject {
            property bool onlineStatus: false
            property string remark: ""
            property string model: ""
            property string cid: "T-TEST-CARD-00000001"
        }
    }

    Component { id: cardComponent; DeviceInformation {} }
    Component {
        id: unbindingComponent
        DeviceUnbindingDialog {
            anchors.centerIn: parent
            title: "解绑"
        }
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function waitOpened(popup) {
        tryCompare(popup, "opened", true)
        waitForRendering(popup.contentItem)
    }

    function test_picture_data() {
        return [
            { tag: "no device", device: false, model: "", image: "kx-4" },
            { tag: "no model", device: true, model: "", image: "kx-4" },
            { tag: "known model, any case", device: true, model: "KX-2", image: "kx-2" },
            { tag: "standard model", device: true, model: "kx-4", image: "kx-4" },
            { tag: "unknown model", device: true, model: "ZX 9", image: "kx-4" },
            { tag: "model that looks like a path", device: true, model: "../../qml/qml", image: "kx-4" }
        ]
    }

    function test_picture(data) {
        var device = data.device ? createTemporaryObject(deviceComponent, testCase, { model: data.model }) : null
        var card = createTemporaryObject(cardComponent, testCase, { device: device })
        var image = findChild(card, "deviceImage")
        compare(String(image.source), "qrc:/images/device/" + data.image + ".svg")
        tryCompare(image, "status", Image.Ready)
        compare(image.width, 116)
    }

    function test_card() {
        var device = createTemporaryObject(deviceComponent, testCase,
                                           { remark: "<b>x</b>", model: "KX-2", onlineStatus: true })
        var card = createTemporaryObject(cardComponent, testCase, { device: device })
        compare(card.width, 420)
        compare(card.height, 154)
        var dot = findChild(card, "onlineDot")
        compare(dot.color, card.onlineColor)
        compare(dot.x, 12)
        // Names written by other people are shown as they were typed.
        var name = findChild(card, "deviceName")
        compare(name.text, "<b>x</b>")
        compare(name.labelItem.textFormat, Text.PlainText)
        compare(findChild(card, "deviceModel").text, "KX-2")
        compare(findChild(card, "deviceCID").text, "T-TEST-CARD-00000001")
        // The card follows the device.
        device.onlineStatus = false
        compare(dot.color, card.offlineColor)
        device.remark = "Field unit"
        compare(name.text, "Field unit")

        // Without a device the card is empty and offline.
        card.device = null
        compare(name.text, "")
        compare(dot.color, card.offlineColor)
    }

    // A device nobody has named yet shows its CID in the name's place.
    function test_card_of_an_unnamed_device_data() {
        return [
            { tag: "empty", remark: "" },
            { tag: "blank", remark: "   " }
        ]
    }

    function test_card_of_an_unnamed_device(data) {
        var device = createTemporaryObject(deviceComponent, testCase, { remark: data.remark })
        var card = createTemporaryObject(cardComponent, testCase, { device: device })
        var name = findChild(card, "deviceName")
        compare(name.text, "T-TEST-CARD-00000001")
        device.remark = "Field unit"
        compare(name.text, "Field unit", "named, it shows its name")
    }

    function test_menu_data() {
        return [
            { tag: "rename", row: 0, signal: "rename", other: "unbinding" },
            { tag: "unbind", row: 1, signal: "unbinding", other: "rename" }
        ]
    }

    function test_menu(data) {
        var card = createTemporaryObject(cardComponent, testCase, { x: 20, y: 20 })
        waitForRendering(card)
        var wanted = spy(card, data.signal)
        var other = spy(card, data.other)
        var button = findChild(card, "menuButton")
        var menu = findChild(card, "deviceMenu")
        verify(button.visible)
        mouseClick(button)
        waitOpened(menu)
        compare(menu.textModel, english ? ["Rename", "Unbind"] : ["重命名", "解绑"])
        // Right-aligned under the button.
        var menuPoint = menu.contentItem.mapToItem(card, 0, 0)
        var buttonPoint = button.mapToItem(card, 0, 0)
        compare(menuPoint.x + menu.width, buttonPoint.x + button.width)
        compare(menuPoint.y, buttonPoint.y + button.height)
        // A second click on the button closes it.
        mouseClick(button)
        tryCompare(menu, "opened", false)
        mouseClick(button)
        waitOpened(menu)
        mouseClick(findChild(menu.contentItem, "listsEntry" + data.row))
        compare(wanted.count, 1)
        compare(other.count, 0)
        tryCompare(menu, "opened", false)

        card.menuEnabled = false
        verify(!button.visible)
    }

    function test_unbinding_question() {
        var dialog = createTemporaryObject(unbindingComponent, testCase, { text: "短", subtext: "设备CID: X" })
        dialog.setupDialogButtons(StandardButton.Yes | StandardButton.No)
        dialog.open()
        waitOpened(dialog)
        compare(dialog.width, 420)
        var text = findChild(dialog.contentItem, "unbindingText")
        compare(text.textFormat, Text.PlainText)
        compare(dialog.height, 162 + text.implicitHeight - 21)
        var oneLine = dialog.height
        // A long name wraps, and the dialog grows with it.
        dialog.text = "您确定要解绑设备【" + "NAMEWITHOUTSPACES".repeat(6) + "】吗？"
        verify(text.lineCount > 1)
        verify(dialog.height > oneLine)
        compare(dialog.height, 162 + text.implicitHeight - 21)

        // Yes is the user's to act on; the dialog stays.
        var events = spy(dialog, "buttonEvent")
        mouseClick(findChild(dialog.contentItem, "acceptButton"))
        compare(events.count, 1)
        compare(events.signalArguments[0][0], StandardButton.Yes)
        verify(dialog.opened)
        // Any other button closes it.
        mouseClick(findChild(dialog.contentItem, "rejectButton"))
        tryCompare(dialog, "opened", false)
    }
}
