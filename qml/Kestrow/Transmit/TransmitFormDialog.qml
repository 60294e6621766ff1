import QtQuick 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import Kestrow.Transmit.Controls 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/Kestrow/Controls/Lists.js" as Lists

// The relay editor: a window that loads the form of the relay's link type
// and turns the form's outcome into calls on the relay manager. Creating
// holds one unsaved relay (another protocol replaces it by one of that link
// type); editing works on a clone the manager copies back on save. The
// window is as high as its form needs to show every field, never lower than
// its usual height, and no higher than the screen has room for (the form
// scrolls then).
KWDialog {
    id: root

    property real labelWidth: 51
    property real lineHeight: 32
    property string dialogTitle: ""
    property bool __isEdit: false
    property string protocolTextRole: "text"
    property string protocolValueRole: "value"
    // Where "获取帮助？" leads.
    property string helpUrl: "https://help.kestrow.example/transmission/relays"
    readonly property alias form: contentLoader.item
    readonly property alias toast: snakebar
    readonly property alias explainBubble: explainer
    // The most the screen has room for.
    property real maximumContentHeight: Screen.desktopAvailableHeight - 2 * __margin
    readonly property real __formHeight: form && form.implicitHeight > 0 ? titleBarHeight + form.implicitHeight : 0

    contentWidth: 340
    contentHeight: Math.max(412, Math.min(__formHeight, maximumContentHeight))
    shadowXOffset: 3
    shadowYOffset: 3
    title: ""

    function openForCreate(removerType) {
        __isEdit = false
        __reopenForCreate(removerType, LinkConfiguration.TypeUDP)
        show()
    }

    function openForEdit(configuration) {
        __isEdit = true
        contentLoader.__configuration = configuration
        contentLoader.__protocolValue = configuration.linkType
        contentLoader.setSource(configuration.editSettingsURL())
        show()
    }

    function showError(message) {
        if (!visible)
            return
        snakebar.tell(message)
    }

    function __reopenForCreate(removerType, linkType) {
        var configuration = LinkRemoverManager.createConfiguration(removerType, linkType)
        var previous = contentLoader.__configuration
        contentLoader.__protocolValue = linkType
        contentLoader.__configuration = configuration
        contentLoader.setSource(configuration ? configuration.createSettingsURL() : "")
        if (previous)
            LinkRemoverManager.cancelConfigurationEditing(previous)
    }

    function __initializeForm() {
        var form = contentLoader.item
        var configuration = contentLoader.__configuration
        if (!form || !configuration)
            return
        form.titleBarHeight = root.titleBarHeight
        form.protocolTextRole = root.protocolTextRole
        form.protocolValueRole = root.protocolValueRole
        form.dialogTitle = Qt.binding(function() { return root.dialogTitle })
        form.protocolModel = configuration.removerType === RemoverConfiguration.TypeMavlink
                ? LinkRemoverManager.mavlinkSupportedTransmissionProtocol
                : LinkRemoverManager.videoSupportedTransmissionProtocol
        if (typeof form.initialize === "function")
            form.initialize()
        form.setProtocolByValue(contentLoader.__protocolValue)
        if (root.__isEdit)
            form.openForEdit(configuration)
        else
            form.openForCreate(configuration)
    }

    // Grown while shown (another protocol's form): its bottom stays on the
    // screen.
    onHeightChanged: {
        var room = Screen.desktopAvailableHeight
        if (visible && y + height > room)
            y = Math.max(0, room - height)
    }

    onVisibleChanged: {
        if (visible)
            return
        if (!__isEdit && contentLoader.__configuration) {
            var held = contentLoader.__configuration
            contentLoader.__configuration = null
            LinkRemoverManager.cancelConfigurationEditing(held)
        }
        contentLoader.source = ""
        contentLoader.__loadedUrl = ""
    }

    contentSourceItem: Item {
        anchors.fill: parent

        Loader {
            id: contentLoader
            objectName: "formLoader"

            property RemoverConfiguration __configuration: null
            property int __protocolValue: LinkConfiguration.TypeNone
            property string __loadedUrl: ""

            function setSource(url) {
                if (url !== "" && url === __loadedUrl && item) {
                    root.__initializeForm()
                    return
                }
                __loadedUrl = url
                source = url
            }

            anchors.fill: parent
            visible: root.visible
            onLoaded: root.__initializeForm()
        }

        Connections {
            target: contentLoader.item
            ignoreUnknownSignals: true

            function onProtocolIndexChanged() {
                var form = contentLoader.item
                if (root.__isEdit || !form || !contentLoader.__configuration
                        || form.removerConfiguration !== contentLoader.__configuration || form.protocolIndex < 0)
                    return
                var model = form.protocolModel
                var entry = Lists.at(model, form.protocolIndex)
                var value = entry ? entry[root.protocolValueRole] : undefined
                if (value !== undefined && value !== contentLoader.__protocolValue)
                    root.__reopenForCreate(contentLoader.__configuration.removerType, value)
            }
            function onCreated(configuration) {
                if (!configuration)
                    return
                var status = LinkRemoverManager.endCreateConfiguration(configuration)
                if (status !== LinkRemoverManager.ConfigStatusOK) {
                    root.showError(LinkRemoverManager.configurationOperationStatusToString(status))
                    return
                }
                contentLoader.__configuration = null
                contentLoader.item.reset()
                root.close()
            }
            function onSave(configuration, tmpConfiguration) {
                if (!tmpConfiguration)
                    return
                if (configuration) {
                    var status = LinkRemoverManager.endConfigurationEditing(configuration, tmpConfiguration)
                    if (status !== LinkRemoverManager.ConfigStatusOK) {
                        root.showError(LinkRemoverManager.configurationOperationStatusToString(status))
                        return
                    }
                } else {
                    LinkRemoverManager.cancelConfigurationEditing(tmpConfiguration)
                }
                contentLoader.item.reset()
                root.close()
            }
            function onCancel(configuration) {
                if (configuration) {
                    if (configuration === contentLoader.__configuration)
                        contentLoader.__configuration = null
                    LinkRemoverManager.cancelConfigurationEditing(configuration)
                }
                root.close()
            }
            function onError(msg) { root.showError(msg) }
            function onOpenExplain(title, content) {
                explainer.text = content
                explainer.open()
            }
            function onCloseExplain() { explainer.close() }
            function onHelp() { Qt.openUrlExternally(root.helpUrl) }
        }

        HelpMeDialog {
            id: explainer
            objectName: "explainer"
            anchors.centerIn: parent
            visible: false
            z: 998
            maxContentWidth: root.width * 2 / 3
        }

        // Above the form's buttons, over the description at most: a message
        // about the form leaves the fields it is about in sight. Two lines
        // fit between the last field and the buttons.
        Snakebar {
            id: snakebar
            objectName: "snakebar"
            topPadding: 12
            bottomPadding: 12
            y: Math.max(0, (root.form ? root.form.buttonsTop : parent.height) - height - 8)
            x: (parent.width - width) / 2
            z: 999
            maxWidth: 258
        }
    }
}
