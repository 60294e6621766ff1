import QtQuick 2.15
import "qrc:/qml/theme"

// A dismissable note: word-wrapped white text on a translucent dark
// background, as wide as the text plus its margins within minWidth ..
// maxWidth. A click emits click(); the close mark on the top-right corner
// emits close().
Item {
    id: root

    property string text
    property real radius: 2
    property real maxWidth: 240
    property real minWidth: 32
    property real contentTopMargin: 3
    property real contentLeftMargin: 8
    property real contentBottomMargin: 3
    property real contentRightMargin: 8
    property color backgroundColor: Theme.grayD33
    property real closeIconSize: 10
    property alias font: label.font

    signal close()
    signal click()

    height: label.implicitHeight

    function __updateWidth() {
        metrics.text = text
        width = Math.max(minWidth, Math.min(maxWidth, metrics.advanceWidth + contentLeftMargin + contentRightMargin + 1))
    }

    onTextChanged: __updateWidth()
    Component.onCompleted: __updateWidth()

    TextMetrics {
        id: metrics
        font: label.font
    }

    Rectangle {
        anchors.fill: parent
        color: root.backgroundColor
        opacity: 0.8
        radius: root.radius
    }

    KWLabel {
        id: label
        width: root.width
        text: root.text
        color: Theme.white
        wrapMode: Text.WordWrap
        topPadding: root.contentTopMargin
        leftPadding: root.contentLeftMargin
        bottomPadding: root.contentBottomMargin
        rightPadding: root.contentRightMargin
    }

    MouseArea {
        objectName: "chipsArea"
        anchors.fill: parent
        onClicked: root.click()
    }

    Image {
        objectName: "chipsClose"
        width: root.closeIconSize
        height: root.closeIconSize
        sourceSize: Qt.size(width, height)
        x: root.width - width / 2
        y: -height / 2
        source: "qrc:/images/common/tip-close.svg"

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.close()
        }
    }
}
