import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.2
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// The table view (column widths, cells by text, component and document,
// formats, signals, sorting, footer) and the vertical tab view (lazy pages
// that keep their state, the current text), as tables of cases.
TestCase {
    id: testCase
    name: "TableAndTabs"
    when: windowShown
    visible: true
    width: 1000
    height: 700

    Component { id: spyComponent; SignalSpy {} }
    Component { id: tableComponent; KWTableView { width: 900; height: 400 } }
    Component { id: tabsComponent; KWVTabView { width: 700; height: 400 } }
    Component {
        id: cellComponent
        Text {
            objectName: "componentCell"
            property string seen: itemData + "|" + suggestWidth + "|" + columnData.name + "|" + columnIndex + "|" + rowIndex
            text: seen
        }
    }
    Component {
        id: expandComponent
        Rectangle {
            objectName: "expand"
            property string seen: columnData.role + "|" + (textWidth > 0) + "|" + (textHeight > 0)
            width: 10
            height: 10
        }
    }

    property var rows: [
        {name: "192.168.1.20", port: 5760, bytes: 2048},
        {name: "192.168.1.21", port: 5761, bytes: 0, contentTextColor: "#F5222D"},
        {name: "10.0.0.7", port: 14550, bytes: 1 << 20}
    ]

    // Columns of a 900 wide table with row paddings 6 + 12.
    function test_column_widths_data() {
        return [
            {tag: "six fixed and one share of 0.8", columns: [
                 {role: "a", width: 100}, {role: "b", width: 100}, {role: "c", width: 100}, {role: "d", width: 100},
                 {role: "e", width: 100}, {role: "f", width: 100}, {role: "g", autoWidth: 0.8}],
             widths: [100, 100, 100, 100, 100, 100, 900 - 600 - 18], count: 0.8},
            {tag: "auto counts one", columns: [{role: "a", autoWidth: "auto"}, {role: "b", autoWidth: 3}],
             widths: [(900 - 18) / 4, (900 - 18) * 3 / 4], count: 4},
            {tag: "width 0 and no share gets nothing", columns: [{role: "a", width: 0}, {role: "b", autoWidth: "auto"}],
             widths: [0, 900 - 18], count: 1},
            {tag: "other texts count nothing", columns: [{role: "a", autoWidth: "wide"}, {role: "b", width: 200}],
             widths: [0, 200], count: 0}
        ]
    }

    function test_column_widths(data) {
        var table = createTemporaryObject(tableComponent, testCase, {columns: data.columns})
        compare(table.autoDistributeCount, data.count)
        compare(table.autoDistributeWidth, 900 - 18 - data.columns.reduce(function(sum, c) {
            return sum + (typeof c.width === "number" && c.width >= 1 ? c.width : 0) }, 0))
        for (var i = 0; i < data.widths.length; ++i)
            fuzzyCompare(table.columnWidth(i), data.widths[i], 0.001)
        table.width = 1000
        if (data.count > 0)
            verify(table.columnWidth(data.widths.length - 1) > data.widths[data.widths.length - 1], "the table's width counts")
        table.rowPaddingLeft = 100
        compare(table.autoDistributeWidth, 1000 - 112 - data.columns.reduce(function(sum, c) {
            return sum + (typeof c.width === "number" && c.width >= 1 ? c.width : 0) }, 0))
    }

    function cellTexts(table, row) {
        var texts = []
        var rowItem = findChild(table.contentItem, "row" + row)
        for (var i = 0; i < table.columns.length; ++i) {
            var cell = findChild(rowItem, "cell" + i)
            var label = cell.children[0]
            texts.push(label.visible ? label.text : null)
        }
        return texts
    }

    function test_text_cells_from_an_array() {
        var table = createTemporaryObject(tableComponent, testCase, {
            columns: [{role: "name", title: "IP", autoWidth: "auto"}, {role: "port", title: "端口", width: 120},
                      {role: "missing", title: "?", width: 80}],
            model: rows})
        compare(table.itemCount, 3)
        waitForRendering(table)
        compare(cellTexts(table, 0), ["192.168.1.20", "5760", ""])
        compare(cellTexts(table, 2), ["10.0.0.7", "14550", ""])
        var colour = findChild(findChild(table.contentItem, "row1"), "cell0").children[0].color
        verify(Qt.colorEqual(colour, "#F5222D"), "a row's own text colour")
        verify(Qt.colorEqual(findChild(findChild(table.contentItem, "row0"), "cell0").children[0].color, Theme.black))
        table.model = [{name: "127.0.0.1", port: 1}]
        compare(table.itemCount, 1)
        waitForRendering(table)
        compare(cellTexts(table, 0), ["127.0.0.1", "1", ""], "replacing the array rebuilds the rows")
    }

    function test_format() {
        var table = createTemporaryObject(tableComponent, testCase, {
            columns: [{role: "name", width: 200}, {role: "bytes", width: 200}],
            format: function(value, column) { return column === 1 ? (value / 1024) + " KB" : value },
            model: rows})
        waitForRendering(table)
        compare(cellTexts(table, 0), ["192.168.1.20", "2 KB"])
        compare(cellTexts(table, 2), ["10.0.0.7", "1024 KB"])
    }

    // A cell component or document reads the shown value, the column's
    // width, the row object, and the row's and the column's index under the
    // names columnIndex and rowIndex (swapped, as every cell reads them).
    function test_custom_cells_data() {
        return [
            {tag: "component", column: {role: "port", width: 150, component: cellComponent}, name: "componentCell"},
            {tag: "document", column: {role: "port", width: 150, uri: Qt.resolvedUrl("data/TableCell.qml")}, name: "uriCell"}
        ]
    }

    function test_custom_cells(data) {
        var table = createTemporaryObject(tableComponent, testCase, {
            columns: [{role: "name", width: 200}, data.column], model: rows})
        waitForRendering(table)
        var cell = findChild(findChild(table.contentItem, "row2"), data.name)
        verify(cell !== null)
        compare(cell.seen, "14550|150|10.0.0.7|2|1")
    }

    ListModel {
        id: connections
        ListElement { name: "b"; port: 2 }
        ListElement { name: "c"; port: 3 }
        ListElement { name: "a"; port: 1 }
        ListElement { name: "d"; port: 0 }
    }

    function test_list_model_and_sorting() {
        var table = createTemporaryObject(tableComponent, testCase, {
            columns: [{role: "name", width: 200}, {role: "port", width: 200}], model: connections})
        waitForRendering(table)
        compare(cellTexts(table, 0), ["b", "2"])
        table.sortModelBy(function(a, b) { return a.name < b.name ? -1 : (a.name > b.name ? 1 : 0) })
        compare(connections.count, 4)
        var names = []
        for (var i = 0; i < connections.count; ++i)
            names.push(connections.get(i).name)
        compare(names, ["a", "b", "c", "d"])
        table.sortModelBy(function(a, b) { return a.port - b.port })
        names = []
        for (var j = 0; j < connections.count; ++j)
            names.push(connections.get(j).name + connections.get(j).port)
        compare(names, ["d0", "a1", "b2", "c3"])
        waitForRendering(table)
        compare(cellTexts(table, 0), ["d", "0"])
    }

    function test_row_signals_and_hover() {
        var table = createTemporaryObject(tableComponent, testCase, {
            columns: [{role: "name", width: 300}, {role: "port", width: 200}], model: rows})
        var clicks = createTemporaryObject(spyComponent, testCase, {target: table, signalName: "clicked"})
        var doubles = createTemporaryObject(spyComponent, testCase, {target: table, signalName: "doubleClicked"})
        waitForRendering(table)
        var row = findChild(table.contentItem, "row1")
        compare(row.height, row.cellsHeight + 16)
        compare(row.width, 500 + 18)
        mouseClick(row, 50, row.height / 2)
        compare(clicks.count, 1)
        compare(clicks.signalArguments[0][0], 1)
        mouseDoubleClickSequence(row, 50, row.height / 2)
        compare(doubles.count, 1)
        compare(doubles.signalArguments[0][0], 1)
        mouseMove(row, 60, row.height / 2)
        var background = row.children[0].item.children[0]
        tryCompare(background, "visible", true)
        verify(Qt.colorEqual(background.color, "#22666666"))
    }

    function test_header_and_footer() {
        var footer = createTemporaryQmlObject("import QtQuick 2.15; Rectangle { objectName: 'footer'; height: 30 }", testCase)
        var table = createTemporaryObject(tableComponent, testCase, {
            columns: [{role: "name", title: "IP", width: 200, titleExpandComponent: expandComponent, titleExpandSpacing: 4},
                      {role: "port", title: "端口", width: 100, titleTextColor: "#1890FF"}],
            model: rows, footerItem: footer, footerLeftMargin: 10})
        waitForRendering(table)
        var header = table.headerItem
        compare(findChild(header, "headerCell0").x, 0)
        compare(findChild(header, "headerCell1").x, 200)
        verify(Qt.colorEqual(findChild(header, "headerCell1").children[0].color, "#1890FF"))
        compare(header.height, findChild(header, "headerCell0").height + 8 + 24)
        compare(findChild(header, "expand").seen, "name|true|true")
        compare(footer.parent.objectName, "footerHolder")
        compare(footer.parent.height, 30 + 24)
        compare(footer.y, 24)
        compare(footer.parent.x, 10)
        compare(table.headerSpacerItem.height, 2)
        verify(Qt.colorEqual(table.headerSpacerItem.color, Theme.silver))
    }

    // Vertical tabs -------------------------------------------------------------

    property int madePages: 0

    Component {
        id: countingPage
        Rectangle {
            objectName: "componentPage"
            property string typed: ""
            Component.onCompleted: testCase.madePages += 1
        }
    }

    Component {
        id: badgeWidget
        Rectangle {
            objectName: "rightWidget"
            property string seen: modelData.title + "|" + index
            width: 8
            height: 8
        }
    }

    function tabModel() {
        return [
            {title: "常规", sourceComponent: countingPage},
            {title: "日志", sourceComponent: countingPage},
            {title: "关于", url: Qt.resolvedUrl("data/TabPage.qml")}
        ]
    }

    function test_tabs_load_lazily_and_keep_their_pages() {
        madePages = 0
        var tabs = createTemporaryObject(tabsComponent, testCase, {model: tabModel()})
        compare(tabs.count, 3)
        compare(madePages, 1, "only the current page is made")
        compare(tabs.currentText, "常规")
        verify(tabs.itemAt(0).contentItem !== null)
        compare(tabs.itemAt(1).contentItem, null)
        compare(tabs.itemAt(2).contentItem, null, "a page never selected is never loaded")
        tabs.itemAt(0).contentItem.typed = "kept"
        waitForRendering(tabs)
        mouseClick(findChild(tabs, "tab1"))
        compare(tabs.currentIndex, 1)
        compare(tabs.currentText, "日志")
        compare(madePages, 2)
        verify(!tabs.itemAt(0).contentItem.parent.visible || !tabs.itemAt(0).children[0].visible, "the other page hides")
        mouseClick(findChild(tabs, "tab0"), 10, 10, Qt.LeftButton, Qt.NoModifier, 500)
        compare(tabs.currentIndex, 0)
        compare(madePages, 2, "a visited page stays loaded")
        compare(tabs.itemAt(0).contentItem.typed, "kept")
        tabs.currentIndex = 2
        compare(tabs.currentText, "关于")
        compare(tabs.itemAt(2).contentItem.objectName, "urlPage")
    }

    function test_tab_layout() {
        var tabs = createTemporaryObject(tabsComponent, testCase, {model: tabModel(), rightWidgetComponent: badgeWidget})
        waitForRendering(tabs)
        var list = findChild(tabs, "tabList")
        compare(list.width, 112)
        compare(list.spacing, 16)
        compare(findChild(tabs, "tab1").height, 48)
        compare(findChild(tabs, "tab1").y, 48 + 16)
        var area = findChild(tabs, "pageArea")
        compare(area.x, 112)
        compare(area.width, 700 - 112)
        verify(Qt.colorEqual(area.color, Theme.grayLight))
        compare(findChild(findChild(tabs, "tab2"), "rightWidget").seen, "关于|2")
        tabs.visible = false
        verify(!tabs.itemAt(0).children[0].visible, "pages hide with the tab view")
    }

    ListModel {
        id: settingsPages
    }

    function test_list_model_titles() {
        settingsPages.clear()
        settingsPages.append({title: "常规", url: Qt.resolvedUrl("data/TabPage.qml")})
        settingsPages.append({title: "日志", url: Qt.resolvedUrl("data/TabPage.qml")})
        var tabs = createTemporaryObject(tabsComponent, testCase, {model: settingsPages})
        compare(tabs.count, 2)
        compare(tabs.currentText, "常规")
        compare(tabs.itemAt(0).contentItem.objectName, "urlPage")
        settingsPages.setProperty(0, "title", "General")
        compare(tabs.currentText, "General", "the current tab's new title")
        settingsPages.setProperty(1, "title", "Log")
        compare(tabs.currentText, "General", "another tab's title changes nothing")
        tabs.currentIndex = 1
        compare(tabs.currentText, "Log")
    }

    function test_current_text_follows_the_title() {
        var model = tabModel()
        var tabs = createTemporaryObject(tabsComponent, testCase, {model: model})
        compare(tabs.currentText, "常规")
        model[0].title = "General"
        tabs.model = model
        compare(tabs.currentText, "General")
    }
}
