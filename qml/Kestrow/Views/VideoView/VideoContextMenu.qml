import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import PX.Managers 1.0
import "qrc:/qml/theme"

// A viewer panel's menu: four rows (quality, information overlay, decoder,
// grid size), each with its current value; hovering a row opens the list of
// its choices beside the menu, on the side where it stays inside
// popupRangeItem. Choosing an entry emits the row's signal with the entry's
// index and value.
Item {
    id: root

    property var popupRangeItem: root
    property var videoQualityNames: []
    property var videoQualityValues: []
    property string videoQualityName: qsTr("标清")
    property bool videoInfoDisplay: true
    property bool hardwareDecoder: false
    property int windowType: VideoWindowsManager.windowsCount
    readonly property var windowTypeName: ({1: "1x1", 2: "1x2", 4: "2x2", 8: "4x2"})
    readonly property alias menuPopup: menu
    readonly property alias subMenuPopup: subMenu

    signal videoQualityChanged(int index, int value)
    signal videoInfoChanged(int index, bool enable)
    signal videoDecoderChanged(int index, bool hardware)
    signal videoWindowCountChanged(int index, int count)

    // The rows, made again whenever a value they show changes.
    property var __rows: __makeRows()
    property int __subRow: -1

    // Lists from C++ (string and number lists) as JavaScript arrays.
    function __array(list) {
        var array = []
        for (var i = 0; list && i < list.length; ++i)
            array.push(list[i])
        return array
    }

    function __makeRows() {
        var windowName = windowTypeName[windowType]
        return [
            {text: qsTr("视频质量"), value: videoQualityName,
             menu: {names: __array(videoQualityNames), values: __array(videoQualityValues)}},
            {text: qsTr("视频信息"), value: videoInfoDisplay ? qsTr("开启") : qsTr("关闭"),
             menu: {names: [qsTr("开启"), qsTr("关闭")], values: [true, false]}},
            {text: qsTr("解码选择"), value: hardwareDecoder ? qsTr("硬件") : qsTr("软件"),
             menu: {names: [qsTr("软件"), qsTr("硬件")], values: [false, true]}},
            {text: qsTr("视频窗口"), value: windowName !== undefined ? windowName : "",
             menu: {names: ["1x1", "1x2", "2x2", "4x2"], values: [1, 2, 4, 8]}}
        ]
    }

    function open(x, y) {
        subMenu.close()
        __subRow = -1
        menu.currentIndex = -1
        menu.x = x
        menu.y = y
        menu.open()
    }

    function close() {
        subMenu.close()
        menu.close()
    }

    function __openSubMenu(row) {
        var entry = __rows[row]
        if (!entry || entry.menu.names.length === 0) {
            subMenu.close()
            __subRow = -1
            return
        }
        __subRow = row
        var highlight = -1
        for (var i = 0; i < entry.menu.names.length; ++i) {
            if (entry.menu.names[i] === entry.value)
                highlight = i
        }
        subMenu.textModel = entry.menu.names
        subMenu.highlightIndex = highlight
        var width = subMenu.implicitWidth
        var range = popupRangeItem ? popupRangeItem : root
        var rightEdge = root.mapToItem(range, menu.x + menu.width + 1 + width, 0).x
        subMenu.x = rightEdge <= range.width ? menu.x + menu.width + 1 : menu.x - width - 1
        subMenu.y = menu.y + menu.yMargin + row * menu.itemHeight - subMenu.yMargin
        subMenu.open()
    }

    function __choose(row, index) {
        var entry = __rows[row]
        if (!entry || index < 0 || index >= entry.menu.values.length)
            return
        var value = entry.menu.values[index]
        subMenu.close()
        if (row === 0)
            videoQualityChanged(index, value)
        else if (row === 1)
            videoInfoChanged(index, value)
        else if (row === 2)
            videoDecoderChanged(index, value)
        else if (row === 3)
            videoWindowCountChanged(index, value)
    }

    // The rows were made again (a value or the language changed): the row
    // under the pointer and its list stay.
    on__RowsChanged: {
        if (!subMenu.opened || __subRow < 0)
            return
        menu.currentIndex = __subRow
        __openSubMenu(__subRow)
    }

    ItemListsPopup {
        id: menu
        objectName: "videoMenu"
        width: 225
        height: 200
        itemHeight: 48
        model: root.__rows
        onClosed: subMenu.close()

        delegate: Rectangle {
            id: row

            readonly property bool current: ListView.isCurrentItem

            objectName: "videoMenuRow" + index
            width: ListView.view ? ListView.view.width : 225
            height: menu.itemHeight
            color: current ? Theme.primaryNormal : Theme.white

            KWLabel {
                anchors.left: parent.left
                anchors.leftMargin: 19
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 14
                color: row.current ? Theme.white : Theme.black
                text: modelData.text
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                KWLabel {
                    objectName: "videoMenuValue"
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 14
                    color: row.current ? Theme.white : Theme.gray
                    text: modelData.value
                }

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    sourceSize: Qt.size(12, 12)
                    source: row.current ? "qrc:/images/common/arrow-right-white.svg"
                                        : "qrc:/images/common/arrow-right.svg"
                }
            }

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                onEntered: {
                    menu.currentIndex = index
                    root.__openSubMenu(index)
                }
                onClicked: {
                    menu.currentIndex = index
                    root.__openSubMenu(index)
                }
            }
        }
    }

    ListsPopup {
        id: subMenu
        objectName: "videoSubMenu"
        itemHeight: 48
        implicitWidth: 112
        closePolicy: Popup.CloseOnEscape
        onSelected: root.__choose(root.__subRow, index)
    }
}
