import QtQuick 2.15
import Kestrow.Controls 1.0
import VELK.Utils 1.0
import "qrc:/qml/theme"

// One message of the inbox: its time, title and content, and the way to
// its details (opened by the inbox window).
Item {
    id: root

    property var message
    property real xMargin: 19
    property real yMargin: 2
    property color timestampBackground: Theme.silver
    property color spacerColor: Theme.grayDim

    // The inbox window answers these: it makes the detail dialog and the
    // toasts, which must outlive the entry (the list makes its entries
    // afresh whenever a notice arrives).
    signal error(var msg, string message)
    signal success(var msg, string message)
    signal openDetailPanel()

    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 16

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: time.implicitWidth + 2 * root.xMargin
            height: time.implicitHeight + 2 * root.yMargin
            radius: 6
            color: root.timestampBackground

            KWLabel {
                id: time
                objectName: "time"
                anchors.centerIn: parent
                color: Theme.white
                font.pixelSize: 12
                text: root.message ? TimeUtils.toShortString(root.message.timestamp) : ""
            }
        }

        Rectangle {
            width: parent.width
            height: title.height + 1 + contentRow.height
            color: Theme.white

            KWLabel {
                id: title
                objectName: "title"
                width: parent.width
                height: implicitHeight + 12
                horizontalAlignment: Text.AlignHCenter
                text: root.message ? root.message.notificationType : ""
            }

            Rectangle {
                id: spacer
                anchors.top: title.bottom
                width: parent.width
                height: 1
                color: root.spacerColor
            }

            Item {
                id: contentRow
                anchors.top: spacer.bottom
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 10
                height: contentLabel.height + 7 + 10

                // The content's right edge stays this far from "Details".
                readonly property real __gap: 10
                readonly property bool __fits: contentLabel.implicitWidth <= width - details.width - __gap

                KWLabel {
                    id: contentLabel
                    objectName: "content"
                    y: 7
                    // Centred in the row, but never up to the button: a text
                    // that fits beside it yet not centred moves left of the
                    // middle.
                    x: contentRow.__fits ? Math.min((contentRow.width - width) / 2,
                                                    details.x - contentRow.__gap - width) : 0
                    width: contentRow.__fits ? implicitWidth : contentRow.width - details.width - contentRow.__gap
                    color: Theme.grayDark
                    font.pixelSize: 14
                    lineHeight: 1.3
                    elide: Text.ElideRight
                    text: root.message ? root.message.content : ""
                }

                KWTextButton {
                    id: details
                    objectName: "detailsButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: contentLabel.verticalCenter
                    padding: 0
                    textColor: Theme.grayDark
                    pressedTextColor: Theme.grayDark
                    font.pixelSize: 14
                    text: qsTr("查看详情")
                    onClicked: root.openDetailPanel()
                }
            }
        }
    }
}
