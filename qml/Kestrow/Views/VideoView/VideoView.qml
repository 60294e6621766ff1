import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import PX.Managers 1.0
import VELK.Video 1.0
import "qrc:/qml/theme"

// The video view: a frameless window with a grid of 1, 2, 4 or 8 viewer
// panels, one per viewer slot, the device selection for a panel, and one
// panel shown full screen on a double-click. Hiding the window stops every
// viewer; opening it starts again with one panel and the selection.
Window {
    id: root

    property bool movable: true
    property color videoBorderColor: Theme.grayDim
    property color minMaxButtonPressedBackgroundColor: Theme.grayD33
    property color closeButtonPressedBackgroundColor: Theme.primaryRed
    readonly property var __videoWindowsManager: VideoWindowsManager
    readonly property int __rows: __videoWindowsManager.rows
    readonly property int __columns: __videoWindowsManager.columns
    readonly property int __videoViewerCount: __videoWindowsManager.windowsCount
    property bool __openSelectView: false
    // The panel the device selection is for (null: none).
    property var __selectTarget: null
    // The source the full-screen panel shows, followed when the slots move.
    property var __fullscreenSource: null
    // The sources whose device name the user hid (per viewer, so that the
    // choice stays with its viewer when the grid is made again).
    property var __infoHidden: []
    // How the window was last shown (windowed, maximised, full screen): a
    // minimised view comes back so.
    property int __shownAs: Window.Windowed
    readonly property alias fullscreenPanel: fullscreenPanel
    readonly property alias deviceSelectView: selectView
    readonly property alias toast: toast

    signal error(string message)

    objectName: "videoView"
    width: 1200
    height: 832
    flags: Qt.FramelessWindowHint | Qt.Dialog
    color: Theme.white

    function open() {
        if (visible) {
            // Already open: brought back when minimised and to the front,
            // its viewers left alone.
            if (visibility === Window.Minimized)
                visibility = __shownAs
            raise()
            requestActivate()
            return
        }
        __openSelectView = true
        __videoWindowsManager.windowsCount = 1
        showNormal()
    }

    // A quality chosen for the viewer of `source` (named `qualityName`, as
    // the viewer lists it) would change the running relays `relays` of its
    // device as well, which take the same stream: the user is asked first,
    // and the quality is set only once they agree. The question belongs to
    // the window, not to a panel, which a new grid makes afresh.
    function askQuality(source, quality, qualityName, relays) {
        var component = source ? Qt.createComponent("qrc:/qml/Kestrow/Transmit/QualityQuestion.qml") : null
        var question = component && component.status === Component.Ready
                       ? component.createObject(root.contentItem, {width: 420, qualityName: qualityName, relays: relays})
                       : null
        if (!question)
            return
        question.agreed.connect(function() {
            if (source)
                source.videoQuality = quality
        })
        question.openWithButton()
    }

    function gridPanel(vid) {
        return vid >= 0 && vid < panels.count ? panels.itemAt(vid) : null
    }

    function openSelectViewFor(panel) {
        __selectTarget = panel
        selectView.selectPanel.clearChoice()
        selectView.open()
    }

    function toFullScreen(vid) {
        __setViewID(vid)
        fullscreenPanel.visible = true
        fullscreenPanel.forceActiveFocus()
        root.showFullScreen()
        tips.open()
    }

    function exitFullScreen() {
        fullscreenPanel.visible = false
        __setViewID(-1)
        root.showNormal()
    }

    // The full-screen panel takes slot vid; the grid panel of that slot
    // draws nothing meanwhile (stealSource follows the full-screen panel's
    // vid), so that one slot is drawn by one panel at a time.
    function __setViewID(vid) {
        if (fullscreenPanel.vid === vid)
            return
        fullscreenPanel.vid = vid
        var list = VideoViewManager.videoViewList
        __fullscreenSource = vid >= 0 && list && vid < list.length ? list[vid] : null
    }

    function __infoDisplay(source) {
        return !source || __infoHidden.indexOf(source) < 0
    }

    function __setInfoDisplay(source, enable) {
        if (!source)
            return
        var hidden = __infoHidden.filter(function(s) { return s !== source })
        if (!enable)
            hidden.push(source)
        __infoHidden = hidden
    }

    function __hide() {
        tips.close()
        selectView.close()
        fullscreenPanel.visible = false
        __setViewID(-1)
        __infoHidden = []
        VideoViewManager.clear()
    }

    onVisibleChanged: {
        if (visible) {
            if (__openSelectView)
                openSelectViewFor(gridPanel(0))
        } else {
            __hide()
        }
    }

    onClosing: root.visibility = Window.Windowed

    onVisibilityChanged: {
        if (visibility === Window.Windowed || visibility === Window.Maximized || visibility === Window.FullScreen)
            __shownAs = visibility
    }

    // The window that tells what this one says where the user sees it (the
    // main window, its tellWhereSeen(): here while this window is in sight,
    // else in the window the user works in, or this one raised); without
    // one, it is told here.
    property var teller: null

    onError: {
        if (!visible)
            return
        if (teller && typeof teller.tellWhereSeen === "function")
            teller.tellWhereSeen(root, message, false)
        else
            showAnswer(message, false)
    }

    // Tells it here, over the viewers: beside what the toast tells already,
    // with the success icon only while all it tells succeeded.
    function showAnswer(text, success) {
        toast.succeeded = (toast.visible ? toast.succeeded : true) && success
        toast.tell(text)
    }

    Connections {
        target: VideoWindowsManager
        function onError(msg) { root.error(msg) }
    }

    // A new grid moves the viewers to the front: the full-screen panel goes
    // with its viewer, and the names hidden stay with theirs.
    Connections {
        target: VideoViewManager
        function onVideoViewVarListChanged(list) {
            root.__infoHidden = root.__infoHidden.filter(function(s) { return list.indexOf(s) >= 0 })
            if (fullscreenPanel.vid < 0 || !root.__fullscreenSource)
                return
            var index = list.indexOf(root.__fullscreenSource)
            if (index >= 0 && index !== fullscreenPanel.vid)
                fullscreenPanel.vid = index
        }
    }

    Rectangle {
        id: card
        objectName: "videoViewCard"
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.grayDark

        KWMovable {
            anchors.fill: parent
            enabled: root.movable
            target: root
        }

        // Lent to titleButtonsHolder while the device selection is open.
        Row {
            id: titleButtons
            objectName: "titleButtons"

            readonly property bool lent: parent !== card

            parent: titleButtonsHolder.visible ? titleButtonsHolder.contentItem : card
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: lent ? 0 : 1
            anchors.rightMargin: lent ? 0 : 1

            Repeater {
                model: [
                    {name: "minimizeWindowButton", image: "qrc:/images/video/minimize.svg"},
                    {name: "maximizeWindowButton", image: "qrc:/images/video/maximize.svg"},
                    {name: "closeWindowButton", image: "qrc:/images/video/close.svg"}
                ]

                delegate: Item {
                    objectName: modelData.name
                    width: 60
                    height: 32

                    Rectangle {
                        anchors.fill: parent
                        visible: buttonMouse.pressed
                        color: index === 2 ? root.closeButtonPressedBackgroundColor
                                           : root.minMaxButtonPressedBackgroundColor
                        opacity: index === 2 ? 1 : 0.2
                    }

                    Image {
                        anchors.centerIn: parent
                        source: modelData.image
                    }

                    MouseArea {
                        id: buttonMouse
                        anchors.fill: parent
                        onClicked: {
                            if (index === 0)
                                root.showMinimized()
                            else if (index === 1)
                                root.visibility === Window.Maximized ? root.showNormal() : root.showMaximized()
                            else
                                root.hide()
                        }
                    }
                }
            }
        }

        GridLayout {
            id: grid
            objectName: "videoGrid"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 1
            // Below the title buttons (1 + their 32).
            anchors.topMargin: 1 + titleButtons.height
            rows: root.__rows
            columns: root.__columns
            rowSpacing: 0
            columnSpacing: 0

            Repeater {
                id: panels
                model: root.__videoViewerCount

                delegate: VideoDisplayPanel {
                    id: panel
                    objectName: "videoPanel" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 300
                    Layout.minimumHeight: 250
                    vid: index
                    stealSource: fullscreenPanel.vid === index
                    excludedSource: root.__fullscreenSource
                    videoBorderColor: root.videoBorderColor
                    contentMenuBaseItem: card
                    videoInfoDisplay: root.__infoDisplay(panel.__videoOutput)
                    onFullscreen: root.toFullScreen(index)
                    onOpenDeviceSelectView: root.openSelectViewFor(panel)
                    onVideoInfoDisplayChosen: root.__setInfoDisplay(panel.__videoOutput, enable)
                    onQualityChangesRelays: root.askQuality(source, quality, qualityName, relays)
                }
            }
        }
    }

    VideoDisplayPanel {
        id: fullscreenPanel
        objectName: "fullscreenPanel"
        anchors.fill: parent
        visible: false
        focus: true
        showBottomBar: false
        videoBorderColor: root.videoBorderColor
        contentMenuBaseItem: fullscreenPanel
        videoInfoDisplay: root.__infoDisplay(fullscreenPanel.__videoOutput)
        onVideoInfoDisplayChosen: root.__setInfoDisplay(fullscreenPanel.__videoOutput, enable)
        onQualityChangesRelays: root.askQuality(source, quality, qualityName, relays)
        onDoubleClick: root.exitFullScreen()
        Keys.onEscapePressed: root.exitFullScreen()
    }

    VideoDeviceSelectView {
        id: selectView
        onSubmit: {
            var cameras = device ? device.cameras : null
            if (cameras && cameras.length > 0 && root.__selectTarget)
                root.__selectTarget.updateDevice(device.cid, cameras[0].channel)
            else
                root.error(qsTr("设备无摄像头连接，请检查设备。"))
        }
    }

    // The device selection is a modal dialog over the whole window; while
    // it is open the title buttons stand above it, where they always are,
    // so that the window can still be minimised, maximised and closed.
    Popup {
        id: titleButtonsHolder
        objectName: "titleButtonsHolder"
        x: root.width - width - 1
        y: 1
        z: selectView.z + 1
        width: titleButtons.width
        height: titleButtons.height
        padding: 0
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        background: Item {}
        visible: selectView.visible
    }

    FullscreenTips {
        id: tips
    }

    Snakebar {
        id: toast
        objectName: "toast"

        // Every text it tells is a success.
        property bool succeeded: true

        z: 999
        y: 192
        x: (root.width - width) / 2
        maxWidth: 1000
        iconUrl: succeeded ? "qrc:/images/common/success.svg" : "qrc:/images/common/error.svg"
    }
}
