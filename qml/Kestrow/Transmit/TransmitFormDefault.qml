import QtQuick 2.15
import VELK.Kestrow.Remover 1.0
import "Controls/Values.js" as Values

// A form driven by tables: `mapper` names per page, for a field's name (or
// its index as text), the property it edits ({scope, field}) on the form
// itself, the link configuration or the relay. Values go to the relay only
// when a field changes them; editing fills the fields from the relay's
// clone first, writing nothing back while it does.
TransmitForm {
    id: root

    readonly property int thisScope: 0
    readonly property int linkScope: 1
    readonly property int removerScope: 2
    property var mapper: []
    property string protocolFieldName: "protocol"
    property string deviceFieldName: "devices"
    // The encoders a form with an encoder field offers (a video TCP link's).
    property var codecModel: []
    property string codecFieldName: "codec"
    property bool __isEditInitialize: false

    signal openExplain(var title, var content)
    signal closeExplain()

    contentClip: true

    function validateRemoverConfiguration() { return false }
    function validateLinkConfiguration() { return false }

    function scopeObject(type) {
        switch (type) {
        case thisScope: return root
        case linkScope: return linkConfiguration
        case removerScope: return removerConfiguration
        }
        return null
    }

    function _updateProtocolModel() {
        var field = itemByName(protocolFieldName)
        if (field) {
            field.model = protocolModel
            field.modelTextRole = protocolTextRole
        }
    }
    // The list shown selects its first device; a new relay takes it even
    // when the list came before the relay did.
    function _updateDeviceModel() {
        var field = itemByName(deviceFieldName)
        if (!field)
            return
        field.model = devicesModel
        if (!__isEditInitialize && removerConfiguration) {
            var cid = field.value()
            if (cid !== "" && Values.text(removerConfiguration.deviceID) !== cid)
                removerConfiguration.deviceID = cid
        }
    }
    function _updateCodecModel() {
        var field = itemByName(codecFieldName)
        if (field)
            field.model = codecModel
    }
    function _setConfigurationToUI(configuration, page, field, key) {
        var value = configuration[field]
        var n = parseInt(key, 10)
        if (String(n) === String(key))
            setValueByIndex(page, n, value)
        else
            setValueByNameWithPage(page, key, value)
    }
    function _mapConfigurationToUI() {
        for (var page = 0; page < mapper.length; ++page) {
            var table = mapper[page]
            for (var key in table) {
                var entry = table[key]
                var object = scopeObject(entry.scope)
                if (object)
                    _setConfigurationToUI(object, page, entry.field, key)
            }
        }
    }
    function __mapperEntry(page, index, name) {
        var table = page < mapper.length ? mapper[page] : null
        if (!table)
            return null
        if (table[name] !== undefined)
            return table[name]
        if (table[String(index)] !== undefined)
            return table[String(index)]
        return null
    }

    function setup() {
        __isEditInitialize = isEdit
        _updateDeviceModel()
        _updateCodecModel()
    }
    function initialize() { _updateProtocolModel() }
    function beforeEdit() {
        _mapConfigurationToUI()
        __isEditInitialize = false
    }
    function validate() { return validateRemoverConfiguration() && validateLinkConfiguration() }

    // Every form needs a device.
    function __deviceChosen() {
        return removerConfiguration !== null && Values.text(removerConfiguration.deviceID) !== ""
    }

    onValueChanged: {
        if (__isEditInitialize)
            return
        var entry = __mapperEntry(page, index, name)
        if (!entry)
            return
        var object = scopeObject(entry.scope)
        if (object && object[entry.field] !== value)
            object[entry.field] = value
    }
    onWhatIsThis: {
        var entry = __explainOf(page, index, name)
        if (entry)
            openExplain(entry.title, entry.content)
    }
    onIGotIt: {
        if (__explainOf(page, index, name))
            closeExplain()
    }
    onProtocolIndexChanged: setValueByName(protocolFieldName, protocolIndex)
    onDevicesModelChanged: _updateDeviceModel()
    onCodecModelChanged: _updateCodecModel()
}
