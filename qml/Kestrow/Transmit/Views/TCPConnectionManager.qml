import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// The clients of a MAVLink relay's TCP server: address, port, since when,
// the bytes each way with the switches that let the server read from and
// write to it, the controller role, and a button that cuts the connection
// after a question. The column titles speak from the client's side: "Sent"
// is what the server received. Closing the window only hides it; the
// number of clients that arrived while it was hidden is unhandledConnections.
// The table holds rows only while the window is shown: a hidden window
// counts the list and builds nothing, however often clients come and go.
KWDialog {
    id: dialog

    property color titleTextColor: Theme.grayD33
    property var connections: []
    readonly property int unhandledConnections: __private.unhandledConnections
    readonly property var tableColumns: [
        { title: CommonTexts.address, role: "hostAddress", width: 142, titleTextColor: titleTextColor },
        { title: CommonTexts.port, role: "port", width: 120, titleTextColor: titleTextColor },
        { title: CommonTexts.createdAt, role: "createdAt", width: 246, titleTextColor: titleTextColor },
        { title: CommonTexts.sentBytes, role: "recvBytes", width: 140, titleTextColor: titleTextColor,
          component: readableCell },
        { title: CommonTexts.receivedBytes, role: "sentBytes", width: 140, titleTextColor: titleTextColor,
          component: writableCell },
        { title: CommonTexts.controller, role: "role", width: 0, autoWidth: 0.8, titleTextColor: titleTextColor,
          component: adminCell, titleExpandComponent: questionMark, titleExpandSpacing: 4 },
        { role: "", width: 32, component: closeCell }
    ]
    readonly property alias table: table
    readonly property alias confirmation: confirmation
    readonly property alias explanation: explanation
    readonly property int rowCount: table.itemCount

    contentWidth: 960
    contentHeight: 662
    windowTitle: CommonTexts.tcpConnectionManager
    windowTitleTopMargin: 18
    minimumButton: true
    hideOnClose: true
    withMiniButton: ["qrc:/images/transmition/minimize.svg", "qrc:/images/transmition/close.svg"]
    withoutMiniButton: ["qrc:/images/transmition/close.svg"]
    shadowRadius: 12
    shadowXOffset: 0
    shadowYOffset: 0
    title: CommonTexts.tcpConnectionManager

    QtObject {
        id: __private
        property int lastConnections: 0
        property int unhandledConnections: 0
        readonly property int connectionCount: dialog.connections ? dialog.connections.length : 0

        onConnectionCountChanged: {
            if (dialog.visible)
                lastConnections = connectionCount
            else
                unhandledConnections = Math.max(connectionCount - lastConnections, 0)
        }
    }

    function __explain() {
        explanation.x = table.x + table.width - explanation.width - table.rowPaddingRight
        explanation.y = table.y + table.contentItemY
        explanation.open()
    }

    onVisibleChanged: {
        if (visible) {
            __private.unhandledConnections = 0
            __private.lastConnections = __private.connectionCount
        }
    }

    Component {
        id: readableCell
        KWSwitch {
            objectName: "readableSwitch"
            openImageUrl: "qrc:/images/transmition/switch_open.svg"
            closeImageUrl: "qrc:/images/transmition/switch_close.svg"
            text: itemData === undefined ? "" : String(itemData)
            textColor: Theme.gray5A
            font.pixelSize: 16
            checked: columnData ? columnData.readable : false
            onToggled: if (columnData) columnData.readable = checked
        }
    }

    Component {
        id: writableCell
        KWSwitch {
            objectName: "writableSwitch"
            openImageUrl: "qrc:/images/transmition/switch_open.svg"
            closeImageUrl: "qrc:/images/transmition/switch_close.svg"
            text: itemData === undefined ? "" : String(itemData)
            textColor: Theme.gray5A
            font.pixelSize: 16
            checked: columnData ? columnData.writable : false
            onToggled: if (columnData) columnData.writable = checked
        }
    }

    Component {
        id: adminCell
        KWSwitch {
            objectName: "adminSwitch"
            openImageUrl: "qrc:/images/transmition/switch_open.svg"
            closeImageUrl: "qrc:/images/transmition/switch_close.svg"
            checked: columnData ? columnData.admin : false
            onToggled: if (columnData) columnData.admin = checked
        }
    }

    Component {
        id: closeCell
        Item {
            width: 32
            height: 32
            KWImageButton {
                objectName: "closeConnectionButton"
                anchors.centerIn: parent
                width: 32
                height: 32
                color: Theme.black
                hoveredColor: Theme.black
                pressedColor: Theme.black
                source: "qrc:/images/transmition/close.svg"
                onClicked: {
                    confirmation.connection = columnData
                    confirmation.open()
                }
            }
        }
    }

    Component {
        id: questionMark
        Image {
            objectName: "controllerHelp"
            height: textHeight
            width: height
            sourceSize: Qt.size(height, height)
            source: "qrc:/images/transmition/question_mark.svg"

            // Shown while the pointer rests on the "?", and on a click (a
            // person clicks a "?", and a touch screen has no pointer to rest).
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                onEntered: dialog.__explain()
                onClicked: dialog.__explain()
                onExited: explanation.close()
            }
        }
    }

    contentSourceItem: Item {
        id: content
        anchors.fill: parent

        KWTableView {
            id: table
            objectName: "connectionTable"
            anchors.fill: parent
            anchors.topMargin: 75 - dialog.titleBarHeight - dialog.windowTitleTopMargin
            anchors.bottomMargin: dialog.radius
            model: dialog.visible ? dialog.connections : []
            columns: dialog.tableColumns
            rowPaddingLeft: 18
            rowPaddingRight: 18
            headerBottomMargin: 10
            headerTopMargin: rowPaddingTop + (spacing - 10)
            headerSpacerSize: 0
            shadowEnabled: false
            backgroundColor: Theme.grayLight
            contentDefaultTextColor: Theme.gray5A
            textHorizontalAlignment: Text.AlignLeft
            headerFont.pixelSize: 16
            contentFont.pixelSize: 16
            footerLeftMargin: 0
            footerRightMargin: 0
            footerTopMargin: 0
            footerBottomMargin: 0
            format: function(data, index) {
                if (index === 2 && data)
                    return Qt.formatDateTime(data, "yyyy-MM-dd hh:mm:ss")
                return data
            }

            footerItem: Item {
                height: 43

                Image {
                    id: footerIcon
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    sourceSize: Qt.size(20, 20)
                    source: "qrc:/images/transmit/transmit_open.svg"
                }

                KWLabel {
                    objectName: "connectionCount"
                    anchors.left: footerIcon.right
                    anchors.leftMargin: 7
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.grayD33
                    font: table.headerFont
                    text: CommonTexts.numberOfConnections.arg(table.itemCount)
                }
            }
        }

        Snakebar {
            id: explanation
            objectName: "controllerExplanation"
            backgroundColor: Theme.transparentBlack
            iconUrl: ""
            timeout: 0
            // It goes when the pointer leaves the "?", not on the release of
            // a click on it.
            closePolicy: Popup.NoAutoClose
            z: 999
            maxWidth: 460
            text: DescriptionTexts.tcpControllerExplain
        }

        KWViewStandardTextDialog {
            id: confirmation
            objectName: "forceCloseConfirmation"

            property var connection: null

            anchors.centerIn: parent
            title: CommonTexts.forceClose
            contentText: CommonTexts.forceCloseQuestion
            Overlay.modal: Item {}
            Component.onCompleted: setupDialogButtonsText(DialogTexts.yes, DialogTexts.no)
            onButtonEvent: {
                if (type === StandardButton.Yes && connection)
                    connection.close()
                connection = null
                close()
            }
        }
    }
}
