import QtQuick 2.15
import Kestrow.Controls 1.0
import PX.Controls 1.0
import "qrc:/qml/theme"

// What both new-version dialogs show: the versions, the update's
// description lines and, while a package is fetched, the download area.
Item {
    id: root

    property var updateManager
    property string firstLine
    property string secondLine
    // Shown at once when the user chooses to update, before the manager
    // reports the download.
    property bool downloadRequested: false
    property alias bottomLinkText: bottomLink.text
    property alias bottomLinkFont: bottomLink.font
    property alias bottomLinkVisible: bottomLink.visible
    // Room below the text for a button row of the dialog's own.
    property real extraBottomSpace: 0

    readonly property bool downloadVisible: (updateManager ? updateManager.isDownloading : false) || downloadRequested
    readonly property real textHeight: textColumn.implicitHeight
    readonly property real downloadHeight: downloadArea.implicitHeight
    readonly property alias progressValue: progress.value
    readonly property alias progressMaximum: progress.maximum

    signal bottomLinkClicked()

    function resetProgress() {
        progress.value = 0
        progress.maximum = 100
    }

    ApplicationVersion {
        id: appVersion
    }

    Connections {
        target: root.updateManager
        ignoreUnknownSignals: true
        function onProgressValueChanged(bytesReceived, bytesTotal) {
            progress.maximum = bytesTotal
            progress.value = bytesReceived
        }
        function onShowConfirmWindow() {
            progress.maximum = 100
            progress.value = 100
        }
        function onDownloadFailed(reason) {
            root.downloadRequested = false
            root.resetProgress()
        }
    }

    Column {
        id: textColumn
        objectName: "textColumn"
        anchors.top: parent.top
        anchors.topMargin: 19
        anchors.left: parent.left
        anchors.leftMargin: 50
        anchors.right: parent.right
        anchors.rightMargin: 48
        spacing: 7

        KWLabel {
            objectName: "firstLine"
            width: parent.width
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            text: root.firstLine.arg(appVersion.versionString)
                                .arg(root.updateManager ? root.updateManager.newVersion : "")
        }

        KWLabel {
            width: parent.width
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            text: root.secondLine
        }

        Repeater {
            objectName: "descriptionLines"
            model: root.updateManager ? root.updateManager.updateDescription : []
            delegate: KWLabel {
                width: textColumn.width
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: modelData
            }
        }
    }

    Column {
        id: downloadArea
        objectName: "downloadArea"
        anchors.top: textColumn.bottom
        anchors.topMargin: 50
        anchors.left: parent.left
        anchors.leftMargin: 50
        anchors.right: parent.right
        anchors.rightMargin: 50
        spacing: 11
        visible: root.downloadVisible

        Rectangle {
            id: progress
            objectName: "progressBar"

            property real value: 0
            property real maximum: 100

            anchors.horizontalCenter: parent.horizontalCenter
            width: 320
            height: 6
            radius: 3
            color: Theme.grayLight

            Rectangle {
                height: parent.height
                radius: 3
                color: Theme.primaryNormal
                width: progress.maximum > 0 ? parent.width * Math.min(1, Math.max(0, progress.value / progress.maximum)) : 0
            }
        }

        KWLabel {
            objectName: "downloadState"
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 16
            text: progress.value === progress.maximum ? qsTr("下载完成") : qsTr("下载中...")
        }
    }

    KWTextButton {
        id: bottomLink
        objectName: "bottomLink"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        padding: 0
        textColor: Theme.primaryNormal
        pressedTextColor: Theme.primaryNormal
        onClicked: root.bottomLinkClicked()
    }
}
