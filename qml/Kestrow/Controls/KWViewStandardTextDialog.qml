import QtQuick 2.15

// A standard dialog whose content is a wrapped text.
KWViewStandardDialog {
    id: root

    property int contentHorizontalAlignment: Text.AlignLeft
    property real contentHorizontalAlignmentOffset: 26
    property alias contentText: label.text
    property alias contentFont: label.font

    buttonGroupAlignment: Qt.AlignRight
    buttonGroupAlignmentOffset: 26
    buttonSpacing: 12

    dialogContentItem: Item {
        implicitHeight: label.implicitHeight

        KWLabel {
            id: label
            objectName: "contentText"
            x: root.contentHorizontalAlignmentOffset
            width: parent.width - 2 * root.contentHorizontalAlignmentOffset
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: root.contentHorizontalAlignment
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: 16
        }
    }
}
