import QtQuick 2.15
import QtTest 1.2
import Kestrow.Stage 1.0

// Every document of the modules compiles and makes its object; every module
// imports and its exported names resolve (the singletons are made through
// their imports: a singleton's file cannot be made by hand).
TestCase {
    id: testCase
    name: "Documents"
    when: windowShown
    visible: true
    width: 800
    height: 600

    function test_document_data() {
        var controls = ["Badge", "Card", "Cell", "Chips", "FormInputField", "Guide", "IPInputField",
                        "ItemListsPopup", "KWButton", "KWCheckBox", "KWColoredImage", "KWComboBox",
                        "KWDialog", "KWImageButton", "KWLabel", "KWLabeledInputField", "KWMenu",
                        "KWMovable", "KWPopup", "KWPopupDialog", "KWRadioButton", "KWScrollableLabel",
                        "KWSwitch", "KWTableView", "KWTextArea", "KWTextButton", "KWTextField",
                        "KWTitleBar", "KWToolTip", "KWVTabView", "KWViewDialogContainer",
                        "KWViewStandardDialog", "KWViewStandardTextDialog", "KWViewTextConfirmDialog",
                        "KWViewTextDialog", "KWViewTitleDialogContainer", "ListsPopup", "PasswordField",
                        "PopupSimpleList", "ResizableWindow", "ScrollableTextConfirmDialog", "Snakebar",
                        "Spacer", "SystemTrayIcon", "TextFieldDialog", "Tooltip", "ViewCooldownDialog", "Indicator"]
        var rows = []
        for (var i = 0; i < controls.length; ++i)
            rows.push({tag: "Controls/" + controls[i], url: "qrc:/qml/Kestrow/Controls/" + controls[i] + ".qml"})
        rows.push({tag: "Forms/AccountField", url: "qrc:/qml/Kestrow/Forms/AccountField.qml"})
        rows.push({tag: "Forms/Captcha", url: "qrc:/qml/Kestrow/Forms/Captcha.qml"})
        var transmit = ["TransmitFormDialog", "TransmitFormBase", "TransmitForm", "TransmitFormDefault",
                        "TransmitFormUDP", "TransmitFormTCP", "TransmitFormVideoTCP", "TransmitFormRTSP",
                        "TransmitFormRTMP", "TransmitFormGB28181", "TransmitCard", "TransmitSimpleCard",
                        "TransmitSimpleDataCard", "TransmitSimpleUdpDataCard", "TransmitSimpleTcpDataCard",
                        "TransmitSimpleVideoCard", "TransmitSimpleUdpVideoCard", "TransmitSimpleTcpVideoCard",
                        "TransmitSimpleGB28181VideoCard", "TransmitSimpleRtspVideoCard",
                        "TransmitSimpleRTMPVideoCard", "CopyUrlButton", "QualityQuestion", "Controls/FieldTemplate",
                        "Controls/ProtocolField", "Controls/IPField", "Controls/PortField",
                        "Controls/LabeledTextFieldTemplate", "Controls/HostField", "Controls/PathField",
                        "Controls/DeviceField", "Controls/CodecField", "Controls/DescField",
                        "Controls/HelpMeDialog", "Controls/PortValidator", "Views/TCPConnectionManager"]
        for (var j = 0; j < transmit.length; ++j)
            rows.push({tag: "Transmit/" + transmit[j], url: "qrc:/qml/Kestrow/Transmit/" + transmit[j] + ".qml"})
        var devices = ["DeviceInformation", "DeviceUnbindingDialog", "EditDeviceNameDialog", "PersonalDeviceView"]
        for (var k = 0; k < devices.length; ++k)
            rows.push({tag: "Views/PersonalDeviceView/" + devices[k],
                       url: "qrc:/qml/Kestrow/Views/PersonalDeviceView/" + devices[k] + ".qml"})
        return rows
    }

    function test_document(data) {
        var component = Qt.createComponent(data.url)
        tryVerify(function() { return component.status !== Component.Loading })
        compare(component.status, Component.Ready, component.errorString())
        var object = component.createObject(testCase)
        verify(object !== null, data.url)
        object.destroy()
    }

    function test_module_data() {
        return [
            {tag: "Kestrow.Controls", source: "import Kestrow.Controls 1.0; QtObject { property var names: [KWButton, KWMovable, KWLabel, KWTitleBar, KWVTabView, KWPopupDialog, KWViewDialogContainer, KWPopup, MenuTabView, KWImageButton, KWTextArea, KWDialog, Card, Spacer, ListsPopup, KWComboBox, KWTextField, KWColoredImage, IPInputField, Cell, ResizableWindow, KWViewTextConfirmDialog, KWViewTitleDialogContainer, KWSystemTrayIcon, KWRadioButton, TextFieldDialog, KWViewTextDialog, ViewCooldownDialog, KWTextButton, ItemListsPopup, KWScrollableLabel, FormInputField, Snakebar, KWCheckBox, PasswordField, Guide, Chips, Badge, PopupSimpleList, KWLabeledInputField, ScrollableTextConfirmDialog, Tooltip, KWTableView, Indicator, KWSwitch, KWViewStandardDialog, KWViewStandardTextDialog, KWMenu] }"},
            {tag: "Kestrow.Forms", source: "import Kestrow.Forms 1.0; QtObject { property var names: [Captcha, AccountField] }"},
            {tag: "Kestrow.Async", source: "import Kestrow.Async 1.0; QtObject { property var names: [Async] }"},
            {tag: "Kestrow.Texts", source: "import Kestrow.Texts 1.0; QtObject { property var names: [DialogTexts, CommonTexts, ErrorTexts, DescriptionTexts] }"},
            {tag: "Kestrow.Transmit", source: "import Kestrow.Transmit 1.0; QtObject { property var names: [TransmitFormDialog] }"},
            {tag: "Kestrow.Transmit.Controls", source: "import Kestrow.Transmit.Controls 1.0; QtObject { property var names: [HelpMeDialog] }"},
            {tag: "Kestrow.Transmit.Views", source: "import Kestrow.Transmit.Views 1.0; QtObject { property var names: [TCPConnectionManager] }"},
            {tag: "theme", source: "import \"qrc:/qml/theme\"; QtObject { property var names: [Theme] }"}
        ]
    }

    function test_module(data) {
        var object = Qt.createQmlObject("import QtQuick 2.15; " + data.source, testCase, data.tag)
        verify(object !== null)
        for (var i = 0; i < object.names.length; ++i)
            verify(object.names[i] !== undefined && object.names[i] !== null, data.tag + " name " + i)
        object.destroy()
    }
}
