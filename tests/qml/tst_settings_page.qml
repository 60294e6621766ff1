import QtQuick 2.15
import QtTest 1.2
import Kestrow.Stage 1.0
import Kestrow.Views 1.0
import PX.Locale 1.0

// The settings page over the real language selector, in a run that starts
// in Chinese and one that starts in English: opening the page keeps the
// language, and the language box opens and picks a language by mouse and
// by keys.
TestCase {
    id: testCase
    name: "SettingsPage"
    when: windowShown
    visible: true
    width: 600
    height: 500

    readonly property string startLanguage: Stage.language

    Component {
        id: pageComponent
        SettingsCenterView {
            width: testCase.width
            height: testCase.height
        }
    }

    function cleanup() {
        Stage.setLanguage(startLanguage)
    }

    function page() {
        var p = createTemporaryObject(pageComponent, testCase)
        waitForRendering(p)
        return p
    }

    function test_opening_keeps_the_language() {
        var start = I18n.currentLanguageIndex
        compare(I18n.supportedLanguage[start], startLanguage === "en_US" ? "English" : "简体中文")
        var box = findChild(page(), "languageComboBox")
        wait(50)
        compare(I18n.currentLanguageIndex, start)
        compare(box.currentIndex, start)
        compare(box.displayText, I18n.supportedLanguage[start])
    }

    function test_picked_by_mouse() {
        var start = I18n.currentLanguageIndex
        var other = 1 - start
        var box = findChild(page(), "languageComboBox")
        mouseClick(box)
        tryCompare(box.popup, "opened", true)
        var list = findChild(box.popup.contentItem, "comboList")
        compare(list.count, 2)
        var entry = list.itemAtIndex(other)
        verify(entry !== null)
        waitForRendering(list)
        verify(entry.visible && entry.height > 0 && entry.width >= entry.implicitWidth,
               "entry " + entry.width + " x " + entry.height + " for " + entry.implicitWidth)
        compare(entry.text, I18n.supportedLanguage[other])
        mouseClick(entry)
        tryCompare(I18n, "currentLanguageIndex", other)
        tryCompare(box.popup, "visible", false)
        compare(box.displayText, I18n.supportedLanguage[other])

        // The language shown picked again writes nothing.
        var changes = createTemporaryObject(spyComponent, testCase, {target: I18n, signalName: "languageChanged"})
        mouseClick(box)
        tryCompare(box.popup, "opened", true)
        mouseClick(list.itemAtIndex(other))
        tryCompare(box.popup, "visible", false)
        compare(changes.count, 0)
    }

    function test_picked_by_keys() {
        var start = I18n.currentLanguageIndex
        var box = findChild(page(), "languageComboBox")
        box.forceActiveFocus()
        // Closed: an arrow key takes the next entry at once.
        keyClick(start === 0 ? Qt.Key_Down : Qt.Key_Up)
        tryCompare(I18n, "currentLanguageIndex", 1 - start)
        // Open with the space bar, move, and take the entry with Return.
        keyClick(Qt.Key_Space)
        tryCompare(box.popup, "opened", true)
        keyClick(start === 0 ? Qt.Key_Up : Qt.Key_Down)
        keyClick(Qt.Key_Return)
        tryCompare(I18n, "currentLanguageIndex", start)
        tryCompare(box.popup, "visible", false)
    }

    Component { id: spyComponent; SignalSpy {} }
}
