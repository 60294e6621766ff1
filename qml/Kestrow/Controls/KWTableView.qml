import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15
import "qrc:/qml/theme"
import "Lists.js" as Lists

// A table over a list of objects (a JavaScript array, or a list model whose
// roles are the members), described by `columns`. A column object:
//
//   role                  the member shown
//   title, titleTextColor the header text and its colour (black)
//   width                 a number of at least 1 fixes the column's width
//   autoWidth             otherwise its share of the rest: "auto" counts 1,
//                         a number itself, anything else 0
//   component | uri       the cell (a component or a document URL) instead
//                         of a text; it reads itemData (the shown value),
//                         suggestWidth, columnData (the row object),
//                         columnIndex (the ROW's index, -1 without one) and
//                         rowIndex (the COLUMN's index): the two index names
//                         are swapped on purpose, as every cell reads them
//   titleExpandComponent, titleExpandSpacing
//                         an item after the title (it reads columnData,
//                         textWidth, textHeight) and the gap before it
//
// `format(value, columnIndex)` may turn a member into the shown value.
Item {
    id: root

    property var columns: []
    property real autoDistributeWidth: 0
    property real autoDistributeCount: 0
    property real rowPaddingLeft: 6
    property real rowPaddingRight: 12
    property real rowPaddingTop: 8
    property real rowPaddingBottom: 8
    property font headerFont: Qt.font({pointSize: 10})
    property font contentFont: Qt.font({pointSize: 10})
    property color backgroundColor: Theme.white
    property color backgroundHoveredColor: "#22666666"
    property color backgroundPressedColor: "#22666666"
    property color spacerColor: "#22222222"
    property int spacerSize: 1
    property int spacing: 24
    property bool shadowEnabled: true
    property int headerLeftMargin: rowPaddingLeft
    property int headerRightMargin: rowPaddingRight
    property int headerTopMargin: rowPaddingTop
    property int headerBottomMargin: spacing
    property int headerSpacerSize: 2
    property color headerSpacerColor: Theme.silver
    property int textHorizontalAlignment: Text.AlignHCenter
    property int textVerticalAlignment: Text.AlignVCenter
    property int contentItemY: rowsArea.y
    property color contentDefaultTextColor: Theme.black
    property Item footerItem: null
    property int footerLeftMargin: 0
    property int footerRightMargin: 0
    property int footerTopMargin: spacing
    property int footerBottomMargin: 0
    property var format: null
    // The background of a row; it reads `hovered` and `pressed`.
    property Component rowItem: Component {
        Item {
            Rectangle {
                anchors.fill: parent
                visible: hovered || pressed
                color: pressed ? root.backgroundPressedColor : root.backgroundHoveredColor
            }
            Rectangle {
                x: root.rowPaddingLeft
                width: parent.width - root.rowPaddingLeft - root.rowPaddingRight
                height: root.spacerSize
                anchors.bottom: parent.bottom
                color: root.spacerColor
            }
        }
    }
    property alias model: list.model
    property alias itemCount: list.count
    property alias headerItem: header
    property alias headerSpacerItem: headerSpacer
    property alias contentItem: list

    // The computed width of each column.
    property var __widths: []
    // Flipped by a click on a header cell; the table does not sort itself.
    property bool __ascending: true

    signal clicked(var index)
    signal doubleClicked(var index)

    function __autoRatio(column) {
        var value = column.autoWidth
        if (value === "auto")
            return 1
        return typeof value === "number" ? value : 0
    }

    function __isFixed(column) {
        return typeof column.width === "number" && column.width >= 1
    }

    function calculateWidth() {
        var rest = width
        var count = 0
        var cols = columns || []
        for (var i = 0; i < cols.length; ++i) {
            if (__isFixed(cols[i]))
                rest -= cols[i].width
            else
                count += __autoRatio(cols[i])
        }
        autoDistributeCount = count
        autoDistributeWidth = rest - (rowPaddingLeft + rowPaddingRight)
        var widths = []
        for (var j = 0; j < cols.length; ++j) {
            var c = cols[j]
            if (c.width !== undefined && c.width !== 0)
                widths.push(c.width)
            else
                widths.push(count > 0 ? autoDistributeWidth * __autoRatio(c) / count : 0)
        }
        __widths = widths
    }

    function columnWidth(index) {
        return index >= 0 && index < __widths.length ? __widths[index] : 0
    }

    // Sorts a list model in place: each row, in sorted order, moves to the
    // end with an empty placeholder left in its place (so that the indexes
    // still to move stay valid); then the placeholders go.
    function sortModelBy(compareFunc) {
        var m = model
        if (!m || m.count === undefined)
            return
        var n = m.count
        var order = []
        for (var i = 0; i < n; ++i)
            order.push(i)
        order.sort(function(a, b) { return compareFunc(m.get(a), m.get(b)) })
        for (var k = 0; k < n; ++k) {
            m.move(order[k], m.count - 1, 1)
            m.insert(order[k], {})
        }
        m.remove(0, n)
    }

    function __placeFooter() {
        if (footerItem) {
            footerItem.parent = footerHolder
            footerItem.x = 0
            footerItem.y = Qt.binding(function() { return root.footerTopMargin })
            footerItem.width = Qt.binding(function() { return footerHolder.width })
        }
    }

    onColumnsChanged: calculateWidth()
    onWidthChanged: calculateWidth()
    onRowPaddingLeftChanged: calculateWidth()
    onRowPaddingRightChanged: calculateWidth()
    onFooterItemChanged: __placeFooter()
    Component.onCompleted: {
        calculateWidth()
        __placeFooter()
    }

    Item {
        id: header
        objectName: "header"
        width: parent.width
        height: headerRow.height + root.headerTopMargin + root.headerBottomMargin
        z: 1

        Row {
            id: headerRow
            x: root.headerLeftMargin
            y: root.headerTopMargin

            Repeater {
                model: root.columns

                delegate: Item {
                    id: headerCell
                    objectName: "headerCell" + index

                    readonly property var column: modelData

                    width: Math.max(root.columnWidth(index), titleLabel.implicitWidth)
                    height: Math.max(titleLabel.implicitHeight, expand.item ? expand.item.height : 0)

                    KWLabel {
                        id: titleLabel
                        width: parent.width
                        height: parent.height
                        text: headerCell.column.title !== undefined ? headerCell.column.title : ""
                        font: root.headerFont
                        color: headerCell.column.titleTextColor !== undefined ? headerCell.column.titleTextColor : Theme.black
                        horizontalAlignment: root.textHorizontalAlignment
                        verticalAlignment: root.textVerticalAlignment
                    }

                    Loader {
                        id: expand
                        readonly property var columnData: headerCell.column
                        readonly property real textWidth: titleLabel.contentWidth
                        readonly property real textHeight: titleLabel.contentHeight
                        x: (titleLabel.width + titleLabel.contentWidth) / 2
                           + (headerCell.column.titleExpandSpacing !== undefined ? headerCell.column.titleExpandSpacing : 0)
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: headerCell.column.titleExpandComponent !== undefined
                                         ? headerCell.column.titleExpandComponent : null
                    }

                    MouseArea {
                        anchors.fill: parent
                        z: -1
                        onClicked: root.__ascending = !root.__ascending
                    }
                }
            }
        }
    }

    Item {
        id: rowsArea
        objectName: "rowsArea"
        anchors.top: header.bottom
        anchors.bottom: footerHolder.top
        width: parent.width
        clip: true

        Rectangle {
            id: rowsBackground
            anchors.fill: parent
            color: root.backgroundColor
        }

        InnerShadow {
            anchors.fill: rowsBackground
            source: rowsBackground
            visible: root.shadowEnabled
            verticalOffset: 4
            radius: 12
            samples: 32
            color: Theme.scrollableShadowColor
        }

        ListView {
            id: list
            objectName: "rows"
            anchors.fill: parent
            anchors.topMargin: root.spacing / 2
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }

            delegate: Item {
                id: row

                readonly property var rowObject: Lists.isList(root.model) ? modelData : model
                readonly property int rowIndex: index === undefined ? -1 : index
                readonly property real cellsHeight: cells.maxCellHeight

                objectName: "row" + index
                width: cells.width + root.rowPaddingLeft + root.rowPaddingRight
                height: cellsHeight + root.rowPaddingTop + root.rowPaddingBottom

                Loader {
                    anchors.fill: parent
                    readonly property bool hovered: rowMouse.containsMouse
                    readonly property bool pressed: rowMouse.pressed
                    sourceComponent: root.rowItem
                }

                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.clicked(row.rowIndex)
                    onDoubleClicked: root.doubleClicked(row.rowIndex)
                }

                Row {
                    id: cells
                    x: root.rowPaddingLeft
                    y: root.rowPaddingTop

                    readonly property real maxCellHeight: {
                        var h = 0
                        for (var i = 0; i < children.length; ++i) {
                            var cell = children[i]
                            if (cell.contentHeight !== undefined)
                                h = Math.max(h, cell.contentHeight)
                        }
                        return h
                    }

                    Repeater {
                        model: root.columns

                        delegate: Item {
                            id: cell

                            readonly property var column: modelData
                            readonly property int columnNumber: index
                            readonly property var rawValue: row.rowObject ? row.rowObject[column.role] : undefined
                            readonly property var shownValue: typeof root.format === "function"
                                                              ? root.format(rawValue, columnNumber) : rawValue
                            readonly property bool custom: column.component !== undefined || column.uri !== undefined
                            readonly property real contentHeight: custom ? (loader.item ? loader.item.height : 0)
                                                                         : text.implicitHeight

                            objectName: "cell" + index
                            width: root.columnWidth(index)
                            height: cells.maxCellHeight

                            KWLabel {
                                id: text
                                visible: !cell.custom
                                width: parent.width
                                anchors.verticalCenter: parent.verticalCenter
                                text: cell.shownValue === undefined || cell.shownValue === null ? "" : String(cell.shownValue)
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                font: root.contentFont
                                color: row.rowObject && row.rowObject.contentTextColor !== undefined
                                       ? row.rowObject.contentTextColor : root.contentDefaultTextColor
                                horizontalAlignment: root.textHorizontalAlignment
                                verticalAlignment: root.textVerticalAlignment
                            }

                            Loader {
                                id: loader
                                // The names a cell component reads (the two
                                // index names are swapped, see above).
                                readonly property var itemData: cell.shownValue
                                readonly property real suggestWidth: cell.width
                                readonly property var columnData: row.rowObject
                                readonly property int columnIndex: row.rowIndex
                                readonly property int rowIndex: cell.columnNumber

                                anchors.verticalCenter: parent.verticalCenter
                                active: cell.custom
                                sourceComponent: cell.column.component !== undefined ? cell.column.component : null
                                source: cell.column.component === undefined && cell.column.uri !== undefined ? cell.column.uri : ""
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            id: headerSpacer
            objectName: "headerSpacer"
            width: parent.width
            height: root.headerSpacerSize
            color: root.headerSpacerColor
        }
    }

    Item {
        id: footerHolder
        objectName: "footerHolder"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: root.footerLeftMargin
        anchors.rightMargin: root.footerRightMargin
        height: root.footerItem ? root.footerItem.height + root.footerTopMargin + root.footerBottomMargin : 0
    }
}
