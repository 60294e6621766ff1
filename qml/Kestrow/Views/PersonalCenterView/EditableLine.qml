import QtQuick 2.15
import QtQuick.Layouts 1.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// One value of the personal centre: its label, the value (scrolling
// sideways when it is long) and the pen that edits it. The value is the
// user's own data and shows as plain text.
Item {
    id: root

    property string title
    property string content
    property real labelWidth: 78
    property alias labelFont: label.font

    signal clicked()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 6

        KWLabel {
            id: label
            objectName: "label"
            Layout.minimumWidth: root.labelWidth
            font.pixelSize: 16
            text: root.title
        }

        KWScrollableLabel {
            objectName: "content"
            Layout.preferredWidth: 184
            Layout.minimumWidth: 184
            Layout.preferredHeight: label.implicitHeight
            font.pixelSize: 16
            text: root.content
        }

        KWImageButton {
            objectName: "editButton"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            source: "qrc:/images/common/edit-pen.svg"
            color: Theme.black
            hoveredColor: Theme.black
            pressedColor: Theme.black
            onClicked: root.clicked()
        }
    }
}
