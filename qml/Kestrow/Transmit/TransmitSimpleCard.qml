import QtQuick 2.15
import Kestrow.Controls 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/theme"
import "qrc:/qml/Kestrow/Controls" as Own

// A relay as a small card: online dot, start switch, title and transmitting
// mark in the header; below it a grid of label/value pairs (metaModel).
// Right click (or a touch press and hold) on the grid edits or deletes.
TransmitCard {
    id: root

    property bool online: __removerConfiguration ? __removerConfiguration.online : false
    property bool switchVisible: true
    property bool switchChecked: __removerConfiguration !== null
                                 && __removerConfiguration.status === RemoverConfiguration.OpenedStatus
    property bool switchEnabled: __removerConfiguration !== null
    property bool transmitOpened: __removerConfiguration ? __removerConfiguration.transmiting : false
    property bool contextMenuEnabled: true
    property string proto: "None"
    property string ip: "0.0.0.0"
    property string port: "0"
    property string desc: __removerConfiguration ? __removerConfiguration.description : ""
    property string title: __removerConfiguration ? __removerConfiguration.name : "Unload"
    property int titleBarHeight: header.height + gridArea.topMargin + 1
    property var metaModel: [qsTr("协议"), proto, qsTr("IP"), ip, qsTr("端口"), port, qsTr("备注"), desc]
    property real _bottomPadding: 0
    property var __cells: []

    width: 164
    height: 130
    backgroundColor: transmitOpened ? Theme.primaryDisable : Theme.white

    function __rebuild() {
        var cells = []
        var m = metaModel || []
        for (var i = 0; i + 1 < m.length; i += 2)
            cells.push(m[i], ":", m[i + 1] === undefined || m[i + 1] === null ? "" : String(m[i + 1]))
        __cells = cells
    }
    onMetaModelChanged: __rebuild()
    Component.onCompleted: __rebuild()

    // A click on the switch starts a closed relay and stops an open one.
    function __toggle() {
        var relay = __removerConfiguration
        if (!relay || !switchEnabled)
            return
        if (relay.status === RemoverConfiguration.ClosedStatus)
            relay.status = RemoverConfiguration.OpeningStatus
        else if (relay.status === RemoverConfiguration.OpenedStatus)
            relay.status = RemoverConfiguration.ClosingStatus
    }

    Item {
        id: header
        objectName: "header"
        y: 4
        width: parent.width
        height: 20

        Rectangle {
            id: dot
            objectName: "onlineDot"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: root.online ? Theme.primaryGreen : Theme.grayDark
        }

        Image {
            id: startSwitch
            objectName: "startSwitch"
            anchors.left: dot.right
            anchors.leftMargin: 6
            anchors.verticalCenter: dot.verticalCenter
            width: 20
            height: 20
            sourceSize: Qt.size(36, 20)
            fillMode: Image.PreserveAspectFit
            visible: root.switchVisible
            source: root.switchChecked ? "qrc:/images/transmit/switch_open.svg" : "qrc:/images/transmit/switch_close.svg"

            MouseArea {
                anchors.fill: parent
                enabled: root.switchEnabled
                cursorShape: Qt.PointingHandCursor
                onClicked: root.__toggle()
            }
        }

        KWScrollableLabel {
            id: titleLabel
            objectName: "title"

            readonly property Item leftItem: root.switchVisible ? startSwitch : dot
            readonly property real place: transmitIcon.x - 4 - (leftItem.x + leftItem.width + 4)
            readonly property real shift: root.switchVisible && labelItem.implicitWidth < place
                                          ? Math.min((startSwitch.width + 6) / 2, (place - labelItem.implicitWidth) / 2)
                                          : 0

            x: leftItem.x + leftItem.width + 4 - shift
            width: place
            height: parent.height
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 12
            labelItem.verticalAlignment: Text.AlignVCenter
            text: root.title
        }

        Image {
            id: transmitIcon
            objectName: "transmitIcon"
            x: parent.width - width - 3
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            sourceSize: Qt.size(20, 20)
            source: root.transmitOpened ? "qrc:/images/transmit/transmit_open.svg"
                                        : "qrc:/images/transmit/transmit_close.svg"
        }
    }

    Rectangle {
        id: headerLine
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Theme.grayDark
    }

    Item {
        id: gridArea
        objectName: "gridArea"

        readonly property real topMargin: 3

        anchors.top: headerLine.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: Math.max((12 + 5) * 4, root.height - y - root._bottomPadding)

        Flickable {
            id: gridFlick
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: grid.height + grid.y + 8
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds

            Grid {
                id: grid
                objectName: "settingsGrid"
                x: 14
                y: gridArea.topMargin
                width: gridFlick.width - 14 - 21
                columns: 3
                rowSpacing: 5

                // The label column is 30 wide; a longer label (English "Proto")
                // widens it at the value column's cost instead of wrapping.
                readonly property real labelWidth: {
                    var widest = 30
                    for (var i = 0; i < root.__cells.length; i += 3)
                        widest = Math.max(widest, Math.ceil(labelMetrics.advanceWidth(root.__cells[i])) + 3)
                    return Math.min(widest, 60)
                }

                KWLabel {
                    id: labelSample
                    visible: false
                    font.pixelSize: 12
                }

                FontMetrics {
                    id: labelMetrics
                    font: labelSample.font
                }

                // Every row one line, 14 high: the five rows of a video card
                // fit above its quality bar. A value too long for its column
                // ends in "…" and shows whole in a tool tip, rather than
                // breaking mid-word onto lines the card has no room for.
                readonly property real rowHeight: 14

                Repeater {
                    model: root.__cells

                    delegate: KWLabel {
                        id: cell
                        width: index % 3 === 0 ? grid.labelWidth : (index % 3 === 1 ? 12 : 122 - grid.labelWidth)
                        height: grid.rowHeight
                        text: modelData
                        color: Theme.grayDark
                        font.pixelSize: 12
                        elide: Text.ElideRight

                        HoverHandler {
                            id: hover
                        }

                        Own.KWToolTip {
                            objectName: "cellToolTip"
                            visible: hover.hovered && cell.truncated
                            text: cell.text
                        }
                    }
                }
            }
        }

        // The inner shadow at the bottom while there is more below.
        Rectangle {
            objectName: "moreShadow"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 6
            visible: gridFlick.contentHeight > gridFlick.height && !gridFlick.atYEnd
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: Theme.scrollableShadowColor }
            }
        }

        MouseArea {
            id: menuArea
            objectName: "menuArea"
            anchors.fill: parent
            enabled: root.contextMenuEnabled
            acceptedButtons: Qt.RightButton | Qt.LeftButton
            propagateComposedEvents: true
            onClicked: {
                if (mouse.button === Qt.RightButton)
                    root.__openMenu(mouse.x, mouse.y)
                else
                    mouse.accepted = false
            }
            onPressAndHold: {
                if (mouse.source === Qt.MouseEventSynthesizedByQt)
                    root.__openMenu(mouse.x, mouse.y)
            }
        }
    }

    // "删除": the relay goes at once, without a question.
    function __remove() {
        if (__removerConfiguration)
            LinkRemoverManager.removeConfiguration(__removerConfiguration)
    }

    function __openMenu(x, y) {
        var p = menuArea.mapToItem(root.contentHolder, x, y)
        menu.x = p.x
        menu.y = p.y
        menu.open()
        root.contextMenu()
    }

    ListsPopup {
        id: menu
        objectName: "contextMenu"
        textModel: [qsTr("编辑"), qsTr("删除")]
        onSelected: {
            close()
            if (index === 0)
                root.edit()
            else if (index === 1)
                root.__remove()
        }
    }
}
