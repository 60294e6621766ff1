import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// The basic controls of Kestrow.Controls: their defaults, sizes, signals
// and keyboard, as tables of cases.
TestCase {
    id: testCase
    name: "BasicControls"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component { id: labelComponent; KWLabel {} }
    Component { id: textAreaComponent; KWTextArea { width: 300 } }
    Component { id: ipComponent; IPInputField {} }
    Component { id: badgeComponent; Badge {} }
    Component { id: chipsComponent; Chips {} }
    Component { id: comboComponent; KWComboBox { width: 220 } }
    Component { id: textFieldComponent; KWTextField { width: 340 } }
    Component { id: buttonComponent; KWButton {} }
    Component { id: textButtonComponent; KWTextButton {} }
    Component { id: imageButtonComponent; KWImageButton { source: "qrc:/images/common/popup-close.svg" } }
    Component { id: tooltipComponent; Tooltip {} }
    Component { id: passwordComponent; PasswordField { width: 320; height: 36 } }
    Component { id: formComponent; FormInputField { width: 320; height: 36 } }
    Component { id: scrollableComponent; KWScrollableLabel { width: 120; height: 30 } }
    Component { id: switchComponent; KWSwitch {} }
    Component { id: checkComponent; KWCheckBox {} }
    Component { id: radioComponent; KWRadioButton {} }
    Component { id: cellComponent; Cell {} }
    Component { id: labeledComponent; KWLabeledInputField { width: 340 } }
    Component { id: coloredComponent; KWColoredImage { source: "qrc:/images/common/arrow-down.svg" } }
    Component {
        id: menuComponent
        KWMenu {
            property int copies: 0
            property int pastes: 0
            Action { text: "复制"; onTriggered: copies++ }
            Action { text: "Open the management panel"; enabled: false }
            Action { text: "粘贴"; onTriggered: pastes++ }
        }
    }

    Text { id: measure; font.pixelSize: 16 }

    function textHeight(pixelSize) {
        measure.font.pixelSize = pixelSize
        measure.text = "12"
        return measure.implicitHeight
    }

    // Display pieces -------------------------------------------------------

    function test_label_defaults() {
        var label = createTemporaryObject(labelComponent, testCase, {text: "<b>nick</b>"})
        compare(label.color, Theme.black)
        compare(label.font.pixelSize, 16)
        compare(label.verticalAlignment, Text.AlignVCenter)
        // Names written by other people never turn into markup.
        compare(label.textFormat, Text.PlainText)
    }

    function test_cell_is_a_circle_around_its_text() {
        var cell = createTemporaryObject(cellComponent, testCase, {text: "7"})
        compare(cell.text, "7")
        compare(cell.font.pixelSize, 10)
        verify(cell.font.bold)
        compare(cell.implicitWidth, cell.implicitHeight)
        cell.margin = 3
        compare(cell.implicitWidth, textHeight(10) + 6)
    }

    function test_colored_image_data() {
        return [
            {tag: "tinted", useColor: true},
            {tag: "own colours", useColor: false}
        ]
    }

    function test_colored_image(data) {
        var image = createTemporaryObject(coloredComponent, testCase, {useColor: data.useColor, width: 16, height: 16})
        compare(image.status, Image.Ready)
        compare(image.implicitWidth, 16)
        compare(image.color, Theme.white)
        compare(image.mipmap, true)
        compare(image.fillMode, Image.PreserveAspectFit)
    }

    // Badge: height = content + 2 yPadding; radius by the corner kind; width
    // the content's height when narrower, else content + 2 (radius + xPadding).
    function test_badge_size_data() {
        var h = textHeight(16)
        return [
            {tag: "rounded, label 12", props: {label: "12"}, height: h + 2, minWidth: h + 2},
            {tag: "rounded, label 1", props: {label: "1"}, height: h + 2, width: h + 2},
            {tag: "rounded, no label, size 4", props: {label: "", size: 4}, height: 8, width: 8},
            {tag: "square, size 0, no label", props: {label: "", rounded: false}, height: 8, width: 0},
            {tag: "square, size 0, label", props: {label: "NEW", rounded: false}, height: h + 8, radius: 0},
            {tag: "round, size 0 label", props: {label: "NEW", rounded: false, round: true, size: 0},
             height: h + 8}
        ]
    }

    function test_badge_size(data) {
        var badge = createTemporaryObject(badgeComponent, testCase, data.props)
        compare(badge.height, data.height)
        if (data.width !== undefined)
            compare(badge.width, data.width)
        if (data.minWidth !== undefined)
            verify(badge.width >= data.minWidth, "at least as wide as high")
        if (data.radius !== undefined)
            compare(badge.radius, data.radius)
        if (badge.rounded)
            compare(badge.radius, badge.height / 2)
        else if (badge.round)
            compare(badge.radius, badge.height / 4)
        compare(badge.color, Theme.primaryRed)
    }

    function test_badge_wide_label() {
        var badge = createTemporaryObject(badgeComponent, testCase, {label: "12345", rounded: false, size: 0})
        var content = badge.sourceContentItem
        // xPadding = F / 2 = 8, radius 0.
        compare(badge.width, content.implicitWidth + 16)
        compare(badge.yPadding, 4)
    }

    function test_indicator_is_an_8px_red_dot() {
        var dot = createTemporaryObject(Qt.createComponent("qrc:/qml/Kestrow/Controls/Indicator.qml"), testCase)
        compare(dot.width, 8)
        compare(dot.height, 8)
        compare(dot.radius, 4)
        compare(dot.color, Theme.primaryRed)
    }

    function test_badge_floats_on_its_parent_corner() {
        var holder = createTemporaryQmlObject("import QtQuick 2.15; Item { width: 100; height: 40 }", testCase)
        var badge = badgeComponent.createObject(holder, {label: "3", floating: true})
        compare(badge.x, 100 - badge.width / 2)
        compare(badge.y, -badge.height / 2)
    }

    // Chips grow with their text between minWidth and maxWidth, then wrap.
    function test_chips_width_data() {
        return [
            {tag: "short", text: "a", clamp: "min"},
            {tag: "middle", text: "TCP连接管理", clamp: "none"},
            {tag: "long", text: "默认第一个连接项开启控制权，开启控制权后，连接项可发送命令消息。控制权只有一个。", clamp: "max"}
        ]
    }

    function test_chips_width(data) {
        var chips = createTemporaryObject(chipsComponent, testCase, {text: data.text})
        measure.font = chips.font
        measure.text = data.text
        var natural = measure.implicitWidth + 8 + 8 + 1
        if (data.clamp === "min") {
            compare(chips.width, 32)
        } else if (data.clamp === "max") {
            compare(chips.width, 240)
            verify(chips.height > textHeight(16) * 1.5, "a long note wraps")
        } else {
            fuzzyCompare(chips.width, natural, 1)
        }
        chips.text = "a"
        compare(chips.width, 32, "recomputed when the text changes")
    }

    function test_chips_signals() {
        var chips = createTemporaryObject(chipsComponent, testCase, {text: "TCP连接管理", x: 20, y: 20})
        var clicks = createTemporaryObject(spyComponent, testCase, {target: chips, signalName: "click"})
        var closes = createTemporaryObject(spyComponent, testCase, {target: chips, signalName: "close"})
        mouseClick(chips, chips.width / 3, chips.height / 2)
        compare(clicks.count, 1)
        mouseClick(chips, chips.width, 0)
        compare(closes.count, 1, "the close mark sits on the top-right corner")
        compare(clicks.count, 1)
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


    function test_tooltip_width_data() {
        return [
            {tag: "no maxContentWidth", max: 0, text: "RTMP服务器地址"},
            {tag: "wide enough", max: 1000, text: "RTMP"},
            {tag: "narrower than the text", max: 60, text: "RTMP服务器地址，用于连接RTMP服务器使用"}
        ]
    }

    function test_tooltip_width(data) {
        var tip = createTemporaryObject(tooltipComponent, testCase, {maxContentWidth: data.max, text: data.text})
        measure.font = tip.font
        measure.text = data.text
        compare(tip.margin, 4)
        fuzzyCompare(tip.implicitWidth, Math.min(measure.implicitWidth, data.max) + 2 * 4 + 2, 1)
        tip.radius = 6
        compare(tip.margin, 6, "the margin is at least the radius")
    }

    function test_scrollable_label_data() {
        return [
            {tag: "fits", text: "IP", tooWide: false},
            {tag: "too wide", text: "RTSP的路径部分，用于连接时URL的路径，配合IP和端口。", tooWide: true}
        ]
    }

    function test_scrollable_label(data) {
        var label = createTemporaryObject(scrollableComponent, testCase,
                                          {text: data.text, horizontalAlignment: Text.AlignRight})
        var inner = label.labelItem
        var tip = label.toolTipItem
        mouseMove(label, 10, 10)
        if (data.tooWide) {
            // At rest: as wide as the control, ending in "…", the whole text
            // in the tool tip while the pointer is on it.
            verify(label.elided)
            verify(inner.truncated)
            compare(inner.width, label.width)
            compare(inner.horizontalAlignment, Text.AlignLeft)
            tryCompare(tip, "visible", true)
            compare(tip.text, data.text)
            // Scrolled: the whole text moves under the control.
            mouseWheel(label, 10, 10, 0, -240)
            compare(label.contentX, 30, "a wheel step of 240 scrolls by 30")
            verify(!label.elided)
            compare(inner.width, inner.implicitWidth)
            verify(!inner.truncated)
            for (var i = 0; i < 40; ++i)
                mouseWheel(label, 10, 10, 0, -240)
            compare(label.contentX, inner.implicitWidth - label.width, "stops at the end")
            mouseWheel(label, 10, 10, 0, 2400)
            compare(label.contentX, 0, "and at the start")
            verify(inner.truncated, "ending in \u2026 again")
            mouseMove(testCase, testCase.width - 5, testCase.height - 5)
            tryCompare(tip, "visible", false)
        } else {
            verify(!label.elided)
            verify(!inner.truncated)
            compare(inner.width, label.width)
            compare(inner.horizontalAlignment, Text.AlignRight)
            verify(!tip.visible, "no tool tip for a text shown whole")
            mouseWheel(label, 10, 10, 0, -240)
            compare(label.contentX, 0)
        }
    }

    // Buttons -----------------------------------------------------------------

    function test_button_size_and_colours() {
        var button = createTemporaryObject(buttonComponent, testCase, {text: "Save", x: 10, y: 10})
        measure.font = button.font
        measure.text = "Save"
        fuzzyCompare(button.implicitWidth, measure.implicitWidth + 28, 1)
        fuzzyCompare(button.implicitHeight, measure.implicitHeight + 15, 1)
        compare(button.background.color, Theme.primaryDisable)
        button.highlighted = true
        compare(button.background.color, Theme.primaryNormal)
        button.pressedBackgroundColor = "red"
        button.highlightedPressedBackgroundColor = "blue"
        button.down = true
        compare(button.background.color, Qt.rgba(0, 0, 1, 1))
        button.highlighted = false
        compare(button.background.color, Qt.rgba(1, 0, 0, 1))
        button.down = undefined
        var clicks = createTemporaryObject(spyComponent, testCase, {target: button, signalName: "clicked"})
        mouseClick(button)
        compare(clicks.count, 1)
    }

    // A text longer than the button ends in "…" and shows whole in a tool
    // tip; a text that fits the button (into its paddings, as in a narrow
    // dialog button) is shown whole, with no tool tip.
    function test_button_text_too_long_for_it_data() {
        return [
            {tag: "its own width", text: "Restore to Defaults", width: 0, pixelSize: 16, cut: false},
            {tag: "into its paddings", text: "Cancel", width: 0, pixelSize: 16, cut: false, tight: true},
            {tag: "a team's tab", text: "Northern Survey Crew 24b", width: 150, pixelSize: 20, cut: true}
        ]
    }

    function test_button_text_too_long_for_it(data) {
        var button = createTemporaryObject(buttonComponent, testCase, {text: data.text, x: 10, y: 10})
        button.font.pixelSize = data.pixelSize
        var label = findChild(button, "buttonText")
        if (data.width > 0)
            button.width = data.width
        else if (data.tight)
            button.width = label.implicitWidth + 2
        var tip = findChild(button, "fullTextToolTip")
        mouseMove(button, button.width / 2, button.height / 2)
        compare(label.truncated, data.cut)
        if (data.cut) {
            verify(label.width <= button.width)
            tryCompare(tip, "visible", true)
            compare(tip.text, data.text)
        } else {
            compare(label.width, label.implicitWidth)
            verify(!tip.visible)
        }
        mouseMove(testCase, testCase.width - 5, testCase.height - 5)
        tryCompare(tip, "visible", false)
    }

    function test_text_button_paddings_and_clicks() {
        var button = createTemporaryObject(textButtonComponent, testCase, {text: "获取帮助？"})
        compare(button.leftPadding, 14)
        compare(button.topPadding, 7.5)
        var width = button.implicitWidth
        button.padding = 2
        compare([button.leftPadding, button.rightPadding, button.topPadding, button.bottomPadding], [2, 2, 2, 2])
        compare(button.implicitWidth, width - 24)
        var clicks = createTemporaryObject(spyComponent, testCase, {target: button, signalName: "clicked"})
        mouseClick(button)
        compare(clicks.count, 1)
        button.enabled = false
        mouseClick(button)
        compare(clicks.count, 1, "no click while disabled")
    }

    function test_image_button_tint_and_tip() {
        var button = createTemporaryObject(imageButtonComponent, testCase,
                                           {x: 100, y: 100, color: "black", hoveredColor: "green", pressedColor: "red"})
        compare(button.width, 18)
        compare(button.height, 18)
        var image = button.children[0]
        compare(image.color, Qt.rgba(0, 0, 0, 1))
        mouseMove(button, 9, 9)
        tryCompare(button, "hovered", true)
        compare(image.color, Qt.rgba(0, 128 / 255, 0, 1))
        verify(!button.tipsItem.visible, "no tip without a text")
        mouseMove(testCase, 0, 0)
        button.tipsText = "拷贝链接"
        mouseMove(button, 9, 9)
        tryCompare(button.tipsItem, "visible", true)
        mousePress(button)
        compare(image.color, Qt.rgba(1, 0, 0, 1))
        mouseRelease(button)
        mouseMove(testCase, 0, 0)
        tryCompare(button.tipsItem, "visible", false)
    }

    // Choices -----------------------------------------------------------------

    function test_choice_indicators_data() {
        return [
            {tag: "check box", component: checkComponent, check: function(c) {
                return String(c.indicator.source).indexOf(c.checked ? "checkbox-checked.svg" : "checkbox-unchecked.svg") > 0 }},
            {tag: "radio button", component: radioComponent, check: function(c) {
                return c.indicator.width === 14 && c.indicator.border.width === 1
                        && Qt.colorEqual(c.indicator.color, c.checked ? Theme.primaryNormal : Theme.white)
                        && Qt.colorEqual(c.indicator.border.color, c.checked ? Theme.primaryNormal : Theme.grayDark) }},
            {tag: "switch", component: switchComponent, check: function(c) {
                return String(c.indicator.source) === (c.checked ? c.openImageUrl : c.closeImageUrl).toString() }}
        ]
    }

    function test_choice_indicators(data) {
        var control = createTemporaryObject(data.component, testCase, {text: "UDP", x: 10, y: 10})
        compare(control.font.pixelSize, 16)
        verify(data.check(control), "unchecked")
        mouseClick(control)
        verify(control.checked)
        verify(data.check(control), "checked")
    }

    function test_switch_centres_its_indicator_without_text() {
        var control = createTemporaryObject(switchComponent, testCase, {width: 100})
        compare(control.indicator.x, control.leftPadding + (control.availableWidth - control.indicator.width) / 2)
        control.text = "开机启动"
        compare(control.indicator.x, control.leftPadding)
    }

    // Text inputs ---------------------------------------------------------------

    function test_text_field_paddings_data() {
        return [
            {tag: "default extend icon", props: {}, left: 12, right: "cell"},
            {tag: "no extend icon", props: {extendIcon: ""}, left: 12, right: 12},
            {tag: "icon and extend icon", props: {icon: "qrc:/images/common/success.svg"}, left: "cell", right: "cell"},
            {tag: "missing icon", props: {icon: "qrc:/images/none.svg", extendIcon: ""}, left: 12, right: 12,
             warning: /none\.svg/}
        ]
    }

    function test_text_field_paddings(data) {
        if (data.warning)
            ignoreWarning(data.warning)
        var field = createTemporaryObject(textFieldComponent, testCase, data.props)
        compare(field.leftPadding, data.left === "cell" ? field.height : data.left)
        compare(field.rightPadding, data.right === "cell" ? field.height : data.right)
        compare(field.topPadding, 3)
        compare(field.bottomPadding, 3)
        compare(field.background.implicitWidth, 340)
        compare(field.background.implicitHeight, 34)
    }

    function test_text_field_cells_emit() {
        var field = createTemporaryObject(textFieldComponent, testCase,
                                          {icon: "qrc:/images/common/success.svg", text: "abc", x: 10, y: 10})
        var extend = createTemporaryObject(spyComponent, testCase, {target: field, signalName: "extendClicked"})
        var icon = createTemporaryObject(spyComponent, testCase, {target: field, signalName: "iconClicked"})
        mouseClick(field, field.width - field.height / 2, field.height / 2)
        compare(extend.count, 1)
        mouseClick(field, field.height / 2, field.height / 2)
        compare(icon.count, 1)
        compare(field.text, "abc", "the field does not clear itself")
    }

    function test_text_field_placeholder_data() {
        return [
            {tag: "plain", props: {placeholderText: "路径"}, focus: false, colour: Theme.grayDark, backdrop: false},
            {tag: "backdrop", props: {placeholderText: "路径", textBackgroundColorEnabled: true}, focus: false,
             colour: Theme.white, backdrop: true},
            {tag: "backdrop needs an empty text", props: {placeholderText: "路径", textBackgroundColorEnabled: true, text: "a"},
             focus: false, colour: Theme.grayDark, backdrop: false},
            {tag: "hidden on focus", props: {placeholderText: "路径", placeholderHideOnFocus: true}, focus: true,
             colour: "transparent", backdrop: false},
            {tag: "kept on focus", props: {placeholderText: "路径"}, focus: true, colour: Theme.grayDark, backdrop: false}
        ]
    }

    function test_text_field_placeholder(data) {
        var field = createTemporaryObject(textFieldComponent, testCase, data.props)
        if (data.focus)
            field.forceActiveFocus()
        verify(Qt.colorEqual(field.placeholderTextColor, data.colour), String(field.placeholderTextColor))
        var backdrop = findChild(field.background, "placeholderBackdrop")
        compare(backdrop.visible, data.backdrop)
        if (data.focus) {
            field.focus = false
            testCase.forceActiveFocus()
            verify(!Qt.colorEqual(field.placeholderTextColor, "transparent"), "restored when the focus goes")
        }
    }

    function test_text_field_context_menu_data() {
        return [
            {tag: "with a selection", select: [0, 3], entries: ["复制", "粘贴"]},
            {tag: "without one", select: null, entries: ["粘贴"]}
        ]
    }

    function test_text_field_context_menu(data) {
        var field = createTemporaryObject(textFieldComponent, testCase, {text: "192.168.1.1", x: 10, y: 10})
        field.forceActiveFocus()
        if (data.select)
            field.select(data.select[0], data.select[1])
        else
            field.cursorPosition = 4
        mouseClick(field, 60, field.height / 2, Qt.RightButton)
        var menu = findChild(field, "contextMenu")
        tryCompare(menu, "opened", true)
        var texts = []
        for (var i = 0; i < menu.count; ++i)
            texts.push(menu.actionAt(i).text)
        compare(texts, data.entries)
        if (data.select) {
            compare(field.selectionStart, data.select[0])
            compare(field.selectionEnd, data.select[1])
        } else {
            compare(field.cursorPosition, 4)
        }
        menu.close()
        tryCompare(menu, "visible", false)
    }

    // A press held by a real mouse opens the menu too.
    function test_text_field_press_and_hold() {
        var field = createTemporaryObject(textFieldComponent, testCase, {text: "abcdef", x: 10, y: 10})
        waitForRendering(field)
        var menu = findChild(field, "contextMenu")
        mousePress(field, 60, field.height / 2)
        tryCompare(menu, "opened", true, 5000)
        mouseRelease(field, 60, field.height / 2)
        compare(menu.count, 1, "no selection: Paste alone")
        menu.close()
        tryCompare(menu, "visible", false)
    }

    function test_text_field_extend_effect_data() {
        return [
            {tag: "with the effect", effectEnabled: true},
            {tag: "without", effectEnabled: false}
        ]
    }

    function test_text_field_extend_effect(data) {
        var field = createTemporaryObject(textFieldComponent, testCase, {effectEnabled: data.effectEnabled, x: 10, y: 10})
        var cell = findChild(field, "extendCell")
        var effect = cell.children[0]
        compare(String(effect.source), "qrc:/images/effect/close.svg")
        verify(!effect.visible)
        mousePress(cell)
        compare(effect.visible, data.effectEnabled, "shown only while the cell is pressed")
        mouseRelease(cell)
        verify(!effect.visible)
    }

    function test_text_field_copy_and_paste() {
        var field = createTemporaryObject(textFieldComponent, testCase, {text: "abcdef", x: 10, y: 10})
        var other = createTemporaryObject(textFieldComponent, testCase, {text: "", x: 10, y: 60})
        field.forceActiveFocus()
        field.select(1, 4)
        mouseClick(field, 60, field.height / 2, Qt.RightButton)
        var menu = findChild(field, "contextMenu")
        tryCompare(menu, "opened", true)
        menu.actionAt(0).trigger()
        other.forceActiveFocus()
        mouseClick(other, 60, other.height / 2, Qt.RightButton)
        var otherMenu = findChild(other, "contextMenu")
        tryCompare(otherMenu, "opened", true)
        compare(otherMenu.count, 1)
        otherMenu.actionAt(0).trigger()
        compare(other.text, "bcd")
    }

    // Typed up to its end, a field shows its start again once the focus
    // goes; away from the keyboard a text too long for it ends in "…", the
    // whole text in a tool tip; back in it, the text is the field's own.
    function test_text_field_long_text_away_from_the_keyboard() {
        var field = createTemporaryObject(textFieldComponent, testCase, {x: 10, y: 10, width: 160})
        var other = createTemporaryObject(textFieldComponent, testCase, {x: 10, y: 60, width: 160})
        var typed = "carol.longname@example.com"
        activateWindow()
        mouseClick(field)
        tryCompare(field, "activeFocus", true)
        for (var i = 0; i < typed.length; ++i)
            keyClick(typed[i] === "." ? Qt.Key_Period : (typed[i] === "@" ? Qt.Key_At : typed[i]))
        compare(field.text, typed)
        var elided = findChild(field, "elidedText")
        verify(!elided.visible, "typing, the field shows its own text")
        verify(field.positionToRectangle(0).x < 0, "scrolled to the end typed")
        mouseClick(other)
        tryCompare(field, "activeFocus", false)
        compare(field.positionToRectangle(0).x, 0, "the start shown")
        verify(elided.visible)
        verify(elided.children[0].truncated)
        var tip = findChild(field, "fullTextToolTip")
        mouseMove(field, 30, field.height / 2)
        tryCompare(tip, "visible", true)
        compare(tip.text, typed)
        mouseClick(field)
        tryCompare(field, "activeFocus", true)
        verify(!elided.visible)
        // A short text, and a password, show as they are.
        field.text = "short"
        mouseClick(other)
        verify(!elided.visible)
        field.text = typed
        field.echoMode = TextInput.Password
        verify(!elided.visible)
    }

    function test_labeled_field_starts_after_its_prefix() {
        var field = createTemporaryObject(labeledComponent, testCase, {labelText: "rtmp://"})
        var prefix = findChild(field, "prefix")
        compare(prefix.x, 1)
        compare(prefix.color, Theme.silver)
        compare(field.leftPadding, prefix.x + prefix.width + 2)
        compare(field.labelTextColor, Theme.grayD33)
    }

    function test_form_field_clear_button() {
        var form = createTemporaryObject(formComponent, testCase, {text: "pilot@example.com", x: 10, y: 10})
        var clear = findChild(form, "clearButton")
        compare(clear.width, form.height)
        mouseClick(clear)
        compare(form.text, "")
        compare(form.passwordCharacter, "*")
        compare(form.implicitWidth, 320)
    }

    function test_password_field_eye() {
        var field = createTemporaryObject(passwordComponent, testCase, {text: "Secret-1", x: 10, y: 10})
        compare(field.echoMode, TextInput.Password)
        verify(String(field.extendIcon).indexOf("password-hide.svg") > 0)
        var inner = findChild(field, "field")
        mouseClick(inner, inner.width - inner.height / 2, inner.height / 2)
        compare(field.echoMode, TextInput.Normal)
        verify(String(field.extendIcon).indexOf("password-visible.svg") > 0)
        mouseClick(inner, inner.width - inner.height / 2, inner.height / 2)
        compare(field.echoMode, TextInput.Password)
        compare(field.text, "Secret-1")
    }

    // KWTextArea: the weight of the text stays within maximumBytes; a cut
    // never splits a character above U+FFFF.
    function test_text_area_weight_data() {
        var emoji = "\uD83D\uDE80" // U+1F680: 4 + 2
        return [
            {tag: "latin within", max: 22, text: "abcdefghijklmnopqrstuv", expected: "abcdefghijklmnopqrstuv"},
            {tag: "latin over", max: 22, text: "abcdefghijklmnopqrstuvw", expected: "abcdefghijklmnopqrstuv"},
            {tag: "eleven Chinese", max: 22, text: "东湖测绘无人机一号机的", expected: "东湖测绘无人机一号机的"},
            {tag: "twelve Chinese", max: 22, text: "东湖测绘无人机一号机的视", expected: "东湖测绘无人机一号机的"},
            {tag: "mixed", max: 22, text: "KX-4 东湖测绘无人机视频转发", expected: "KX-4 东湖测绘无人机视"},
            {tag: "odd budget", max: 5, text: "ab东西", expected: "ab东"},
            {tag: "emoji fits", max: 6, text: emoji + "a", expected: emoji},
            {tag: "emoji across the limit", max: 17, text: "aaaaaaaaaaaaa" + emoji, expected: "aaaaaaaaaaaaa"},
            {tag: "no limit", max: 0, text: "东湖测绘无人机一号机的视频转发", expected: "东湖测绘无人机一号机的视频转发"}
        ]
    }

    function test_text_area_weight(data) {
        var area = createTemporaryObject(textAreaComponent, testCase, {maximumBytes: data.max})
        area.text = data.text
        compare(area.text, data.expected)
    }

    // A long placeholder wraps inside the area instead of ending in "…".
    function test_text_area_placeholder_wraps() {
        var area = createTemporaryObject(textAreaComponent, testCase,
                                         {width: 273, height: 58, placeholderText: "Add description(maximum length of 22 characters)"})
        var placeholder = findChild(area, "placeholder")
        verify(placeholder !== null)
        compare(placeholder.wrapMode, TextEdit.WrapAtWordBoundaryOrAnywhere)
        compare(placeholder.lineCount, 2)
        verify(!placeholder.truncated)
        verify(Qt.colorEqual(placeholder.color, Theme.grayDark))
    }

    function test_text_area_typing_stops_at_the_limit() {
        var area = createTemporaryObject(textAreaComponent, testCase, {maximumBytes: 22, x: 10, y: 10})
        activateWindow()
        area.forceActiveFocus()
        area.text = "东湖测绘无人机一号机的"
        area.cursorPosition = area.length
        area.insert(area.length, "视")
        compare(area.text, "东湖测绘无人机一号机的", "the twelfth Chinese character goes again")
        keyClick(Qt.Key_A)
        compare(area.text, "东湖测绘无人机一号机的")
        compare(area.leftPadding, 11)
        compare(area.topPadding, 5)
        compare(area.background.implicitWidth, 273)
        compare(area.background.implicitHeight, 58)
    }

    // IPInputField ------------------------------------------------------------

    function boxes(field) {
        var texts = []
        for (var i = 0; i < 4; ++i)
            texts.push(findChild(field, "ipInput" + i).text)
        return texts
    }

    function focusedBox(field) {
        for (var i = 0; i < 4; ++i) {
            if (findChild(field, "ipInput" + i).activeFocus)
                return i
        }
        return -1
    }

    function typeText(text) {
        for (var i = 0; i < text.length; ++i) {
            var c = text.charAt(i)
            if (c === ".")
                keyClick(Qt.Key_Period)
            else if (c === "<")
                keyClick(Qt.Key_Backspace)
            else if (c === "[")
                keyClick(Qt.Key_Left)
            else if (c === "]")
                keyClick(Qt.Key_Right)
            else if (c === ">")
                keyClick(Qt.Key_Tab)
            else if (c === "}")
                keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            else
                keyClick(c)
        }
    }

    // "<" Backspace, "[" Left, "]" Right, ">" Tab, "}" Shift+Tab.
    function test_ip_typing_data() {
        return [
            {tag: "three digits move on", keys: "192", boxes: ["192", "", "", ""], focus: 1, text: ""},
            {tag: "a dot moves on", keys: "1.2", boxes: ["1", "2", "", ""], focus: 1, text: ""},
            {tag: "a dot in an empty box stays", keys: ".", boxes: ["", "", "", ""], focus: 0, text: ""},
            {tag: "whole address", keys: "192.168.1.20", boxes: ["192", "168", "1", "20"], focus: 3, text: "192.168.1.20"},
            {tag: "full boxes", keys: "10010010010", boxes: ["100", "100", "100", "10"], focus: 3, text: "100.100.100.10"},
            {tag: "above 255 refused", keys: "256", boxes: ["25", "", "", ""], focus: 0, text: ""},
            {tag: "leading zero refused", keys: "01", boxes: ["0", "", "", ""], focus: 0, text: ""},
            {tag: "letters refused", keys: "1a2", boxes: ["12", "", "", ""], focus: 0, text: ""},
            {tag: "backspace across boxes", keys: "1.2<<", boxes: ["", "", "", ""], focus: 0, text: ""},
            {tag: "backspace deletes the previous box's last digit", keys: "12.3<<", boxes: ["1", "", "", ""], focus: 0, text: ""},
            {tag: "left at the start goes back", keys: "12.3[[", boxes: ["12", "3", "", ""], focus: 0, text: ""},
            {tag: "right at a full end goes on", keys: "123[[[]]]", boxes: ["123", "", "", ""], focus: 1, text: ""},
            {tag: "right before the end stays", keys: "12]", boxes: ["12", "", "", ""], focus: 0, text: ""},
            {tag: "tab moves on", keys: "1>2", boxes: ["1", "2", "", ""], focus: 1, text: ""},
            {tag: "shift+tab goes back", keys: "1>2}3", boxes: ["13", "2", "", ""], focus: 0, text: ""}
        ]
    }

    function test_ip_typing(data) {
        var field = createTemporaryObject(ipComponent, testCase, {x: 10, y: 10})
        activateWindow()
        findChild(field, "ipInput0").forceActiveFocus()
        typeText(data.keys)
        compare(boxes(field), data.boxes)
        compare(focusedBox(field), data.focus)
        compare(field.text, data.text)
        compare(field.isValid, data.text !== "")
    }

    // An address typed after a click anywhere in the field lands whole: a
    // click behind an empty box starts in the first empty box; a click in
    // a box with no empty box before it stays there.
    function test_ip_click_then_type_data() {
        return [
            {tag: "empty, the middle", before: "", at: "middle", keys: "127.0.0.1", text: "127.0.0.1"},
            {tag: "empty, the last box", before: "", at: 3, keys: "127.0.0.1", text: "127.0.0.1"},
            {tag: "empty, a dot", before: "", at: "dot", keys: "10.1.2.3", text: "10.1.2.3"},
            {tag: "two parts, the last box", before: "192.168", at: 3, keys: "1.20", text: "192.168.1.20"},
            {tag: "full, the last box", before: "192.168.1.20", at: 3, keys: "]]<<5", text: "192.168.1.5"}
        ]
    }

    function test_ip_click_then_type(data) {
        var field = createTemporaryObject(ipComponent, testCase, {x: 10, y: 10})
        if (data.before !== "") {
            var parts = data.before.split(".")
            for (var i = 0; i < parts.length; ++i)
                findChild(field, "ipInput" + i).text = parts[i]
        }
        activateWindow()
        waitForRendering(field)
        if (data.at === "middle") {
            mouseClick(field, (field.width - field.height) / 2, field.height / 2)
        } else if (data.at === "dot") {
            var second = findChild(field, "ipInput1")
            var dot = second.mapToItem(field, second.width + field.pointSize / 2, second.height / 2)
            mouseClick(field, dot.x, dot.y)
        } else {
            var box = findChild(field, "ipInput" + data.at)
            mouseClick(box, box.width / 2, box.height / 2)
        }
        tryVerify(function() { return focusedBox(field) >= 0 })
        typeText(data.keys)
        compare(field.text, data.text)
    }

    function test_ip_update_data() {
        return [
            {tag: "address", ip: "10.0.0.1", boxes: ["10", "0", "0", "1"], text: "10.0.0.1"},
            {tag: "numbers as written", ip: "1e1.0x1A.3.007", boxes: ["10", "26", "3", "7"], text: "10.26.3.7"},
            {tag: "stops at 300", ip: "1.2.300.4", boxes: ["1", "2", "", ""], text: ""},
            {tag: "three parts ignored", ip: "1.2.3", boxes: ["", "", "", ""], text: ""},
            {tag: "five parts ignored", ip: "1.2.3.4.5", boxes: ["", "", "", ""], text: ""},
            {tag: "negative stops", ip: "-1.2.3.4", boxes: ["", "", "", ""], text: ""},
            {tag: "not a number stops", ip: "1.x.3.4", boxes: ["1", "", "", ""], text: ""}
        ]
    }

    function test_ip_update(data) {
        var field = createTemporaryObject(ipComponent, testCase)
        field.updateIPItems(data.ip)
        compare(boxes(field), data.boxes)
        compare(field.text, data.text)
        compare(field.isValid, data.text !== "")
    }

    function test_ip_update_keeps_earlier_parts() {
        var field = createTemporaryObject(ipComponent, testCase)
        field.updateIPItems("192.168.1.1")
        field.updateIPItems("10.20.999.4")
        compare(boxes(field), ["10", "20", "1", "1"])
        compare(field.text, "10.20.1.1")
    }

    function test_ip_clear_cell() {
        var field = createTemporaryObject(ipComponent, testCase, {x: 10, y: 10})
        field.updateIPItems("192.168.1.1")
        mouseClick(findChild(field, "clearCell"))
        compare(boxes(field), ["", "", "", ""])
        compare(field.text, "")
        verify(!field.isValid)
        compare(focusedBox(field), 0)
        compare(findChild(field, "ipInput0").cursorPosition, 0)
        compare(field.implicitWidth, 220)
        compare(field.implicitHeight, 34)
    }

    // KWComboBox --------------------------------------------------------------

    function test_combo_entries_data() {
        return [
            {tag: "strings", props: {model: ["UDP", "TCP", "RTSP"]}, texts: ["UDP", "TCP", "RTSP"]},
            {tag: "textRole over an array", props: {textRole: "remark",
                model: [{remark: "Survey drone", cid: "T-1"}, {remark: "巡检无人机", cid: "T-2"}]},
             texts: ["Survey drone", "巡检无人机"]}
        ]
    }

    function test_combo_entries(data) {
        var combo = createTemporaryObject(comboComponent, testCase, data.props)
        compare(combo.displayText, data.texts[0])
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        var list = findChild(combo.popup.contentItem, "comboList")
        tryCompare(list, "count", data.texts.length)
        for (var i = 0; i < data.texts.length; ++i)
            compare(list.itemAtIndex(i).text, data.texts[i])
        verify(String(combo.indicator.children[0].source).indexOf("arrow-up.svg") > 0, "up while open")
        compare(combo.popup.y, combo.height)
        compare(combo.popup.width, combo.width)
        // The keyboard chooses (a second click this soon would be a double click).
        activateWindow()
        tryCompare(combo, "activeFocus", true)
        keyClick(Qt.Key_Down)
        compare(combo.highlightedIndex, 1)
        verify(Qt.colorEqual(list.itemAtIndex(1).background.color, Theme.primaryNormal), "highlighted")
        keyClick(Qt.Key_Return)
        tryCompare(combo.popup, "visible", false)
        compare(combo.currentIndex, 1)
        compare(combo.displayText, data.texts[1])
        verify(String(combo.indicator.children[0].source).indexOf("arrow-down.svg") > 0)
    }

    function test_combo_popup_side_data() {
        return [
            {tag: "left", onLeft: true},
            {tag: "right", onLeft: false}
        ]
    }

    function test_combo_popup_side(data) {
        var combo = createTemporaryObject(comboComponent, testCase,
                                          {popupOnLeft: data.onLeft, sizeToContents: true, width: 300, x: 100,
                                           model: ["UDP", "H265-MPEG-TS"]})
        measure.font = combo.font
        measure.text = "H265-MPEG-TS"
        verify(combo.popup.width > measure.implicitWidth && combo.popup.width < measure.implicitWidth + 60,
               "as wide as the widest entry and its paddings")
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        compare(combo.popup.x, data.onLeft ? 0 : combo.width - combo.popup.width)
        combo.popup.close()
        combo.model = ["UDP"]
        measure.text = "UDP"
        verify(combo.popup.width < measure.implicitWidth + 60, "measured again when the model changes")
    }

    function test_combo_popup_height() {
        var many = []
        for (var i = 0; i < 30; ++i)
            many.push("entry " + i)
        var combo = createTemporaryObject(comboComponent, testCase, {model: many})
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        compare(combo.popup.height, 240, "at most maxPopupHeight")
        combo.popup.close()
        tryCompare(combo.popup, "visible", false)
        combo.model = ["UDP", "TCP"]
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        var list = findChild(combo.popup.contentItem, "comboList")
        compare(combo.popup.height, list.contentHeight + 2 * 4, "the list and twice the radius above and below")
    }

    function test_combo_label_data() {
        return [
            {tag: "left", centred: false, alignment: Text.AlignLeft},
            {tag: "centred", centred: true, alignment: Text.AlignHCenter}
        ]
    }

    // The current text ends one control height before the right edge (the
    // indicator's cell) and is elided there.
    function test_combo_label(data) {
        var combo = createTemporaryObject(comboComponent, testCase,
                                          {centeredLabel: data.centred, height: 40,
                                           model: ["一个很长很长很长很长很长很长的设备备注名称", "UDP"]})
        var label = combo.contentItem
        compare(label.horizontalAlignment, data.alignment)
        compare(label.elide, Text.ElideRight)
        compare(label.width - label.rightPadding, combo.width - combo.leftPadding - combo.height)
        verify(label.truncated)
        compare(label.color, Theme.black)
        combo.currentIndex = 1
        verify(!label.truncated)
    }

    function test_combo_entry_tool_tip_data() {
        return [
            {tag: "enabled, truncated entry", enabled: true, entry: 0, tip: true},
            {tag: "enabled, entry that fits", enabled: true, entry: 1, tip: false},
            {tag: "disabled", enabled: false, entry: 0, tip: false}
        ]
    }

    // With toolTipEnabled a truncated entry shows its whole text on hover.
    function test_combo_entry_tool_tip(data) {
        var longText = "一个很长很长很长很长很长很长的设备备注名称"
        var combo = createTemporaryObject(comboComponent, testCase,
                                          {toolTipEnabled: data.enabled, popupLabelElide: Text.ElideRight,
                                           x: 10, y: 10, model: [longText, "UDP"]})
        mouseClick(combo)
        tryCompare(combo.popup, "opened", true)
        var list = findChild(combo.popup.contentItem, "comboList")
        tryCompare(list, "count", 2)
        var entry = list.itemAtIndex(data.entry)
        compare(entry.contentItem.elide, Text.ElideRight)
        var tip = findChild(entry, "entryToolTip")
        verify(tip !== null, "each entry carries its tool tip")
        mouseMove(entry, entry.width / 2, entry.height / 2)
        tryCompare(entry, "hovered", true)
        if (data.tip)
            tryCompare(tip, "visible", true)
        else
            verify(!tip.visible)
        compare(tip.text, data.entry === 0 ? longText : "UDP")
        combo.popup.close()
        tryCompare(combo.popup, "visible", false)
    }

    // KWMenu --------------------------------------------------------------------

    function test_menu_entries_data() {
        return [
            {tag: "plain", index: 0, highlight: -1, background: Theme.white, text: Theme.black, opacity: 1},
            {tag: "highlighted", index: 0, highlight: 0, background: Theme.primaryNormal, text: Theme.white, opacity: 1},
            {tag: "disabled", index: 1, highlight: -1, background: Theme.white, text: Theme.black, opacity: 0.3}
        ]
    }

    function test_menu_entries(data) {
        var menu = createTemporaryObject(menuComponent, testCase)
        menu.popup(10, 10)
        tryCompare(menu, "opened", true)
        compare(menu.font.pixelSize, 12)
        compare(menu.background.implicitWidth, 80)
        compare(menu.background.implicitHeight, 32)
        compare(menu.background.radius, 0)
        compare(menu.topPadding, 0)
        compare(menu.bottomPadding, 0)
        menu.currentIndex = data.highlight
        var item = menu.itemAt(data.index)
        compare(item.implicitWidth, 80)
        compare(item.implicitHeight, 32)
        compare(item.font.pixelSize, 12)
        verify(Qt.colorEqual(item.background.color, data.background), "background")
        verify(Qt.colorEqual(item.contentItem.color, data.text), "text")
        compare(item.contentItem.horizontalAlignment, Text.AlignHCenter)
        compare(item.contentItem.elide, Text.ElideRight)
        compare(item.opacity, data.opacity)
        if (data.index === 1)
            verify(menu.itemAt(1).contentItem.truncated, "a long entry is elided")
        menu.close()
        tryCompare(menu, "visible", false)
    }

    // The keyboard walks the entries, skipping the disabled one, and Return
    // triggers the highlighted entry.
    function test_menu_keyboard() {
        var menu = createTemporaryObject(menuComponent, testCase)
        activateWindow()
        menu.popup(10, 10)
        tryCompare(menu, "opened", true)
        tryCompare(menu, "activeFocus", true)
        keyClick(Qt.Key_Down)
        compare(menu.currentIndex, 0)
        keyClick(Qt.Key_Down)
        compare(menu.currentIndex, 2, "the disabled entry is skipped")
        verify(Qt.colorEqual(menu.itemAt(2).background.color, Theme.primaryNormal))
        keyClick(Qt.Key_Return)
        tryCompare(menu, "visible", false)
        compare(menu.pastes, 1)
        compare(menu.copies, 0)
    }
}
