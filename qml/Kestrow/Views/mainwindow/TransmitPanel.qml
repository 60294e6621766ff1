import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import PX.Controllers 1.0
import PXApplication 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/theme"

// The relay panel of the main window: the two "add" buttons (data and
// video), the video view's button, and the user's relays as cards, data on
// the left and video on the right. The relay dialog, the cards and the
// video view are documents of their own, loaded by address: while one is
// not part of the program, its button or card does nothing.
Item {
    id: root

    readonly property string formDialogUrl: "qrc:/qml/Kestrow/Transmit/TransmitFormDialog.qml"
    readonly property string videoViewUrl: "qrc:/qml/Kestrow/Views/VideoView/VideoView.qml"
    readonly property string qualityQuestionUrl: "qrc:/qml/Kestrow/Transmit/QualityQuestion.qml"
    readonly property string connectionsManagerUrl: "qrc:/qml/Kestrow/Transmit/Views/TCPConnectionManager.qml"

    property var __createMavlinkDialog: null
    property var __createVideoDialog: null
    property var __videoView: null
    // The connection windows of the MAVLink TCP relays, {relay, window}.
    property var __connectionsManagers: []
    readonly property bool __videoViewShown: __videoView !== null && __videoView.visible
    // The video view, once made.
    readonly property var videoView: __videoView

    signal error(var device, string message)
    signal information(string message)

    implicitWidth: 375

    function __component(url) {
        var component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            console.warn("TransmitPanel: " + url + " is not available")
            return null
        }
        return component
    }

    function __creationDialog(which) {
        var existing = which === RemoverConfiguration.TypeMavlink ? __createMavlinkDialog : __createVideoDialog
        if (existing)
            return existing
        var component = __component(formDialogUrl)
        if (!component)
            return null
        var dialog = component.createObject(root)
        if (!dialog)
            return null
        if (which === RemoverConfiguration.TypeMavlink)
            __createMavlinkDialog = dialog
        else
            __createVideoDialog = dialog
        return dialog
    }

    function openCreateDialog(which) {
        var dialog = __creationDialog(which)
        if (!dialog)
            return
        // A binding, so that the open editor's title follows a change of
        // the language.
        dialog.dialogTitle = Qt.binding(function() {
            return which === RemoverConfiguration.TypeMavlink ? qsTr("添加数据传输") : qsTr("添加视频传输")
        })
        dialog.openForCreate(which)
    }

    function openVideoView() {
        if (__videoView) {
            __videoView.open()
            return
        }
        var component = __component(videoViewUrl)
        // What it says is told where the user sees it, as what this panel
        // says.
        var view = component ? component.createObject(null, { teller: Window.window }) : null
        if (view) {
            __videoView = view
            view.open()
        }
    }

    // The card of `configuration` asks to edit its relay.
    function editRelay(configuration) {
        if (!configuration)
            return
        if (configuration.status !== RemoverConfiguration.ClosedStatus) {
            root.error(null, qsTr("传输开启过程中，无法编辑"))
            return
        }
        var component = __component(formDialogUrl)
        var dialog = component ? component.createObject(root) : null
        if (!dialog || !configuration) {
            if (dialog)
                dialog.destroy()
            return
        }
        var mavlink = configuration.removerType === RemoverConfiguration.TypeMavlink
        dialog.dialogTitle = Qt.binding(function() { return mavlink ? qsTr("修改数据传输") : qsTr("修改视频传输") })
        dialog.closing.connect(function() { dialog.destroy() })
        dialog.openForEdit(configuration)
    }

    // A quality chosen on the card of `relay` would change the other
    // running relays `others` of its device too: the user is asked first,
    // and the quality is set only once they agree. The question belongs to
    // the panel, not to the card, whose row the list may make afresh
    // meanwhile.
    function askQuality(relay, quality, others) {
        var component = relay ? __component(qualityQuestionUrl) : null
        var question = component ? component.createObject(root, {
            width: Math.min(420, root.width - 2 * 12),
            qualityName: __qualityName(relay, quality),
            relays: others
        }) : null
        if (!question)
            return
        question.agreed.connect(function() {
            if (relay)
                relay.videoQuality = quality
        })
        question.openWithButton()
    }

    // The window of the clients of the MAVLink TCP relay `relay`, made on
    // its card's first asking. It is the panel's, not the card's: a card
    // lives only as long as its list row, which the list makes afresh
    // whenever the rows of the relay's device move (the device goes offline
    // or comes back, the device list is read again), and a window of the
    // card's own would close under the user with it, and forget the clients
    // that came while it was hidden. The window goes once its relay has left
    // the list.
    function connectionsManagerFor(relay) {
        if (!relay)
            return null
        for (var i = 0; i < __connectionsManagers.length; ++i) {
            if (__connectionsManagers[i].relay === relay)
                return __connectionsManagers[i].window
        }
        var component = __component(connectionsManagerUrl)
        var window = component ? component.createObject(null, {}) : null
        if (!window)
            return null
        window.connections = Qt.binding(function() {
            var link = relay ? relay.remoteLink : null
            return link && link.connections !== undefined ? link.connections : []
        })
        __connectionsManagers.push({ relay: relay, window: window })
        return window
    }

    function __dropConnectionsManagers(all) {
        var relays = LinkRemoverManager.mavlinkRemoverConfigurations
        var kept = []
        for (var i = 0; i < __connectionsManagers.length; ++i) {
            var entry = __connectionsManagers[i]
            var listed = false
            for (var j = 0; !all && !listed && j < relays.length; ++j)
                listed = relays[j] === entry.relay
            if (listed)
                kept.push(entry)
            else if (entry.window)
                entry.window.destroy()
        }
        __connectionsManagers = kept
    }

    Component.onDestruction: __dropConnectionsManagers(true)

    // The name the relay's card gives the quality.
    function __qualityName(relay, quality) {
        var values = relay.supportedVideoQualitys
        for (var i = 0; values && i < values.length; ++i) {
            if (values[i] === quality && i < relay.supportedVideoQualityNames.length)
                return relay.supportedVideoQualityNames[i]
        }
        return ""
    }

    // What the panel says comes by itself as often as in answer to a click
    // on it (a relay fails to start, or fails later; a choice made in the
    // settings window is not kept): told in its toasts while its window is
    // in sight, else where its window tells what the program says (the main
    // window's tellWhereSeen: in the window the user works in, or this one
    // raised; once it shows again when it is minimised or in the tray).
    onError: __tell(message, false)
    onInformation: __tell(message, true)

    function __tell(text, success) {
        var window = Window.window
        if (window && typeof window.tellWhereSeen === "function")
            window.tellWhereSeen(window, text, success, __showToast)
        else
            __showToast(text, success)
    }

    function __showToast(text, success) {
        (success ? infoToast : errorToast).tell(text)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.grayLight
    }

    Row {
        id: addBar
        objectName: "addBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 36
        spacing: 3

        readonly property real buttonWidth: (width - spacing) / 2

        TransmitAddButton {
            objectName: "addDataButton"
            width: addBar.buttonWidth
            height: addBar.height
            text: qsTr("数据传输")
            onClicked: root.openCreateDialog(RemoverConfiguration.TypeMavlink)
        }

        TransmitAddButton {
            objectName: "addVideoButton"
            width: addBar.buttonWidth
            height: addBar.height
            text: qsTr("视频传输")
            rightReserve: 10 + 20 + 4
            onClicked: root.openCreateDialog(RemoverConfiguration.TypeVideo)

            KWImageButton {
                objectName: "videoViewButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                z: 10
                color: Theme.primaryNormal
                source: root.__videoViewShown ? "qrc:/images/transmit/camera-fill.svg" : "qrc:/images/transmit/camera.svg"
                onClicked: root.openVideoView()
            }
        }
    }

    ScrollView {
        id: scroll
        objectName: "cardScroll"
        anchors.top: addBar.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 19
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        contentWidth: cardRow.width
        contentHeight: cardRow.height + 2 * scroll.anchors.topMargin

        Row {
            id: cardRow
            spacing: addBar.spacing

            ListView {
                id: mavlinkList
                objectName: "mavlinkCards"
                width: addBar.buttonWidth
                height: Math.max(contentHeight, 1)
                spacing: 12
                interactive: false
                model: LinkRemoverManager.removerMavlinkConfigurations
                delegate: cardDelegate
            }

            ListView {
                id: videoList
                objectName: "videoCards"
                width: addBar.buttonWidth
                height: contentHeight
                spacing: 12
                interactive: false
                model: LinkRemoverManager.removerVideoConfigurations
                delegate: cardDelegate
            }
        }
    }

    Component {
        id: cardDelegate

        Item {
            id: holder
            objectName: "relayCard"

            readonly property var removerConfiguration: model.configuration ? model.configuration : null

            width: ListView.view ? ListView.view.width : 0
            height: loader.item ? loader.item.height : 0

            Loader {
                id: loader
                anchors.horizontalCenter: parent.horizontalCenter
                readonly property var removerConfiguration: holder.removerConfiguration
                // What a card keeps beyond its row (the connection window).
                readonly property var transmitPanel: root
                source: holder.removerConfiguration ? holder.removerConfiguration.displaySettingsURL() : ""
            }

            Connections {
                target: loader.item
                ignoreUnknownSignals: true
                function onEdit() { root.editRelay(holder.removerConfiguration) }
                function onQualityChangesOthers(quality, relays) {
                    root.askQuality(holder.removerConfiguration, quality, relays)
                }
                function onInformation(message) { root.information(message) }
                function onError(message) { root.error(null, message) }
            }

            Connections {
                target: holder.removerConfiguration
                ignoreUnknownSignals: true
                function onErrorOccurred(error) { root.error(null, error) }
            }
        }
    }

    // A change the relay store could not keep (a removal: the card stays).
    Connections {
        target: LinkRemoverManager
        function onStoreFailed(errorMessage) { root.error(null, errorMessage) }
        // A relay removed, or all of them at a change of user: its
        // connection window goes.
        function onMavlinkRemoverConfigurationsChanged() { root.__dropConnectionsManagers(false) }
    }

    // A choice of the user the settings file did not take (the language,
    // the close button's action, an ignored version).
    Connections {
        target: PXApplication
        function onSettingNotKept(message) { root.error(null, message) }
    }

    // Automatic sign-in whose token could not be kept: the next start will
    // not sign in by itself. Said when it happens, and when the window
    // opens after it did (the token is kept while the window is loading).
    Connections {
        target: LoginController
        function onTokenNoticeChanged() {
            if (LoginController.tokenNotice !== "")
                root.error(null, LoginController.tokenNotice)
        }
        // In the language chosen while it is shown.
        function onRetranslated(previous, current) {
            errorToast.retell(previous, current)
        }
        // Another state of the token's keeping: the one that no longer
        // holds is not read beside it.
        function onTokenNoticeSuperseded(previous, current) {
            errorToast.retell(previous, current)
        }
    }
    Component.onCompleted: {
        if (LoginController.tokenNotice !== "")
            root.error(null, LoginController.tokenNotice)
    }

    // In one place: the one that comes while the other shows stands below
    // it.
    Snakebar {
        id: errorToast
        objectName: "errorToast"
        x: (root.width - width) / 2
        y: 96 + stackOffset
        maxWidth: 322
        sharesPlaceWith: infoToast
    }

    Snakebar {
        id: infoToast
        objectName: "infoToast"
        x: (root.width - width) / 2
        y: 96 + stackOffset
        maxWidth: 322
        iconUrl: "qrc:/images/common/success.svg"
        sharesPlaceWith: errorToast
    }
}
