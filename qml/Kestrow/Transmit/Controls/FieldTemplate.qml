import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// One row of a relay form: the caption, the editor (fieldItem) and, when
// the form explains this field, a "?" whose hover and click ask for the
// explanation. The loader that loads a field is its context object and
// hands it the form's distances (toLeftDist, toRightDist,
// leftExpandWidth, rightExpandWidth), labelName, isEdit and explain.
Item {
    id: root

    // The caption when the form gives none (labelName).
    property string labelText: ""
    property alias label: label
    property Item fieldItem: null
    property Component rightExpandComponent: helpMark
    readonly property alias rightExpandItem: rightCell
    readonly property bool explainerEnabled: __explain ? true : false

    readonly property real __toLeftDist: typeof toLeftDist !== "undefined" ? toLeftDist : 0
    readonly property real __toRightDist: typeof toRightDist !== "undefined" ? toRightDist : 0
    readonly property real __leftExpandWidth: typeof leftExpandWidth !== "undefined" ? leftExpandWidth : 48
    readonly property string __labelName: typeof labelName !== "undefined" && labelName ? labelName : ""
    readonly property bool __isEdit: typeof isEdit !== "undefined" ? isEdit : false
    readonly property var __explain: typeof explain !== "undefined" ? explain : null

    signal valueChanged(var value)
    // true: the pointer entered the "?", false: it left, none: it was clicked.
    signal help(var open)

    implicitHeight: 32

    onFieldItemChanged: {
        if (fieldItem)
            fieldItem.parent = middleCell
    }

    Row {
        id: row
        anchors.fill: parent
        anchors.leftMargin: root.__toLeftDist
        anchors.rightMargin: root.__toRightDist - (rightCell.visible ? rightCell.width : 0)
        spacing: 1

        KWLabel {
            id: label
            objectName: "fieldLabel"
            width: root.__leftExpandWidth
            anchors.verticalCenter: parent.verticalCenter
            text: root.__labelName !== "" ? root.__labelName : root.labelText
            font.pixelSize: 14
            color: Theme.black
            elide: Text.ElideRight
        }

        Item {
            id: middleCell
            objectName: "fieldCell"
            width: row.width - label.width - row.spacing - (rightCell.visible ? rightCell.width + row.spacing : 0)
            height: row.height
        }

        Item {
            id: rightCell
            objectName: "helpCell"
            width: height
            height: row.height
            visible: root.explainerEnabled

            Loader {
                anchors.fill: parent
                sourceComponent: root.rightExpandComponent
            }
        }
    }

    Component {
        id: helpMark

        Item {
            Rectangle {
                objectName: "helpMark"
                anchors.centerIn: parent
                width: parent.width / 2
                height: width
                radius: width / 2
                color: Theme.primaryNormal
                border.width: 1
                border.color: Theme.primaryLight

                KWLabel {
                    anchors.centerIn: parent
                    text: "?"
                    color: Theme.white
                    font.pixelSize: 11
                    font.bold: true
                }
            }

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onEntered: root.help(true)
                onExited: root.help(false)
                onClicked: root.help(undefined)
            }
        }
    }
}
