import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// A plain pop-up list: at most maxDisplayItemCount rows show, the rest
// scroll; the hovered row is current and highlighted. A row can carry an
// icon button at its right (expandIconClicked). A text too long for its row
// ends in "…" and shows whole in a tool tip while the pointer is on it.
KWPopup {
    id: root

    property int maxDisplayItemCount: 5
    property url expandRightIconURL: ""
    property size expendRightIconSize: Qt.size(20, 20)
    property string textRole: ""
    property real contentLeftPadding: 0
    property real contentRightPadding: 0
    property real contentTopPadding: 0
    property real contentBottomPadding: 0
    // 0: as wide as the list.
    property real contentItemWidth: 0
    // 0: as high as the field that declares the pop-up (its `root`).
    property real contentItemHeight: 0
    property color fontColor: Theme.black
    property color highlightBackgroundColor: Theme.primaryDisable
    property alias model: list.model
    property alias count: list.count
    property alias currentIndex: list.currentIndex
    property alias listItem: list

    readonly property real __rowHeight: contentItemHeight > 0 ? contentItemHeight
                                                              : (parent ? parent.height : 32)

    signal select(int index, var value)
    signal expandIconClicked(int index)

    radius: 0
    implicitWidth: 128

    // A current row chosen while the list had no height scrolled it to the
    // top; opening shows the list from its start, with the current row in
    // view.
    onOpened: {
        list.positionViewAtBeginning()
        if (list.currentIndex >= 0)
            list.positionViewAtIndex(list.currentIndex, ListView.Contain)
    }

    // The pop-up takes the list's implicit height (KWPopup).
    contentSourceItem: ListView {
        id: list
        objectName: "simpleList"
        implicitHeight: Math.min(contentHeight, root.__rowHeight * root.maxDisplayItemCount)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The highlight jumps: no moving or resizing animation (a closed
        // list would otherwise keep animating towards its zero size).
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlight: Rectangle { color: root.highlightBackgroundColor }
        ScrollIndicator.vertical: ScrollIndicator {}

        delegate: Item {
            id: row

            readonly property var entry: root.textRole
                                         ? (typeof modelData === "object" && modelData !== null
                                            ? modelData[root.textRole] : model[root.textRole])
                                         : modelData

            objectName: "simpleListRow" + index
            width: root.contentItemWidth > 0 ? root.contentItemWidth : list.width
            height: root.__rowHeight

            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                onEntered: list.currentIndex = index
                onClicked: root.select(index, row.entry)
            }

            KWLabel {
                id: rowText
                objectName: "rowText"
                anchors.fill: parent
                leftPadding: root.contentLeftPadding
                rightPadding: root.contentRightPadding + (icon.visible ? icon.width : 0)
                topPadding: root.contentTopPadding
                bottomPadding: root.contentBottomPadding
                text: row.entry === undefined ? "" : String(row.entry)
                font: root.font
                color: root.fontColor
                elide: Text.ElideRight
            }

            KWImageButton {
                id: icon
                objectName: "rowIcon"
                anchors.right: parent.right
                anchors.rightMargin: root.contentRightPadding
                anchors.verticalCenter: parent.verticalCenter
                width: root.expendRightIconSize.width
                height: root.expendRightIconSize.height
                useColor: false
                source: root.expandRightIconURL
                visible: root.expandRightIconURL != ""
                onClicked: root.expandIconClicked(index)
            }

            KWToolTip {
                objectName: "fullTextToolTip"
                delay: 500
                text: rowText.text
                visible: rowMouse.containsMouse && rowText.truncated
            }
        }
    }
}
