import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import QtTest 1.2
import Qt.labs.platform 1.1 as Platform
import Kestrow.Controls 1.0
import Kestrow.Stage 1.0
import "qrc:/qml/theme"

// Cards, frameless windows, pop-ups and the dialog family: geometry,
// signals, closing rules and button texts, as tables of cases. Run once in
// Chinese and once in English (the language the runner was started with).
TestCase {
    id: testCase
    name: "WindowsAndDialogs"
    when: windowShown
    visible: true
    width: 900
    height: 700

    readonly property bool english: Stage.language === "en_US"

    function tr(zh, en) {
        return english ? en : zh
    }

    // Waits until a pop-up is open and drawn (its rows and columns laid
    // out), before anything clicks in it.
    function waitOpened(popup) {
        tryCompare(popup, "opened", true)
        waitForRendering(popup.contentItem)
    }

    // Shows a window and waits until it is drawn.
    function showWindow(window) {
        window.show()
        tryVerify(function() { return window.visible })
        waitForRendering(window.contentItem)
    }

    Component { id: spyComponent; SignalSpy {} }

    // Keys go to the active window's focused item. The tests share one X
    // server with other tests, which may take the activation when they
    // start: ask for it back right before typing.
    function activateWindow() {
        var window = testCase.Window.window
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000)
    }

    Component { id: cardComponent; Card { width: 200; height: 100; Rectangle { objectName: "child"; width: 10; height: 10 } } }
    Component { id: movableTarget; Rectangle { width: 100; height: 60; color: "gray"; KWMovable { objectName: "movable"; anchors.fill: parent; target: parent } } }
    Component { id: titleBarComponent; KWTitleBar { width: 300; height: 36; title: "标题" } }
    Component { id: dialogComponent; KWDialog { windowTitle: "TCP连接管理" } }
    Component { id: resizableComponent; ResizableWindow { x: 100; y: 100; width: 400; height: 300 } }
    Component { id: popupComponent; KWPopup {} }
    Component { id: popupWithItem; KWPopup { contentXMargin: 5; contentYMargin: 7; contentSourceItem: Item { implicitWidth: 50; implicitHeight: 30 } } }
    Component { id: popupDialogComponent; KWPopupDialog { width: 300; height: 200; title: "标题" } }
    Component { id: listsComponent; ListsPopup {} }
    Component { id: simpleListComponent; PopupSimpleList { width: 200 } }
    Component { id: itemListsComponent; ItemListsPopup { model: 3; delegate: Item { height: 32; width: 100 } } }
    Component { id: snakebarComponent; Snakebar {} }
    Component { id: containerComponent; KWViewDialogContainer { width: 420; height: 162 } }
    Component { id: standardComponent; KWViewStandardDialog { dialogContentItem: Item { implicitHeight: 40 } } }
    Component { id: standardTextComponent; KWViewStandardTextDialog {} }
    Component { id: textConfirmComponent; KWViewTextConfirmDialog { title: "提示"; content: "你确定要断开该连接吗？" } }
    Component { id: textDialogComponent; KWViewTextDialog { title: "提示"; text: "text"; subtext: "subtext" } }
    Component { id: titleContainerComponent; KWViewTitleDialogContainer { title: "标题"; contentViewItem: Item { objectName: "view" } } }
    Component { id: textFieldDialogComponent; TextFieldDialog { anchors.fill: parent; title: "创建团队" } }
    Component { id: cooldownComponent; ViewCooldownDialog { cooldownText: "<b>%1</b>s" } }
    Component { id: trayComponent; KWSystemTrayIcon {} }
    Component { id: windowComponent; Window { width: 100; height: 100 } }

    // Frames ------------------------------------------------------------------

    function test_card() {
        var card = createTemporaryObject(cardComponent, testCase, {borderWidth: 3})
        var child = findChild(card, "child")
        compare(child.parent, card.contentHolder, "declared children live in the holder")
        compare(card.contentHolder.x, 3)
        compare(card.contentHolder.width, 194)
        var late = createTemporaryQmlObject("import QtQuick 2.15; Item {}", testCase)
        late.parent = card
        compare(late.parent, card.contentHolder, "children given later move in too")
        compare(card.radius, 10)
        compare(card.shadowRadius, 6)
        compare(card.shadowYOffset, 3)
        compare(card.backgroundColor, Theme.white)
        verify(card.shadow)
        card.shadow = false
        verify(!card.shadow)
    }

    function test_movable_moves_an_item() {
        var target = createTemporaryObject(movableTarget, testCase, {x: 50, y: 50})
        var movable = findChild(target, "movable")
        var distance = Qt.styleHints.startDragDistance
        // The pointer in the test's own coordinates (the area moves with
        // its target). A press, and a tremble short of the drag distance,
        // move nothing: a click stays a click.
        mousePress(testCase, 60, 60)
        verify(!movable.moveEffective)
        mouseMove(testCase, 60 + distance - 1, 60 - (distance - 1))
        verify(!movable.moveEffective)
        compare(target.x, 50)
        compare(target.y, 50)
        // Past it the target follows the pointer from where it was pressed.
        mouseMove(testCase, 90, 80)
        verify(movable.moveEffective)
        compare(target.x, 80)
        compare(target.y, 70)
        mouseMove(testCase, 100, 95)
        compare(target.x, 90)
        compare(target.y, 85)
        mouseRelease(testCase, 100, 95)
        verify(!movable.moveEffective)
    }

    function test_title_bar_buttons_data() {
        return [
            {tag: "two buttons", buttons: ["qrc:/images/settings/setting-minimize.svg", "qrc:/images/settings/setting-close.svg"]},
            {tag: "one button", buttons: ["qrc:/images/common/popup-close.svg"]}
        ]
    }

    function test_title_bar_buttons(data) {
        var bar = createTemporaryObject(titleBarComponent, testCase, {buttonDatas: data.buttons})
        var events = createTemporaryObject(spyComponent, testCase, {target: bar, signalName: "buttonEvent"})
        for (var i = data.buttons.length - 1; i >= 0; --i)
            mouseClick(findChild(bar, "titleButton" + i))
        compare(events.count, data.buttons.length)
        for (var j = 0; j < data.buttons.length; ++j)
            compare(events.signalArguments[j][0], data.buttons.length - 1 - j)
        var row = findChild(bar, "titleButtons")
        compare(row.x + row.width, bar.width - 14)
        compare(row.spacing, 17)
    }

    function test_title_bar_icon_click() {
        var bar = createTemporaryObject(titleBarComponent, testCase, {iconSource: "qrc:/images/logo.svg"})
        var clicks = createTemporaryObject(spyComponent, testCase, {target: bar, signalName: "iconClicked"})
        waitForRendering(bar)
        mouseClick(bar, 12 + 9, bar.height / 2)
        compare(clicks.count, 1)
        bar.iconSource = ""
        compare(findChild(bar, "titleLabel").x, 0, "no icon, the title starts at the left edge")
    }

    function test_title_bar_title_place_data() {
        return [
            {tag: "no icon", props: {}, x: 0},
            {tag: "icon", props: {iconSource: "qrc:/images/logo.svg"}, x: 12 + 18 + 14},
            {tag: "icon and spacing", props: {iconSource: "qrc:/images/logo.svg", iconRightSpacing: 4}, x: 12 + 18 + 4},
            {tag: "top margin", props: {titleTopMargin: 9}, x: 0, y: 9}
        ]
    }

    function test_title_bar_title_place(data) {
        var bar = createTemporaryObject(titleBarComponent, testCase, data.props)
        var title = findChild(bar, "titleLabel")
        compare(title.x, data.x)
        compare(title.font.pixelSize, 14)
        compare(title.x + title.width, bar.width - 14, "ends one font size before the right edge")
        if (data.y !== undefined)
            compare(title.y, data.y)
        else
            compare(title.y, (bar.height - title.height) / 2)
    }

    // KWDialog ----------------------------------------------------------------

    function test_dialog_size() {
        var dialog = createTemporaryObject(dialogComponent, testCase, {contentWidth: 400, contentHeight: 300})
        compare(dialog.width, 400 + 12)
        compare(dialog.height, 300 + 12)
        compare(dialog.titleBarHeight, 36)
        compare(dialog.windowTitleFont.pixelSize, 20)
        dialog.shadow = false
        compare(dialog.width, 400)
        compare(dialog.height, 300)
        verify(dialog.flags & Qt.FramelessWindowHint)
        compare(dialog.color, Qt.rgba(0, 0, 0, 0))
    }

    function test_dialog_title_buttons_data() {
        return [
            {tag: "close", minimumButton: false, hideOnClose: false, button: 0, buttons: 1, result: "closed"},
            {tag: "hide", minimumButton: false, hideOnClose: true, button: 0, buttons: 1, result: "hidden"},
            {tag: "minimise", minimumButton: true, hideOnClose: false, button: 0, buttons: 2, result: "minimised"},
            {tag: "close beside minimise", minimumButton: true, hideOnClose: false, button: 1, buttons: 2, result: "closed"}
        ]
    }

    function test_dialog_title_buttons(data) {
        var dialog = createTemporaryObject(dialogComponent, testCase,
                                           {minimumButton: data.minimumButton, hideOnClose: data.hideOnClose})
        var closing = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "closing"})
        showWindow(dialog)
        var bar = findChild(dialog.contentItem, "titleBar")
        var count = 0
        for (var i = 0; i < 4; ++i) {
            if (findChild(bar, "titleButton" + i))
                count = i + 1
        }
        compare(count, data.buttons)
        mouseClick(findChild(bar, "titleButton" + data.button))
        if (data.result === "minimised") {
            tryVerify(function() { return dialog.visibility === Window.Minimized || (dialog.windowState & Qt.WindowMinimized) })
        } else {
            tryCompare(dialog, "visible", false)
            compare(closing.count, data.result === "closed" ? 1 : 0, "close() asks, hide() does not")
        }
    }

    function test_dialog_moves_by_dragging() {
        var dialog = createTemporaryObject(dialogComponent, testCase, {x: 200, y: 150})
        showWindow(dialog)
        verify(typeof dialog.startSystemMove === "function", "the window system's move is reachable")
        var movable = findChild(dialog.contentItem, "movable")
        tryCompare(dialog, "x", 200)
        mousePress(movable, 100, 150)
        mouseMove(movable, 130, 170)
        mouseRelease(movable, 130, 170)
        // Without a window manager (the test's X server) the window moves itself.
        tryCompare(dialog, "x", 230)
        tryCompare(dialog, "y", 170)
        dialog.movable = false
        mousePress(movable, 100, 150)
        mouseMove(movable, 150, 150)
        mouseRelease(movable, 150, 150)
        compare(dialog.x, 230)
    }

    function test_dialog_content_source_item() {
        var dialog = createTemporaryObject(dialogComponent, testCase)
        var item = createTemporaryQmlObject("import QtQuick 2.15; Item { objectName: 'content' }", testCase)
        dialog.contentSourceItem = item
        compare(item.parent, dialog.contentArea)
        compare(dialog.contentArea.y, 36)
    }

    // ResizableWindow -----------------------------------------------------------

    // resizeWindow(dw, dh, mx, my) from a 400 x 300 window at (100, 100);
    // the minimum is 144 x 80.
    function test_resize_window_data() {
        return [
            {tag: "right", args: [50, 0, 0, 0], geometry: [100, 100, 450, 300]},
            {tag: "bottom", args: [0, 40, 0, 0], geometry: [100, 100, 400, 340]},
            {tag: "left", args: [30, 0, -30, 0], geometry: [70, 100, 430, 300]},
            {tag: "top", args: [0, -20, 0, 20], geometry: [100, 120, 400, 280]},
            {tag: "top-left", args: [-20, -10, 20, 10], geometry: [120, 110, 380, 290]},
            {tag: "left below the minimum keeps the right edge", args: [-300, 0, 300, 0], geometry: [356, 100, 144, 300]},
            {tag: "top below the minimum keeps the bottom edge", args: [0, -290, 0, 290], geometry: [100, 320, 400, 80]},
            {tag: "right below the minimum", args: [-500, 0, 0, 0], geometry: [100, 100, 144, 300]},
            {tag: "vertical only", props: {resizehorizontal: false}, args: [30, 30, -30, 0], geometry: [100, 100, 400, 330]},
            {tag: "horizontal only", props: {resizeVertical: false}, args: [30, 30, -30, -30], geometry: [70, 100, 430, 300]},
            {tag: "neither", props: {resizeVertical: false, resizehorizontal: false}, args: [30, 30, 0, 0], geometry: [100, 100, 400, 300]}
        ]
    }

    function test_resize_window(data) {
        var window = createTemporaryObject(resizableComponent, testCase, data.props || {})
        showWindow(window)
        tryCompare(window, "width", 400)
        tryCompare(window, "x", 100)
        window.resizeWindow(data.args[0], data.args[1], data.args[2], data.args[3])
        tryCompare(window, "x", data.geometry[0])
        tryCompare(window, "y", data.geometry[1])
        tryCompare(window, "width", data.geometry[2])
        tryCompare(window, "height", data.geometry[3])
    }

    // Dragging each handle by (+20, +10) from a 400 x 300 window at (100, 100).
    function test_resize_handles_data() {
        return [
            {tag: "right", handle: "handleRight", geometry: [100, 100, 420, 300]},
            {tag: "bottom", handle: "handleBottom", geometry: [100, 100, 400, 310]},
            {tag: "bottom-right", handle: "handleBottomRight", geometry: [100, 100, 420, 310]},
            {tag: "left", handle: "handleLeft", geometry: [120, 100, 380, 300]},
            {tag: "top", handle: "handleTop", geometry: [100, 110, 400, 290]},
            {tag: "top-left", handle: "handleTopLeft", geometry: [120, 110, 380, 290]},
            {tag: "bottom-left", handle: "handleBottomLeft", geometry: [120, 100, 380, 310]},
            {tag: "top-right", handle: "handleTopRight", geometry: [100, 110, 420, 290]}
        ]
    }

    function test_resize_handles(data) {
        var window = createTemporaryObject(resizableComponent, testCase)
        showWindow(window)
        tryCompare(window, "width", 400)
        tryCompare(window, "x", 100)
        var handle = findChild(window.contentItem, data.handle)
        verify(handle.enabled)
        mousePress(handle, 4, 4)
        mouseMove(handle, 24, 14)
        mouseRelease(handle, 24, 14)
        tryCompare(window, "x", data.geometry[0])
        tryCompare(window, "y", data.geometry[1])
        tryCompare(window, "width", data.geometry[2])
        tryCompare(window, "height", data.geometry[3])
    }

    function test_resizable_content_bands() {
        var window = createTemporaryObject(resizableComponent, testCase)
        var item = createTemporaryQmlObject("import QtQuick 2.15; Item {}", testCase)
        var content = window.visualContentItem
        compare(content.x, 8)
        compare(content.y, 8)
        compare(content.width, 384)
        window.resizeVertical = false
        compare(content.y, 0, "no band where nothing can be resized")
        compare(content.height, 300)
        window.resizable = false
        compare(content.x, 0)
        verify(!findChild(window.contentItem, "handleLeft").enabled)
        compare(window.color, Theme.white)
    }

    // The border frames the content: 7 pixels in where a band of 8 lies
    // outside the content, on the window's edge where the content reaches it.
    function test_resizable_border_frames_the_content_data() {
        return [
            {tag: "resizable both ways", props: {}, margins: [7, 7]},
            {tag: "vertically only", props: {resizehorizontal: false}, margins: [0, 7]},
            {tag: "horizontally only", props: {resizeVertical: false}, margins: [7, 0]},
            {tag: "not resizable", props: {resizable: false}, margins: [0, 0]}
        ]
    }

    function test_resizable_border_frames_the_content(data) {
        var window = createTemporaryObject(resizableComponent, testCase, data.props)
        showWindow(window)
        var border = findChild(window.contentItem, "windowBorder")
        verify(border !== null)
        tryCompare(border, "width", 400 - 2 * data.margins[0])
        compare(border.x, data.margins[0])
        compare(border.y, data.margins[1])
        compare(border.width, 400 - 2 * data.margins[0])
        compare(border.height, 300 - 2 * data.margins[1])
        compare(border.border.width, 1)
        compare(border.border.color, Theme.windowBorderColor)
        var content = window.visualContentItem
        verify(border.x <= content.x && border.x + border.width >= content.x + content.width,
               "no side of the border runs across the content")
        verify(border.y <= content.y && border.y + border.height >= content.y + content.height)
    }

    function test_resizable_children_go_into_the_content() {
        var window = createTemporaryQmlObject(
                    "import Kestrow.Controls 1.0; import QtQuick 2.15; ResizableWindow { Rectangle { objectName: 'mine' } }", testCase)
        var mine = findChild(window.visualContentItem, "mine")
        verify(mine !== null)
        compare(mine.parent, window.visualContentItem)
        window.destroy()
    }

    // Pop-ups -------------------------------------------------------------------

    function test_popup_size_data() {
        return [
            {tag: "without a source item", component: popupComponent, width: 240, height: 120},
            {tag: "with a source item", component: popupWithItem, width: 50, height: 30}
        ]
    }

    function test_popup_size(data) {
        var popup = createTemporaryObject(data.component, testCase)
        compare(popup.implicitWidth, data.width)
        compare(popup.implicitHeight, data.height)
        compare(popup.padding, 0)
        verify(popup.closePolicy & Popup.CloseOnEscape)
        verify(popup.closePolicy & Popup.CloseOnPressOutsideParent)
    }

    function test_popup_content_margins() {
        var popup = createTemporaryObject(popupWithItem, testCase, {x: 20, y: 20, width: 100, height: 60})
        popup.open()
        waitOpened(popup)
        var item = popup.contentSourceItem
        compare(item.x, 5)
        compare(item.y, 7)
        compare(item.width, 90)
        compare(item.height, 46)
        popup.contentXMargin = 10
        compare(item.width, 80)
    }

    function test_popup_dialog() {
        var holder = createTemporaryQmlObject("import QtQuick 2.15; Item { width: 400; height: 300 }", testCase)
        var dialog = popupDialogComponent.createObject(holder)
        dialog.show()
        waitOpened(dialog)
        compare(dialog.titleBarHeight, 36)
        compare(dialog.titleFont.pixelSize, 20)
        mouseClick(findChild(dialog.titleBarItem, "titleButton0"))
        tryCompare(dialog, "visible", false)
        dialog.show()
        waitOpened(dialog)
        holder.visible = false
        tryCompare(dialog, "visible", false, 5000, "closes when its parent hides")
        holder.visible = true
        dialog.show()
        waitOpened(dialog)
        dialog.hide()
        tryCompare(dialog, "visible", false)
    }

    function test_lists_popup_data() {
        return [
            {tag: "strings", props: {textModel: ["编辑", "删除", "复制"]}, texts: ["编辑", "删除", "复制"]},
            {tag: "textRole", props: {textRole: "name", textModel: [{name: "高清"}, {name: "标清"}]}, texts: ["高清", "标清"]}
        ]
    }

    function test_lists_popup(data) {
        var popup = createTemporaryObject(listsComponent, testCase, data.props)
        compare(popup.implicitWidth, 112)
        compare(popup.implicitHeight, data.texts.length * 32 + 8)
        var selected = createTemporaryObject(spyComponent, testCase, {target: popup, signalName: "selected"})
        popup.open()
        waitOpened(popup)
        mouseMove(testCase, testCase.width - 5, testCase.height - 5)
        popup.highlightIndex = 0
        verify(Qt.colorEqual(findChild(popup.contentItem, "listsEntry0").color, Theme.primaryNormal))
        verify(Qt.colorEqual(findChild(popup.contentItem, "listsEntry1").color, Theme.white))
        mouseClick(findChild(popup.contentItem, "listsEntry1"))
        compare(selected.count, 1)
        compare(selected.signalArguments[0][0], 1)
        compare(selected.signalArguments[0][1], data.texts[1])
    }

    // A pop-up that opens next to a resting pointer lights no entry: it
    // appears at its parent's origin with its entries on one another before
    // it is placed and its column lays them out, and the entries that were
    // under the pointer then kept their hover. A move lights the entry under
    // the pointer alone.
    function test_lists_popup_opened_under_the_pointer() {
        var popup = createTemporaryObject(listsComponent, testCase, {textModel: ["团队管理", "个人设备", "个人中心"]})
        // Opened by a click on a menu icon above it, as the main window's menu.
        var icon = createTemporaryQmlObject("import QtQuick 2.15; MouseArea { x: 12; y: 10; width: 18; height: 18; "
                                            + "property var popup; onClicked: { popup.x = 13; popup.y = 28; popup.open() } }", testCase)
        icon.popup = popup
        mouseClick(icon)
        waitOpened(popup)
        wait(50)
        var entries = [0, 1, 2].map(function(i) { return findChild(popup.contentItem, "listsEntry" + i) })
        for (var i = 0; i < 3; ++i)
            verify(Qt.colorEqual(entries[i].color, Theme.white), "entry " + i + " is not under the pointer")
        var centre = entries[2].mapToItem(testCase, entries[2].width / 2, entries[2].height / 2)
        mouseMove(testCase, centre.x, centre.y)
        tryVerify(function() { return Qt.colorEqual(entries[2].color, Theme.primaryNormal) })
        verify(Qt.colorEqual(entries[0].color, Theme.white))
        verify(Qt.colorEqual(entries[1].color, Theme.white))
        mouseMove(testCase, testCase.width - 5, testCase.height - 5)
        tryVerify(function() { return Qt.colorEqual(entries[2].color, Theme.white) }, 5000, "leaving clears it")
    }

    ListModel {
        id: qualities
        ListElement { name: "高清"; fresh: true }
        ListElement { name: "标清"; fresh: false }
    }

    function test_lists_popup_circles() {
        var popup = createTemporaryObject(listsComponent, testCase, {textModel: qualities, textRole: "name", circleRole: "fresh"})
        popup.open()
        waitOpened(popup)
        var first = findChild(popup.contentItem, "listsEntry0")
        var second = findChild(popup.contentItem, "listsEntry1")
        function dots(entry) {
            var n = 0
            for (var i = 0; i < entry.children.length; ++i) {
                if (entry.children[i].rounded !== undefined && entry.children[i].visible)
                    ++n
            }
            return n
        }
        compare(dots(first), 1)
        compare(dots(second), 0)
    }

    function test_item_lists_popup_size() {
        var popup = createTemporaryObject(itemListsComponent, testCase)
        compare(popup.implicitWidth, 112)
        compare(popup.implicitHeight, 3 * 32 + 8)
    }

    function test_simple_list_data() {
        return [
            {tag: "three rows", count: 3, rows: 3},
            {tag: "seven rows show five", count: 7, rows: 5}
        ]
    }

    function test_simple_list(data) {
        var accounts = []
        for (var i = 0; i < data.count; ++i)
            accounts.push("pilot" + i + "@example.com")
        var popup = createTemporaryObject(simpleListComponent, testCase,
                                          {model: accounts, contentItemHeight: 30, expandRightIconURL: "qrc:/images/account/history-clear.svg"})
        var selects = createTemporaryObject(spyComponent, testCase, {target: popup, signalName: "select"})
        var icons = createTemporaryObject(spyComponent, testCase, {target: popup, signalName: "expandIconClicked"})
        popup.open()
        waitOpened(popup)
        var list = findChild(popup.contentItem, "simpleList")
        compare(list.height, 30 * data.rows)
        var row = findChild(list, "simpleListRow1")
        mouseMove(row, 20, 15)
        tryCompare(popup, "currentIndex", 1)
        mouseClick(row, 20, 15)
        compare(selects.count, 1)
        compare(selects.signalArguments[0][0], 1)
        compare(selects.signalArguments[0][1], "pilot1@example.com")
        var icon = findChild(row, "rowIcon")
        verify(icon.visible)
        compare(icon.width, 20)
        popup.open()
        waitOpened(popup)
        mouseClick(icon)
        compare(icons.count, 1)
        compare(icons.signalArguments[0][0], 1)
    }

    // A row too long for the list ends in "…" and shows whole in a tool tip
    // while the pointer is on it; a row that fits has none.
    function test_simple_list_long_rows() {
        var accounts = ["pilot@example.com", "nina.long-named.newbie@example.com"]
        var popup = createTemporaryObject(simpleListComponent, testCase,
                                          {model: accounts, contentItemHeight: 30, expandRightIconURL: "qrc:/images/account/history-clear.svg"})
        popup.open()
        waitOpened(popup)
        var list = findChild(popup.contentItem, "simpleList")
        var shortRow = findChild(list, "simpleListRow0")
        var longRow = findChild(list, "simpleListRow1")
        verify(!findChild(shortRow, "rowText").truncated)
        verify(findChild(longRow, "rowText").truncated)
        mouseMove(shortRow, 20, 15)
        verify(!findChild(shortRow, "fullTextToolTip").visible)
        mouseMove(longRow, 20, 15)
        var tip = findChild(longRow, "fullTextToolTip")
        tryCompare(tip, "visible", true)
        compare(tip.text, accounts[1])
        popup.close()
    }

    // A current row set while the list is closed does not leave the opened
    // list scrolled: it opens at its start with the current row in view.
    function test_simple_list_opens_at_its_start_data() {
        return [
            {tag: "current row in the first page", current: 2, contentY: 0},
            {tag: "current row further down", current: 6, contentY: 2 * 30}
        ]
    }

    function test_simple_list_opens_at_its_start(data) {
        var accounts = []
        for (var i = 0; i < 7; ++i)
            accounts.push("pilot" + i + "@example.com")
        var popup = createTemporaryObject(simpleListComponent, testCase,
                                          {model: accounts, contentItemHeight: 30, currentIndex: data.current})
        popup.open()
        waitOpened(popup)
        var list = findChild(popup.contentItem, "simpleList")
        compare(list.height, 150)
        compare(list.contentY, data.contentY)
    }

    function test_snakebar_width_data() {
        return [
            {tag: "short", text: "a", clamp: "min"},
            {tag: "long", text: "无法连接RTMP服务器，请检查地址与网络后再试一次，或联系管理员。", clamp: "max"}
        ]
    }

    function test_snakebar_width(data) {
        var toast = createTemporaryObject(snakebarComponent, testCase, {text: data.text})
        if (data.clamp === "min")
            verify(toast.contentWidth >= 32 - 40 && toast.contentWidth < 60)
        else
            compare(toast.contentWidth, 240 - 40)
        compare(toast.padding, 20)
        toast.iconUrl = ""
        compare(findChild(toast.contentItem, "snakebarIcon").width, 0)
    }

    function test_snakebar_timeout() {
        var toast = createTemporaryObject(snakebarComponent, testCase, {text: "保存成功", timeout: 50})
        toast.open()
        waitOpened(toast)
        tryCompare(toast, "visible", false, 5000, "closes after the timeout")
        toast.timeout = 0
        toast.open()
        waitOpened(toast)
        verify(!toast.__hiding, "no timer with timeout 0")
        mouseClick(testCase, 5, testCase.height - 5)
        tryCompare(toast, "visible", false, 5000, "a release outside closes it")
        toast.timeout = 3000
        toast.open()
        waitOpened(toast)
        verify(toast.__hiding)
        toast.close()
        tryCompare(toast, "visible", false)
        verify(!toast.__hiding, "closing stops the timer")
    }

    // What a toast is told is readable for its whole time, however close
    // the next text comes: told while the toast shows others it stands
    // below them, and the toast stays its full time from then. A text it
    // shows is not shown twice; past maxLines the oldest leaves; `text` set
    // directly replaces all it shows, and retell() turns one text into
    // another (a language changed) without new time.
    function test_snakebar_tells_each_text_its_whole_time() {
        var toast = createTemporaryObject(snakebarComponent, testCase, {timeout: 600})
        toast.tell("操作超时")
        waitOpened(toast)
        compare(toast.text, "操作超时")
        // Told after part of the first one's time: the toast closes no
        // sooner than a whole time after it (a loaded machine only makes
        // it later; told after it closed, it opens anew).
        wait(400)
        var told = Date.now()
        var showing = toast.visible
        toast.tell("用户不存在")
        if (showing)
            compare(toast.text, "操作超时\n用户不存在", "told beside the other")
        else
            compare(toast.text, "用户不存在", "told after it closed, alone")
        tryCompare(toast, "visible", false, 5000)
        verify(Date.now() - told >= 550, "closed " + (Date.now() - told) + " ms after the second text")

        toast.timeout = 60000
        toast.tell("a")
        waitOpened(toast)
        toast.tell("b")
        toast.tell("a")
        compare(toast.text, "b\na", "a text it shows moves below the others")
        toast.maxLines = 3
        toast.tell("c")
        toast.tell("d")
        compare(toast.text, "a\nc\nd", "the oldest leaves past maxLines")
        verify(toast.retell("c", "C"))
        compare(toast.text, "a\nC\nd")
        verify(!toast.retell("x", "y"), "a text it does not show")
        toast.text = "another"
        compare(toast.text, "another")
        toast.tell("next")
        compare(toast.text, "another\nnext", "what was set counts as one text")
        toast.close()
        tryCompare(toast, "visible", false)
        toast.tell("alone")
        waitOpened(toast)
        compare(toast.text, "alone", "closed, it tells the next text alone")
        verify(!toast.retell("another", "x"))
        // The widest line gives the width.
        var narrow = toast.contentWidth
        toast.tell("无法连接RTMP服务器，请检查地址与网络")
        verify(toast.contentWidth > narrow)
        toast.close()
        // With no time limit, a text replaces the one it shows.
        toast.timeout = 0
        toast.tell("first")
        waitOpened(toast)
        toast.tell("second")
        compare(toast.text, "second")
        toast.close()
    }

    Component {
        id: toastPlaceComponent
        Item {
            width: 600
            height: 400
            property alias errorToast: errorToast
            property alias successToast: successToast
            Snakebar {
                id: errorToast
                y: 50 + stackOffset
                timeout: 60000
                sharesPlaceWith: successToast
            }
            Snakebar {
                id: successToast
                y: 50 + stackOffset
                timeout: 60000
                iconUrl: "qrc:/images/common/success.svg"
                sharesPlaceWith: errorToast
            }
        }
    }

    // Two toasts in one place (a page's error and success toasts): the one
    // that opens while the other shows stands below it, until the other
    // closes; whichever came first.
    function test_snakebars_in_one_place_both_show() {
        var place = createTemporaryObject(toastPlaceComponent, testCase)
        var error = place.errorToast
        var success = place.successToast
        error.tell("操作超时")
        waitOpened(error)
        compare(error.y, 50)
        success.tell("邀请成功")
        waitOpened(success)
        compare(error.y, 50, "the first stays where it is")
        compare(success.y, 50 + error.height + 8, "the second below it")
        error.tell("用户不存在")
        compare(success.y, 50 + error.height + 8, "below it as it grows")
        error.close()
        tryCompare(success, "y", 50)
        error.tell("操作超时")
        waitOpened(error)
        compare(success.y, 50)
        compare(error.y, 50 + success.height + 8, "now the error below the success")
        success.close()
        tryCompare(error, "y", 50)
        error.close()
    }

    // Dialogs -------------------------------------------------------------------

    function buttonTexts(dialog) {
        var accept = findChild(dialog.contentItem, "acceptButton")
        var reject = findChild(dialog.contentItem, "rejectButton")
        return [accept.visible ? accept.text : null, reject.visible ? reject.text : null]
    }

    // setupDialogButtons: the first flag of each side in its order of
    // precedence names the button; a side without a flag stays hidden.
    function test_setup_dialog_buttons_data() {
        return [
            {tag: "Yes | No", flags: StandardButton.Yes | StandardButton.No, zh: ["是", "否"], en: ["Yes", "No"]},
            {tag: "Ok | Save", flags: StandardButton.Ok | StandardButton.Save, zh: ["确定", null], en: ["Yes", null]},
            {tag: "Ok | Cancel", flags: StandardButton.Ok | StandardButton.Cancel, zh: ["确定", "取消"], en: ["Yes", "Cancel"]},
            {tag: "Open | Close", flags: StandardButton.Open | StandardButton.Close, zh: ["打开", "关闭"], en: ["Open", "Close"]},
            {tag: "Save", flags: StandardButton.Save, zh: ["保存", null], en: ["Save", null]},
            {tag: "Apply | Abort", flags: StandardButton.Apply | StandardButton.Abort, zh: ["应用", "中止"], en: ["Apply", "Abort"]},
            {tag: "SaveAll | NoToAll", flags: StandardButton.SaveAll | StandardButton.NoToAll, zh: ["保存所有", "否，所有"],
             en: ["Save All", "No To All"]},
            {tag: "YesToAll", flags: StandardButton.YesToAll, zh: ["是，所有", null], en: ["Yes To All", null]},
            {tag: "Retry | Cancel | No", flags: StandardButton.Retry | StandardButton.Cancel | StandardButton.No,
             zh: ["重试", "取消"], en: ["Retry", "Cancel"]},
            {tag: "Reset", flags: StandardButton.Reset, zh: ["重置", null], en: ["Reset", null]},
            {tag: "RestoreDefaults", flags: StandardButton.RestoreDefaults, zh: ["重置为默认", null], en: ["Restore to Defaults", null]},
            {tag: "Ignore | Close", flags: StandardButton.Ignore | StandardButton.Close, zh: ["忽略", "关闭"], en: ["Ignore", "Close"]},
            {tag: "Cancel only", flags: StandardButton.Cancel, zh: [null, "取消"], en: [null, "Cancel"]},
            {tag: "none", flags: StandardButton.NoButton, zh: [null, null], en: [null, null]},
            {tag: "Help only", flags: StandardButton.Help, zh: [null, null], en: [null, null]}
        ]
    }

    function test_setup_dialog_buttons(data) {
        var dialog = createTemporaryObject(containerComponent, testCase)
        dialog.setupDialogButtons(data.flags)
        dialog.open()
        waitOpened(dialog)
        compare(buttonTexts(dialog), english ? data.en : data.zh)
    }

    function test_dialog_buttons_texts_and_events() {
        var dialog = createTemporaryObject(containerComponent, testCase)
        var events = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "buttonEvent"})
        compare(dialog.__acceptText, tr("确定", "Ok"))
        compare(dialog.__rejectText, tr("取消", "Cancel"))
        dialog.setupDialogButtonsText("创建", "")
        dialog.open()
        waitOpened(dialog)
        compare(buttonTexts(dialog), ["创建", null])
        dialog.setupDialogButtons(StandardButton.Ok | StandardButton.No)
        mouseClick(findChild(dialog.contentItem, "acceptButton"))
        mouseClick(findChild(dialog.contentItem, "rejectButton"), 5, 5, Qt.LeftButton, Qt.NoModifier, 500)
        compare(events.count, 2)
        compare(events.signalArguments[0][0], StandardButton.Yes)
        compare(events.signalArguments[1][0], StandardButton.No)
        verify(dialog.visible, "an answer does not close the dialog by itself")
        mouseClick(testCase, 5, testCase.height - 5)
        verify(dialog.visible, "a click beside it does not close it")
        verify(dialog.modal)
        dialog.buttonEnabled = false
        verify(!findChild(dialog.contentItem, "acceptButton").enabled)
        dialog.hideDialogButtons()
        compare(buttonTexts(dialog), [null, null])
        dialog.close()
    }

    // Escape backs out of a question as its reject button does, while that
    // button shows and can be pressed; never while an answer is awaited, nor
    // from a dialog that offers no way back. Closing the question it reports
    // the close without an answer (NoButton), once.
    function test_escape_backs_out_of_a_question_data() {
        var kinds = [{name: "container", component: containerComponent},
                     {name: "question", component: textConfirmComponent},
                     {name: "standard", component: standardTextComponent}]
        var cases = [
            {tag: "yes and no", accept: "是", reject: "否", busy: false, closes: true},
            {tag: "yes and no, the answer awaited", accept: "是", reject: "否", busy: true, closes: false},
            {tag: "only ok", accept: "确定", reject: "", busy: false, closes: false}
        ]
        var rows = []
        for (var k = 0; k < kinds.length; ++k) {
            for (var c = 0; c < cases.length; ++c) {
                var row = Object.assign({}, cases[c], {component: kinds[k].component})
                row.tag = kinds[k].name + ": " + cases[c].tag
                rows.push(row)
            }
        }
        return rows
    }

    function test_escape_backs_out_of_a_question(data) {
        var dialog = createTemporaryObject(data.component, testCase)
        var events = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "buttonEvent"})
        dialog.setupDialogButtonsText(data.accept, data.reject)
        dialog.open()
        waitOpened(dialog)
        dialog.buttonEnabled = !data.busy
        keyClick(Qt.Key_Escape)
        if (data.closes) {
            tryVerify(function() { return !dialog.visible }, 5000, "Escape closes the question")
            compare(events.count, 1, "Escape closes without an answer, once")
            compare(events.signalArguments[0][0], StandardButton.NoButton)
        } else {
            verify(dialog.visible, "Escape leaves the dialog open")
            compare(events.count, 0, "Escape answers nothing")
        }
        dialog.close()
    }

    // However a question closes without its answer (Escape, its x, its
    // parent hidden, its user closing it), it says so once, as NoButton:
    // whoever disabled something while it asked ends the question as after
    // "no". A question answered first says nothing more as it closes, unless
    // the answer left it open to be answered again (refused at once, or by
    // the cloud: its buttons back); nor one closed while its answer is
    // awaited (its buttons disabled), whose answer ends it when it comes.
    function test_a_question_closed_without_its_answer_says_so_data() {
        var kinds = [{name: "container", component: containerComponent},
                     {name: "question", component: textConfirmComponent},
                     {name: "standard", component: standardTextComponent}]
        var ways = ["Escape", "x", "parent hidden", "closed by its user"]
        // before: what happens before it closes; "refused" answers Yes and
        // enables the buttons again at once, "refused later" disables them
        // and enables them again after the handler, "awaited" disables them.
        var cases = [
            {tag: "unanswered", before: "", events: [StandardButton.NoButton]},
            {tag: "refused at once", before: "refused", events: [StandardButton.Yes, StandardButton.NoButton]},
            {tag: "refused later", before: "refused later", events: [StandardButton.Yes, StandardButton.NoButton]},
            {tag: "answer awaited", before: "awaited", events: [StandardButton.Yes]}
        ]
        var rows = []
        for (var k = 0; k < kinds.length; ++k) {
            for (var w = 0; w < ways.length; ++w) {
                for (var c = 0; c < cases.length; ++c) {
                    // Escape does not close a question whose answer is awaited.
                    if (ways[w] === "Escape" && cases[c].before === "awaited")
                        continue
                    rows.push({tag: kinds[k].name + ", " + ways[w] + ": " + cases[c].tag, component: kinds[k].component,
                               way: ways[w], before: cases[c].before, events: cases[c].events})
                }
            }
        }
        return rows
    }

    function test_a_question_closed_without_its_answer_says_so(data) {
        var holder = createTemporaryQmlObject("import QtQuick 2.15; Item { anchors.fill: parent }", testCase)
        var dialog = createTemporaryObject(data.component, holder)
        var events = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "buttonEvent"})
        dialog.setupDialogButtonsText("是", "否")
        dialog.open()
        waitOpened(dialog)
        if (data.before !== "") {
            var handler = function(type) {
                if (type !== StandardButton.Yes)
                    return
                dialog.buttonEnabled = false
                if (data.before === "refused")
                    dialog.buttonEnabled = true
            }
            dialog.buttonEvent.connect(handler)
            mouseClick(findChild(dialog.contentItem, "acceptButton"))
            dialog.buttonEvent.disconnect(handler)
            if (data.before === "refused later")
                dialog.buttonEnabled = true
            // The dialog takes its buttons coming back for a question that
            // stands again once the handler that enabled them has run.
            if (data.before !== "awaited")
                tryVerify(function() { return dialog.__questionStands }, 5000)
            verify(dialog.visible)
        }
        if (data.way === "Escape") {
            activateWindow()
            keyClick(Qt.Key_Escape)
        } else if (data.way === "x") {
            mouseClick(findChild(dialog.contentItem, "titleButton0"))
        } else if (data.way === "parent hidden") {
            holder.visible = false
        } else {
            dialog.close()
        }
        tryVerify(function() { return !dialog.visible }, 5000, "the question closes")
        compare(events.count, data.events.length)
        for (var i = 0; i < data.events.length; ++i)
            compare(events.signalArguments[i][0], data.events[i])
        // Opened and closed again, it says so again.
        dialog.buttonEnabled = true
        dialog.open()
        waitOpened(dialog)
        dialog.close()
        compare(events.count, data.events.length + 1)
        compare(events.signalArguments[data.events.length][0], StandardButton.NoButton)
    }

    // An answer that closes the question is its last word.
    function test_a_question_answered_and_closed_says_nothing_more_data() {
        return [
            {tag: "container, yes", component: containerComponent, button: "acceptButton", type: StandardButton.Yes},
            {tag: "container, no", component: containerComponent, button: "rejectButton", type: StandardButton.No},
            {tag: "standard, yes", component: standardTextComponent, button: "acceptButton", type: StandardButton.Yes},
            {tag: "standard, no", component: standardTextComponent, button: "rejectButton", type: StandardButton.No}
        ]
    }

    function test_a_question_answered_and_closed_says_nothing_more(data) {
        var dialog = createTemporaryObject(data.component, testCase)
        var events = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "buttonEvent"})
        var closer = function() { dialog.close() }
        dialog.buttonEvent.connect(closer)
        dialog.setupDialogButtonsText("是", "否")
        dialog.open()
        waitOpened(dialog)
        mouseClick(findChild(dialog.contentItem, data.button))
        tryVerify(function() { return !dialog.visible })
        verify(!dialog.__questionStands)
        compare(events.count, 1)
        compare(events.signalArguments[0][0], data.type)
    }

    function test_dialog_button_row_alignment_data() {
        return [
            {tag: "left", alignment: Qt.AlignLeft, offset: 10, x: function(row, w) { return 10 }},
            {tag: "centre", alignment: Qt.AlignHCenter, offset: 0, x: function(row, w) { return (w - row.width) / 2 }},
            {tag: "right", alignment: Qt.AlignRight, offset: 10, x: function(row, w) { return w - row.width - 10 }}
        ]
    }

    function test_dialog_button_row_alignment(data) {
        var dialog = createTemporaryObject(containerComponent, testCase,
                                           {buttonGroupAlignment: data.alignment, buttonGroupAlignmentOffset: data.offset})
        dialog.setupDialogButtons(StandardButton.Ok | StandardButton.Cancel)
        dialog.open()
        waitOpened(dialog)
        var row = findChild(dialog.contentItem, "buttonRow")
        compare(row.x, data.x(row, row.parent.width))
        compare(row.height, 36)
        compare(row.parent.height - row.y - row.height, 26)
        compare(findChild(dialog.contentItem, "acceptButton").width, 64)
    }

    function test_title_dialogs_data() {
        return [
            {tag: "title container", component: titleContainerComponent},
            {tag: "text dialog", component: textDialogComponent},
            {tag: "text confirm dialog", component: textConfirmComponent}
        ]
    }

    function test_title_dialogs(data) {
        var dialog = createTemporaryObject(data.component, testCase)
        compare(dialog.width, 420)
        compare(dialog.height, 162)
        compare(dialog.titleFont.pixelSize, 20)
        if (dialog.openWithButton) {
            dialog.openWithButton()
            waitOpened(dialog)
            compare(buttonTexts(dialog), english ? ["Yes", "Cancel"] : ["确定", "取消"])
        } else {
            dialog.open()
            waitOpened(dialog)
            var text = findChild(dialog.contentItem, "text")
            var subtext = findChild(dialog.contentItem, "subtext")
            compare(text.font.pixelSize, 16)
            compare(subtext.font.pixelSize, 12)
            compare(subtext.y - text.y, 21 + 4)
            compare(text.height, 21)
            verify(Qt.colorEqual(subtext.color, Theme.grayDark))
        }
    }

    function test_text_confirm_buttons_follow_properties() {
        var dialog = createTemporaryObject(textConfirmComponent, testCase,
                                           {acceptButton: StandardButton.Yes, rejectButton: StandardButton.No})
        dialog.openWithButton()
        waitOpened(dialog)
        compare(buttonTexts(dialog), english ? ["Yes", "No"] : ["是", "否"])
        compare(findChild(dialog.contentItem, "content").text, "你确定要断开该连接吗？")
    }

    function test_standard_dialog_height_data() {
        return [
            {tag: "no buttons", accept: "", reject: ""},
            {tag: "buttons", accept: "保存", reject: "取消"}
        ]
    }

    function test_standard_dialog_height(data) {
        var dialog = createTemporaryObject(standardComponent, testCase, {title: "绑定设备"})
        dialog.setupDialogButtonsText(data.accept, data.reject)
        var titleHeight = dialog.titleBarItem.titleItem.height
        var buttons = data.accept !== "" ? 26 + 32 + 26 : 0
        compare(dialog.implicitWidth, 460)
        compare(dialog.implicitHeight, 18 + titleHeight + 26 + 40 + buttons)
        compare(dialog.titleBarItem.titleItem.y, 18)
    }

    function test_standard_dialog_buttons() {
        var dialog = createTemporaryObject(standardComponent, testCase)
        var events = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "buttonEvent"})
        compare(dialog.__acceptText, tr("确定", "Ok"))
        compare(dialog.__rejectText, tr("取消", "Cancel"))
        dialog.setupDialogButtonsText(tr("确定", "Ok"), tr("取消", "Cancel"))
        dialog.open()
        waitOpened(dialog)
        var accept = findChild(dialog.contentItem, "acceptButton")
        var reject = findChild(dialog.contentItem, "rejectButton")
        verify(Qt.colorEqual(accept.background.color, Theme.primaryNormal))
        verify(Qt.colorEqual(reject.background.color, Theme.white))
        mouseClick(reject)
        mouseClick(accept, 5, 5, Qt.LeftButton, Qt.NoModifier, 500)
        compare(events.signalArguments[0][0], StandardButton.No)
        compare(events.signalArguments[1][0], StandardButton.Yes)
        verify(dialog.visible)
        dialog.close()
    }

    function test_standard_text_dialog() {
        var dialog = createTemporaryObject(standardTextComponent, testCase,
                                           {contentText: "解绑后，团队成员将无法查看该设备。", title: "解绑设备"})
        dialog.setupDialogButtonsText("确定", "取消")
        dialog.open()
        waitOpened(dialog)
        var label = findChild(dialog.contentItem, "contentText")
        compare(label.x, 26)
        compare(label.horizontalAlignment, Text.AlignLeft)
        var row = findChild(dialog.contentItem, "buttonRow")
        compare(row.x + row.width, row.parent.width - 26, "buttons on the right")
        compare(row.spacing, 12)
    }

    function test_text_field_dialog() {
        var dialog = createTemporaryObject(textFieldDialogComponent, testCase)
        var submits = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "submit"})
        var closes = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "closed"})
        dialog.text = "old"
        dialog.buttonEnabled = false
        dialog.resetAndOpen()
        var inner = dialog.dialogItem
        waitOpened(inner)
        compare(dialog.text, "")
        verify(dialog.buttonEnabled)
        compare(buttonTexts(inner), english ? ["Yes", "Cancel"] : ["确定", "取消"])
        var field = dialog.fieldItem
        compare(field.height, 32)
        compare(field.width, inner.width - 80)
        // The field stands clear of the title above it and of the buttons
        // below it, in the dialog's 162 pixels.
        var title = inner.titleBarItem.titleItem
        var fieldTop = field.mapToItem(inner.contentItem, 0, 0).y
        var titleBottom = title.mapToItem(inner.contentItem, 0, title.height).y
        var buttonsTop = findChild(inner.contentItem, "acceptButton").mapToItem(inner.contentItem, 0, 0).y
        verify(fieldTop - titleBottom >= 8, "the title ends at " + titleBottom + ", the field starts at " + fieldTop)
        verify(buttonsTop - (fieldTop + field.height) >= 8,
               "the field ends at " + (fieldTop + field.height) + ", the buttons start at " + buttonsTop)
        activateWindow()
        mouseClick(field)
        tryCompare(field, "activeFocus", true)
        keyClick(Qt.Key_T)
        keyClick(Qt.Key_1)
        compare(dialog.text, "t1")
        mouseClick(findChild(inner.contentItem, "acceptButton"))
        compare(submits.count, 1)
        verify(inner.visible, "accepting leaves the dialog open")
        mouseClick(findChild(inner.contentItem, "rejectButton"), 5, 5, Qt.LeftButton, Qt.NoModifier, 500)
        tryCompare(inner, "visible", false)
        compare(closes.count, 1)
        dialog.openWithNames("创建", "")
        waitOpened(inner)
        compare(buttonTexts(inner), ["创建", null])
        dialog.close()
        tryCompare(inner, "visible", false)
    }

    // A current value opens selected in the field, which has the keyboard:
    // typing at once replaces it, or, after a key that drops the selection,
    // edits it; accepting hands on what the field shows.
    function test_text_field_dialog_keys_go_to_the_current_value_data() {
        return [
            {tag: "typed over", keys: [Qt.Key_N, Qt.Key_E, Qt.Key_W], text: "new"},
            {tag: "edited at its end", keys: [Qt.Key_End, Qt.Key_2], text: "Survey Crew2"},
            {tag: "emptied", keys: [Qt.Key_Backspace], text: ""}
        ]
    }

    function test_text_field_dialog_keys_go_to_the_current_value(data) {
        var dialog = createTemporaryObject(textFieldDialogComponent, testCase)
        var submitted = []
        dialog.submit.connect(function() { submitted.push(dialog.text) })
        dialog.text = "Survey Crew"
        activateWindow()
        dialog.openWithNames("保存", "取消")
        var inner = dialog.dialogItem
        waitOpened(inner)
        var field = dialog.fieldItem
        tryCompare(field, "activeFocus", true)
        compare(field.selectedText, "Survey Crew", "the current value is shown selected")
        for (var i = 0; i < data.keys.length; ++i)
            keyClick(data.keys[i])
        compare(field.text, data.text)
        mouseClick(findChild(inner.contentItem, "acceptButton"))
        compare(submitted, [data.text])
        dialog.close()
        tryCompare(inner, "visible", false)
    }

    // The dialog answers the keyboard: Enter (either key) in the field
    // submits as the accept button does and leaves the dialog open, Escape
    // closes it as the other button does; neither while the buttons are off
    // (a request under way).
    function test_text_field_dialog_keyboard_data() {
        return [
            {tag: "Return submits", key: Qt.Key_Return, busy: false, submits: 1, open: true},
            {tag: "Enter submits", key: Qt.Key_Enter, busy: false, submits: 1, open: true},
            {tag: "Escape closes", key: Qt.Key_Escape, busy: false, submits: 0, open: false},
            {tag: "Return while busy", key: Qt.Key_Return, busy: true, submits: 0, open: true},
            {tag: "Escape while busy", key: Qt.Key_Escape, busy: true, submits: 0, open: true}
        ]
    }

    function test_text_field_dialog_keyboard(data) {
        var dialog = createTemporaryObject(textFieldDialogComponent, testCase)
        var submits = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "submit"})
        var closes = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "closed"})
        activateWindow()
        dialog.resetAndOpen()
        var inner = dialog.dialogItem
        waitOpened(inner)
        tryCompare(dialog.fieldItem, "activeFocus", true)
        keyClick(Qt.Key_A)
        dialog.buttonEnabled = !data.busy
        keyClick(data.key)
        compare(submits.count, data.submits)
        tryCompare(inner, "visible", data.open)
        compare(closes.count, data.open ? 0 : 1)
        compare(dialog.text, "a", "the key is no text")
        dialog.close()
        tryCompare(inner, "visible", false)
    }

    // A value refused, at once or once the buttons come back after a
    // request, leaves the keyboard in the field, also when the accept
    // button was clicked: what is typed next goes on in the field.
    function test_text_field_dialog_keys_back_in_the_field_after_a_refusal_data() {
        return [
            {tag: "clicked, refused at once", click: true, request: false},
            {tag: "clicked, refused by the cloud", click: true, request: true},
            {tag: "Enter, refused by the cloud", click: false, request: true}
        ]
    }

    function test_text_field_dialog_keys_back_in_the_field_after_a_refusal(data) {
        var dialog = createTemporaryObject(textFieldDialogComponent, testCase)
        dialog.submit.connect(function() {
            if (data.request)
                dialog.buttonEnabled = false
        })
        activateWindow()
        dialog.resetAndOpen()
        var inner = dialog.dialogItem
        waitOpened(inner)
        var field = dialog.fieldItem
        tryCompare(field, "activeFocus", true)
        keyClick(Qt.Key_A)
        if (data.click)
            mouseClick(findChild(inner.contentItem, "acceptButton"))
        else
            keyClick(Qt.Key_Return)
        if (data.request) {
            verify(!dialog.buttonEnabled)
            dialog.buttonEnabled = true
        }
        tryCompare(field, "activeFocus", true)
        keyClick(Qt.Key_B)
        compare(dialog.text, "ab")
        dialog.close()
        tryCompare(inner, "visible", false)
    }

    function test_cooldown_dialog() {
        var holder = createTemporaryQmlObject("import QtQuick 2.15; Item { width: 600; height: 400 }", testCase)
        var dialog = cooldownComponent.createObject(holder)
        var done = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "done"})
        dialog.start()
        waitOpened(dialog)
        compare(dialog.timing, 30)
        compare(dialog.text, "<b>30</b>s")
        compare(dialog.textFormat, Text.RichText)
        dialog.timer.interval = 5
        tryCompare(dialog, "timing", 0, 5000)
        tryCompare(dialog, "visible", false)
        compare(done.count, 1)
        dialog.timer.interval = 1000
        dialog.start()
        waitOpened(dialog)
        compare(dialog.timing, 30, "a new start counts from 30 again")
        dialog.stop()
        tryCompare(dialog, "visible", false)
        verify(!dialog.timer.running)
        compare(done.count, 1)
        holder.destroy()
    }

    // The count-down closed before its end by a person (its x, Escape) or
    // with its parent is dismissed, once, and counts no more: its user lets
    // go of what it disabled meanwhile. Its end and stop() are no dismissal.
    function test_cooldown_dialog_closed_before_its_end_data() {
        return [{tag: "x"}, {tag: "Escape"}, {tag: "parent hidden"}, {tag: "stop()"}, {tag: "the end"}]
    }

    function test_cooldown_dialog_closed_before_its_end(data) {
        var holder = createTemporaryQmlObject("import QtQuick 2.15; Item { width: 600; height: 400 }", testCase)
        var dialog = cooldownComponent.createObject(holder)
        var dismissed = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "dismissed"})
        var done = createTemporaryObject(spyComponent, testCase, {target: dialog, signalName: "done"})
        dialog.start()
        waitOpened(dialog)
        if (data.tag === "x") {
            mouseClick(findChild(dialog.contentItem, "titleButton0"))
        } else if (data.tag === "Escape") {
            keyClick(Qt.Key_Escape)
        } else if (data.tag === "parent hidden") {
            holder.visible = false
        } else if (data.tag === "stop()") {
            dialog.stop()
        } else {
            dialog.timer.interval = 5
        }
        tryCompare(dialog, "visible", false, 5000)
        verify(!dialog.timer.running, "it counts no more")
        var byAPerson = data.tag !== "stop()" && data.tag !== "the end"
        compare(dismissed.count, byAPerson ? 1 : 0)
        compare(done.count, data.tag === "the end" ? 1 : 0)
        holder.destroy()
    }

    function test_tray_icon_brings_the_main_window_back() {
        var main = createTemporaryObject(windowComponent, testCase)
        var tray = createTemporaryObject(trayComponent, testCase, {mainWindow: main})
        verify(tray.visible)
        compare(String(tray.icon.source), "qrc:/images/TrayIcon.png")
        compare(tray.menu.items.length, 1)
        compare(tray.menu.items[0].text, tr("退出", "Exit"))
        verify(!main.visible)
        tray.activated(Platform.SystemTrayIcon.Trigger)
        tryCompare(main, "visible", true)
        main.hide()
        tray.activated(Platform.SystemTrayIcon.DoubleClick)
        tryCompare(main, "visible", true)
    }
}
