import QtQuick 2.15
import "qrc:/qml/theme"

// The title bar of windows and dialogs: an optional icon at the left, the
// title, and a row of image buttons at the right (buttonEvent(i) for the
// i-th entry of buttonDatas).
Item {
    id: root

    property real titleTopMargin: 0
    property size iconSize: Qt.size(18, 18)
    property real iconRightSpacing: -1
    property real buttonYMargin: 0
    property size buttonSize: Qt.size(18, 18)
    property real buttonXMargin: 14
    property var buttonDatas: ["qrc:/images/settings/setting-minimize.svg", "qrc:/images/settings/setting-close.svg"]
    property alias title: titleLabel.text
    property alias titleFont: titleLabel.font
    property alias titleHAlignment: titleLabel.horizontalAlignment
    property alias titleTextColor: titleLabel.color
    property alias titleItem: titleLabel
    property alias iconSource: icon.source
    property alias iconColor: icon.color
    property alias buttonSpacing: buttons.spacing

    signal iconClicked(var mouse)
    signal buttonEvent(int type)

    KWColoredImage {
        id: icon
        objectName: "titleIcon"
        x: 12
        anchors.verticalCenter: root.verticalCenter
        width: root.iconSize.width
        height: root.iconSize.height
        sourceSize: root.iconSize
        visible: status === Image.Loading || status === Image.Ready

        MouseArea {
            anchors.fill: parent
            onClicked: root.iconClicked(mouse)
        }
    }

    KWLabel {
        id: titleLabel
        objectName: "titleLabel"
        x: icon.visible ? icon.x + icon.width + (root.iconRightSpacing === -1 ? font.pixelSize : root.iconRightSpacing) : 0
        width: Math.max(0, root.width - font.pixelSize - x)
        font.pixelSize: 14
        elide: Text.ElideRight
        y: root.titleTopMargin !== 0 ? root.titleTopMargin : (root.height - height) / 2
    }

    Row {
        id: buttons
        objectName: "titleButtons"
        anchors.right: root.right
        anchors.rightMargin: root.buttonXMargin
        y: root.buttonYMargin !== 0 ? root.buttonYMargin : (root.height - height) / 2
        spacing: 17

        Repeater {
            model: root.buttonDatas

            delegate: Item {
                objectName: "titleButton" + index
                width: root.buttonSize.width
                height: root.buttonSize.height

                Image {
                    anchors.centerIn: parent
                    width: root.buttonSize.width
                    height: root.buttonSize.height
                    sourceSize: root.buttonSize
                    source: modelData
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.buttonEvent(index)
                }
            }
        }
    }
}
