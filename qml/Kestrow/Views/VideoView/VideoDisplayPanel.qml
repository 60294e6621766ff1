import QtQuick 2.15
import QtQuick.Dialogs 1.3
import QtGraphicalEffects 1.15
import QtMultimedia 5.15
import Kestrow.Controls 1.0
import PX.Environment 1.0
import PX.Managers 1.0
import VELK.Kestrow.Remover 1.0
import VELK.Video 1.0
import "qrc:/qml/theme"

// One viewer panel: draws the source of viewer slot `vid` (nothing while
// the full-screen panel has taken it), the device's name over the picture,
// a note when the device has gone offline, a bar with "switch" and "close"
// while the pointer rests on it, and the menu of the viewer on a right
// click. Without a device a click asks for one.
Item {
    id: root

    property int vid: -1
    property bool stealSource: false
    // A source another panel draws (the full-screen one): never drawn here,
    // also not for a moment while the slots move under a new grid.
    property var excludedSource: null
    property bool showBottomBar: true
    // Whether the device's name is drawn over the picture (the menu asks
    // for a change with videoInfoDisplayChosen; the view keeps it per viewer).
    property bool videoInfoDisplay: true
    readonly property var __videoViewList: VideoViewManager.videoViewList
    readonly property var __videoOutput: {
        if (stealSource || vid < 0 || !__videoViewList || vid >= __videoViewList.length)
            return null
        var source = __videoViewList[vid] || null
        return source !== null && source === excludedSource ? null : source
    }
    readonly property bool __hasVideo: __videoOutput !== null
    readonly property bool hasViewer: __hasVideo
    readonly property bool __offline: __hasVideo && !__videoOutput.deviceOnline
    property var viewWindow: root
    property color videoBorderColor: Theme.grayDim
    property alias contentMenuBaseItem: contextMenu.popupRangeItem
    readonly property alias contextMenu: contextMenu
    readonly property alias videoItem: video

    signal fullscreen()
    signal openDeviceSelectView()
    signal doubleClick()
    signal videoInfoDisplayChosen(bool enable)
    // The quality chosen for the viewer's source would change running
    // relays of its device as well: the source is left as it is, for the
    // window to ask the user first.
    signal qualityChangesRelays(var source, int quality, string qualityName, var relays)

    function updateDevice(deviceID, cameraChannel) {
        VideoViewManager.setVideoParameterByIndex(vid, deviceID, cameraChannel)
    }

    // A camera that was watched and closed reports no quality and sends
    // nothing until one is chosen: a viewer put on screen asks for standard
    // definition (or the first quality the camera has), once per viewer, as
    // soon as the camera's qualities are known.
    property var __qualityChecked: null

    function __askForQuality() {
        var source = __videoOutput
        if (!source || source === __qualityChecked)
            return
        var values = source.supportedVideoQualitys
        var choice = -1
        for (var i = 0; values && i < values.length; ++i) {
            if (values[i] === 131 || (choice < 0 && values[i] >= 129))
                choice = values[i]
        }
        if (choice < 0)
            return // not known yet
        __qualityChecked = source
        if (source.videoQuality === 1)
            source.videoQuality = choice
    }

    on__VideoOutputChanged: __askForQuality()

    Connections {
        target: root.__videoOutput
        ignoreUnknownSignals: true
        function onSupportedVideoQualitysChanged() { root.__askForQuality() }
    }

    function __chooseDecoder(hardware) {
        var source = __videoOutput
        if (!source)
            return
        if (hardware && !RenderEnvironment.canUseHawrdAcceleration()) {
            var dialog = confirmComponent.createObject(root.viewWindow, {source: source})
            if (dialog)
                dialog.openWithButton()
            return
        }
        source.decoderType = hardware ? VideoViewSource.HardwareDecoder : VideoViewSource.SoftwareDecoder
    }

    clip: true

    Rectangle {
        id: frame
        anchors.fill: parent
        color: video.visible ? Theme.black : Theme.white
        border.width: 1
        border.color: root.videoBorderColor
    }

    VideoOutput {
        id: video
        objectName: "video"
        anchors.fill: parent
        anchors.margins: 1
        fillMode: VideoOutput.PreserveAspectFit
        source: root.__videoOutput
        visible: root.__hasVideo
    }

    Row {
        objectName: "selectPrompt"
        anchors.centerIn: parent
        spacing: 9
        visible: !root.__hasVideo

        KWColoredImage {
            anchors.verticalCenter: parent.verticalCenter
            width: 10
            height: 10
            sourceSize: Qt.size(10, 10)
            source: "qrc:/images/team/add.svg"
            color: Theme.black
        }

        KWLabel {
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 16
            lineHeight: 21
            lineHeightMode: Text.FixedHeight
            text: qsTr("选择设备")
        }
    }

    Row {
        objectName: "deviceInformation"
        x: 21
        y: 14
        spacing: 7
        visible: root.__hasVideo && root.videoInfoDisplay

        KWColoredImage {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            sourceSize: Qt.size(20, 20)
            source: "qrc:/images/transmit/camera.svg"
            color: Theme.white
        }

        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: nameLabel.implicitWidth
            height: nameLabel.implicitHeight

            KWLabel {
                id: nameLabel
                objectName: "deviceName"
                font.pixelSize: 20
                color: Theme.white
                text: root.__hasVideo ? root.__videoOutput.deviceName : ""
                visible: false
            }

            DropShadow {
                anchors.fill: nameLabel
                source: nameLabel
                color: Theme.black
                spread: 0.6
                radius: 0.2
                samples: 1
                horizontalOffset: 0
                verticalOffset: 0
            }
        }
    }

    // The device went offline: its stream has stopped, and the last picture
    // would stand still without a word. It is dimmed and marked.
    Rectangle {
        anchors.fill: video
        color: Qt.rgba(0, 0, 0, 0.4)
        visible: root.__offline
    }

    Rectangle {
        objectName: "offlineNote"
        anchors.centerIn: parent
        width: offlineLabel.implicitWidth + 32
        height: offlineLabel.implicitHeight + 16
        radius: 4
        color: Qt.rgba(0, 0, 0, 0.6)
        visible: root.__offline

        KWLabel {
            id: offlineLabel
            objectName: "offlineText"
            anchors.centerIn: parent
            font.pixelSize: 16
            color: Theme.white
            text: qsTr("设备已离线")
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: root.hasViewer

        onClicked: {
            if (mouse.button === Qt.RightButton)
                contextMenu.open(mouse.x, mouse.y)
            else if (!root.__hasVideo)
                root.openDeviceSelectView()
        }
        onPressAndHold: {
            if (mouse.source === Qt.MouseEventSynthesizedBySystem)
                contextMenu.open(mouse.x, mouse.y)
        }
        onDoubleClicked: {
            if (mouse.button === Qt.LeftButton && root.__hasVideo)
                root.fullscreen()
            root.doubleClick()
        }
        onEntered: hoverTimer.restart()
        onExited: {
            hoverTimer.stop()
            bottomBar.state = "hide"
        }
    }

    Timer {
        id: hoverTimer
        interval: 250
        onTriggered: bottomBar.state = "show"
    }

    Rectangle {
        id: bottomBar
        objectName: "bottomBar"

        // The buttons work once the bar is fully up and stop as it leaves.
        property bool buttonsEnabled: false

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 1
        anchors.rightMargin: 1
        height: 44
        color: Qt.rgba(0, 0, 0, 0.2)
        visible: root.__hasVideo && root.showBottomBar
        state: "hide"

        states: [
            State {
                name: "hide"
                PropertyChanges { target: bottomBar; anchors.bottomMargin: -bottomBar.height }
            },
            State {
                name: "show"
                PropertyChanges { target: bottomBar; anchors.bottomMargin: 0 }
            }
        ]

        transitions: [
            Transition {
                to: "show"
                SequentialAnimation {
                    NumberAnimation { property: "anchors.bottomMargin"; duration: 120 }
                    PropertyAction { target: bottomBar; property: "buttonsEnabled"; value: true }
                }
            },
            Transition {
                to: "hide"
                SequentialAnimation {
                    PropertyAction { target: bottomBar; property: "buttonsEnabled"; value: false }
                    NumberAnimation { property: "anchors.bottomMargin"; duration: 120 }
                }
            }
        ]

        KWTextButton {
            objectName: "switchButton"
            anchors.left: parent.left
            anchors.leftMargin: 22
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            enabled: bottomBar.buttonsEnabled
            textColor: Theme.white
            pressedTextColor: Theme.primaryNormal
            font.pixelSize: 16
            text: qsTr("切换")
            onClicked: root.openDeviceSelectView()
        }

        KWTextButton {
            objectName: "closeViewerButton"
            anchors.right: parent.right
            anchors.rightMargin: 22
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            enabled: bottomBar.buttonsEnabled
            textColor: Theme.white
            pressedTextColor: Theme.primaryRed
            font.pixelSize: 16
            text: qsTr("关闭")
            onClicked: root.updateDevice("", 0)
        }
    }

    VideoContextMenu {
        id: contextMenu
        anchors.fill: parent
        videoQualityNames: root.__hasVideo ? root.__videoOutput.supportedVideoQualityNames : []
        videoQualityValues: root.__hasVideo ? root.__videoOutput.supportedVideoQualitys : []
        videoQualityName: root.__hasVideo ? root.__videoOutput.videoQualityName : qsTr("关闭")
        videoInfoDisplay: root.videoInfoDisplay
        hardwareDecoder: root.__hasVideo && root.__videoOutput.decoderType === VideoViewSource.HardwareDecoder

        onVideoWindowCountChanged: VideoWindowsManager.windowsCount = count
        onVideoQualityChanged: {
            var source = root.__videoOutput
            if (!source)
                return
            // Relays carry camera channel 0: a quality asked for it is
            // taken by the device's running relays too.
            var relays = source.channel === 0 ? LinkRemoverManager.relaysChangedByQuality(source.deviceID, value) : []
            if (relays.length > 0) {
                var names = source.supportedVideoQualityNames
                root.qualityChangesRelays(source, value, index < names.length ? names[index] : "", relays)
                return
            }
            source.videoQuality = value
        }
        onVideoInfoChanged: {
            if (root.__hasVideo)
                root.videoInfoDisplayChosen(enable)
        }
        onVideoDecoderChanged: {
            if (root.__hasVideo)
                root.__chooseDecoder(hardware)
        }
    }

    Component {
        id: confirmComponent

        KWViewTextConfirmDialog {
            id: confirm

            property var source: null

            objectName: "decoderConfirmDialog"
            anchors.centerIn: parent
            title: qsTr("硬解码切换")
            content: qsTr("检测到当前显卡为%1，硬件解码可能会因驱动不兼容而导致崩溃，是否继续？")
                     .arg(RenderEnvironment.renderer)
            contentHorizontalAlignmentOffset: 20
            // Adapter names are long: the question grows the dialog beyond
            // the 64 pixels between title bar and buttons, keeping clear of
            // the title that reaches 11 pixels into them.
            height: 162 + Math.max(0, measure.implicitHeight + 2 * 14 - 64)

            KWLabel {
                id: measure
                visible: false
                width: confirm.width - 2 * confirm.contentHorizontalAlignmentOffset
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: 16
                text: confirm.content
            }
            acceptButton: StandardButton.Yes
            rejectButton: StandardButton.No
            onButtonEvent: {
                if (type === StandardButton.Yes && source)
                    source.decoderType = VideoViewSource.HardwareDecoder
                close()
            }
            onClosed: destroy()
        }
    }
}
