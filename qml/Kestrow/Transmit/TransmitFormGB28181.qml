import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import VELK.Kestrow.Remover 1.0
import VELK.Network 1.0
import "qrc:/qml/theme"
import "Controls"
import "Controls/Values.js" as Values

// The form of a GB28181 relay, in two pages: the platform's address and
// the device (page 0), the identities, password and network adapter
// (page 1). The password is never shown in the clear.
TransmitFormBase {
    id: root

    property RemoverConfiguration editRemoverConfiguration: null
    property RemoverConfiguration removerConfiguration: null
    property LinkConfiguration linkConfiguration: removerConfiguration ? removerConfiguration.linkConfiguration : null
    property bool isEdit: false
    property real titleBarHeight: 0
    // 51 wide, or as wide as the longest label needs (English "Password").
    property real labelWidth: {
        var texts = [qsTr("协议"), qsTr("IP"), qsTr("端口"), qsTr("设备"), qsTr("设备ID"), qsTr("通道ID"),
                     qsTr("网卡"), qsTr("密码"), qsTr("服务器ID")]
        var widest = 51
        for (var i = 0; i < texts.length; ++i)
            widest = Math.max(widest, Math.ceil(labelMetrics.advanceWidth(texts[i])) + 6)
        return widest
    }
    // Each page's buttons lie along the bottom of the body.
    buttonsTop: body.y + body.height - 32
    property real lineHeight: 32
    property int currentPage: 0
    property alias dialogTitle: titleLabel.text
    property alias protoModel: protoBox.model

    readonly property var __validator: PortValidator {}

    KWLabel {
        id: labelSample
        visible: false
        font.pixelSize: 14
    }

    FontMetrics {
        id: labelMetrics
        font: labelSample.font
    }

    function __selectedCid() {
        var list = deviceBox.model
        var i = deviceBox.currentIndex
        if (!list || i < 0 || i >= list.length || !list[i])
            return ""
        return Values.text(list[i].cid)
    }
    // A new list (any device going online or offline) resets the drop-down
    // to its first entry: the device shown is chosen again by its CID, or
    // none when it left the list.
    property bool __swapping: false
    function __showDevices() {
        var keep = __selectedCid()
        var list = devicesModel || []
        __swapping = true
        deviceBox.model = list
        if (keep !== "") {
            var found = -1
            for (var i = 0; i < list.length; ++i) {
                if (list[i] && Values.text(list[i].cid) === keep) {
                    found = i
                    break
                }
            }
            deviceBox.currentIndex = found
        }
        __swapping = false
        __takeDevice()
    }
    onDevicesModelChanged: __showDevices()
    Component.onCompleted: __showDevices()

    function __takeDevice() {
        if (!removerConfiguration)
            return
        var cid = __selectedCid()
        removerConfiguration.deviceID = cid
        if (linkConfiguration)
            linkConfiguration.deviceID = cid
    }
    function __valid() {
        var link = linkConfiguration
        return ipField.isValid && portField.text !== "" && __selectedCid() !== ""
                && removerConfiguration !== null && Values.text(removerConfiguration.deviceID) !== ""
                && link !== null && Values.text(link.deviceID) !== "" && link.remoteHost !== ""
                && Values.text(link.username) !== "" && Values.text(link.password) !== ""
                && Values.text(link.channelID) !== "" && Values.text(link.serverID) !== ""
    }
    function __accept() {
        if (!__valid()) {
            error(qsTr("参数不能为空"))
            return
        }
        if (isEdit)
            save(editRemoverConfiguration, removerConfiguration)
        else
            created(removerConfiguration)
    }

    function __reset() {
        editRemoverConfiguration = null
        removerConfiguration = null
        isEdit = false
        currentPage = 0
        ipField.clearIPItems()
        portField.clear()
        descArea.clear()
        usernameField.clear()
        channelField.clear()
        passwordField.clear()
        serverField.clear()
    }
    function __openForCreate(configuration) {
        __reset()
        isEdit = false
        removerConfiguration = configuration
        __takeDevice()
        if (linkConfiguration && adapterBox.currentIndex >= 0)
            linkConfiguration.networkInterfaceName = adapterBox.currentText
    }
    function __openForEdit(configuration) {
        __reset()
        isEdit = true
        editRemoverConfiguration = configuration
        removerConfiguration = LinkRemoverManager.startConfigurationEditing(configuration)
        if (!removerConfiguration)
            return
        var link = linkConfiguration
        var relay = removerConfiguration
        descArea.text = relay.description
        var cid = Values.text(relay.deviceID)
        var list = devicesModel || []
        var found = -1
        for (var i = 0; i < list.length; ++i) {
            if (list[i] && Values.text(list[i].cid) === cid) {
                found = i
                break
            }
        }
        if (found >= 0) {
            deviceBox.currentIndex = found
            // The box may have shown that device already (no index change).
            __takeDevice()
        }
        if (!link)
            return
        if (link.remoteHost)
            ipField.updateIPItems(link.remoteHost)
        portField.text = link.remotePort ? String(link.remotePort) : ""
        serverField.text = Values.text(link.serverID)
        usernameField.text = Values.text(link.username)
        passwordField.text = Values.text(link.password)
        channelField.text = Values.text(link.channelID)
        adapterBox.currentIndex = adapterBox.find(link.networkInterfaceName)
    }

    onVisibleChanged: {
        if (!visible && removerConfiguration) {
            var held = removerConfiguration
            editRemoverConfiguration = null
            removerConfiguration = null
            cancel(held)
        }
    }
    onEditRemoverConfigurationChanged: {
        if (isEdit && editRemoverConfiguration === null && removerConfiguration)
            cancel(removerConfiguration)
    }
    onProtocolIndexChanged: {
        if (protoBox.currentIndex !== protocolIndex)
            protoBox.currentIndex = protocolIndex
    }

    KWLabel {
        id: titleLabel
        objectName: "formTitle"
        anchors.top: parent.top
        anchors.topMargin: -(root.titleBarHeight - 12)
        anchors.horizontalCenter: parent.horizontalCenter
        font.pixelSize: 20
        color: Theme.black
    }

    Item {
        id: body
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.leftMargin: 33
        anchors.rightMargin: 34
        anchors.bottomMargin: 20 + helpButton.height

        // Page 0: the platform and the device.
        Item {
            objectName: "page0"
            anchors.fill: parent
            visible: root.currentPage === 0

            Column {
                width: parent.width
                spacing: 16

                Row {
                    width: parent.width
                    height: root.lineHeight
                    KWLabel { width: root.labelWidth; anchors.verticalCenter: parent.verticalCenter; font.pixelSize: 14; text: qsTr("协议") }
                    KWComboBox {
                        id: protoBox
                        objectName: "protocolCombo"
                        width: parent.width - root.labelWidth
                        height: parent.height
                        font.pixelSize: 14
                        model: root.protocolModel
                        textRole: root.protocolTextRole
                        enabled: !root.isEdit
                        currentIndex: -1
                        iconDownSource: "qrc:/images/transmit/transmit-comboBox.svg"
                        iconUpSource: "qrc:/images/transmit/transmit-comboBox.svg"
                        onCurrentIndexChanged: {
                            if (root.protocolIndex !== currentIndex)
                                root.protocolIndex = currentIndex
                        }
                    }
                }

                Row {
                    width: parent.width
                    height: root.lineHeight
                    KWLabel { width: root.labelWidth; anchors.verticalCenter: parent.verticalCenter; font.pixelSize: 14; text: qsTr("IP") }
                    IPInputField {
                        id: ipField
                        objectName: "ipInput"
                        width: parent.width - root.labelWidth
                        height: parent.height
                        font.pixelSize: 14
                        clearEffectEnabled: true
                        onTextChanged: {
                            if (isValid && root.linkConfiguration)
                                root.linkConfiguration.remoteHost = text
                        }
                    }
                }

                Row {
                    width: parent.width
                    height: root.lineHeight
                    KWLabel { width: root.labelWidth; anchors.verticalCenter: parent.verticalCenter; font.pixelSize: 14; text: qsTr("端口") }
                    KWTextField {
                        id: portField
                        objectName: "portInput"
                        width: parent.width - root.labelWidth
                        height: parent.height
                        font.pixelSize: 14
                        validator: root.__validator
                        effectEnabled: true
                        extendIconColor: Theme.black
                        onExtendClicked: clear()
                        onTextChanged: {
                            if (root.linkConfiguration)
                                root.linkConfiguration.remotePort = parseInt(text, 10) || 0
                        }
                    }
                }

                Row {
                    width: parent.width
                    height: root.lineHeight
                    KWLabel { width: root.labelWidth; anchors.verticalCenter: parent.verticalCenter; font.pixelSize: 14; text: qsTr("设备") }
                    KWComboBox {
                        id: deviceBox
                        objectName: "deviceCombo"
                        width: parent.width - root.labelWidth
                        height: parent.height
                        font.pixelSize: 14
                        textRole: "remark"
                        textFallbackRole: "cid"
                        popupLabelElide: Text.ElideRight
                        iconDownSource: "qrc:/images/transmit/transmit-comboBox.svg"
                        iconUpSource: "qrc:/images/transmit/transmit-comboBox.svg"
                        onCurrentIndexChanged: {
                            if (!root.__swapping)
                                root.__takeDevice()
                        }
                    }
                }

                KWTextArea {
                    id: descArea
                    objectName: "descInput"
                    width: parent.width
                    height: 58
                    maximumBytes: 22
                    font.pixelSize: 14
                    wrapMode: TextEdit.Wrap
                    placeholderText: qsTr("添加备注（限22个字符）")
                    onTextChanged: {
                        if (root.removerConfiguration)
                            root.removerConfiguration.description = text
                    }
                }
            }

            Row {
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 88
                KWButton {
                    objectName: "cancelButton"
                    width: 58; height: 32; font.pixelSize: 16
                    text: qsTr("取消")
                    onClicked: root.cancel(root.removerConfiguration)
                }
                KWButton {
                    objectName: "nextButton"
                    width: 58; height: 32; font.pixelSize: 16
                    highlighted: true
                    text: qsTr("下一步")
                    onClicked: root.currentPage = 1
                }
            }
        }

        // Page 1: identities, password and adapter.
        Item {
            objectName: "page1"
            anchors.fill: parent
            visible: root.currentPage === 1

            Grid {
                id: grid
                width: parent.width
                columns: 2
                rowSpacing: 16
                verticalItemAlignment: Grid.AlignVCenter

                KWLabel { width: root.labelWidth; font.pixelSize: 14; text: qsTr("设备ID") }
                KWTextField {
                    id: usernameField
                    objectName: "usernameInput"
                    width: grid.width - root.labelWidth; height: root.lineHeight; font.pixelSize: 14
                    effectEnabled: true; extendIconColor: Theme.black
                    onExtendClicked: clear()
                    onTextChanged: if (root.linkConfiguration) root.linkConfiguration.username = text
                }
                KWLabel { width: root.labelWidth; font.pixelSize: 14; text: qsTr("通道ID") }
                KWTextField {
                    id: channelField
                    objectName: "channelInput"
                    width: grid.width - root.labelWidth; height: root.lineHeight; font.pixelSize: 14
                    effectEnabled: true; extendIconColor: Theme.black
                    onExtendClicked: clear()
                    onTextChanged: if (root.linkConfiguration) root.linkConfiguration.channelID = text
                }
                KWLabel { width: root.labelWidth; font.pixelSize: 14; text: qsTr("网卡") }
                KWComboBox {
                    id: adapterBox
                    objectName: "adapterCombo"
                    width: grid.width - root.labelWidth; height: root.lineHeight; font.pixelSize: 14
                    model: NetworkInterfaceManager ? NetworkInterfaceManager.interfaceNames : []
                    toolTipEnabled: true
                    popupLabelElide: Text.ElideMiddle
                    iconDownSource: "qrc:/images/transmit/transmit-comboBox.svg"
                    iconUpSource: "qrc:/images/transmit/transmit-comboBox.svg"
                    onCurrentTextChanged: {
                        if (root.linkConfiguration && currentIndex >= 0)
                            root.linkConfiguration.networkInterfaceName = currentText
                    }
                }
                KWLabel { width: root.labelWidth; font.pixelSize: 14; text: qsTr("密码") }
                KWTextField {
                    id: passwordField
                    objectName: "passwordInput"
                    width: grid.width - root.labelWidth; height: root.lineHeight; font.pixelSize: 14
                    echoMode: TextInput.Password
                    effectEnabled: true; extendIconColor: Theme.black
                    onExtendClicked: clear()
                    onTextChanged: if (root.linkConfiguration) root.linkConfiguration.password = text
                }
                KWLabel { width: root.labelWidth; font.pixelSize: 14; text: qsTr("服务器ID") }
                KWTextField {
                    id: serverField
                    objectName: "serverInput"
                    width: grid.width - root.labelWidth; height: root.lineHeight; font.pixelSize: 14
                    effectEnabled: true; extendIconColor: Theme.black
                    onExtendClicked: clear()
                    onTextChanged: if (root.linkConfiguration) root.linkConfiguration.serverID = text
                }
            }

            Row {
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 88
                KWButton {
                    objectName: "prevButton"
                    width: 58; height: 32; font.pixelSize: 16
                    text: qsTr("上一步")
                    onClicked: root.currentPage = 0
                }
                KWButton {
                    objectName: "createButton"
                    width: 58; height: 32; font.pixelSize: 16
                    highlighted: true
                    text: qsTr("确定")
                    onClicked: root.__accept()
                }
            }
        }
    }

    KWTextButton {
        id: helpButton
        objectName: "helpButton"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        padding: 0; leftPadding: 0; rightPadding: 0; topPadding: 0; bottomPadding: 0
        backgroundColor: "transparent"
        pressedBackgroundColor: "transparent"
        textColor: Theme.grayDark
        pressedTextColor: Theme.grayDark
        font.pixelSize: 12
        font.underline: true
        cursorShape: Qt.PointingHandCursor
        text: qsTr("获取帮助？")
        onClicked: root.help()
    }
}
