import QtQuick 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Transmit 1.0
import VELK.Kestrow.Remover 1.0

// What the relay editor peer test drives: the editor window, and a card
// loaded as the transmit panel loads it.
Item {
    id: root

    width: 400
    height: 300

    property alias dialog: dialog
    property string lastToast: ""

    TransmitFormDialog {
        id: dialog
        dialogTitle: "relay"
    }

    Loader {
        id: cardLoader
        property RemoverConfiguration removerConfiguration: null
    }

    // Opens the editor for a new relay of the kind, picks the link type's
    // protocol, fills the named fields and saves: the new relay, or null
    // (lastToast then says why).
    function create(kind, linkType, values) {
        dialog.openForCreate(kind)
        var model = dialog.form.protocolModel
        for (var i = 0; i < model.length; ++i)
            if (model[i].value === linkType)
                dialog.form.protocolIndex = i
        var form = dialog.form
        var relay = form.removerConfiguration
        if (!relay || relay.linkType !== linkType)
            return null
        for (var name in values)
            form.setValueByName(name, values[name])
        findAll(form, "acceptButton")[0].clicked()
        if (dialog.visible) {
            lastToast = dialog.toast.text
            dialog.close()
            return null
        }
        return relay
    }

    // Edits a stored GB28181 relay in the editor: the platform's address
    // and port, then the identities, password and adapter; Create. True when
    // the editor closed (saved).
    function editGb28181(relay, v) {
        dialog.openForEdit(relay)
        var form = dialog.form
        findAll(form, "ipInput")[0].updateIPItems(v.ip)
        findAll(form, "portInput")[0].text = String(v.port)
        findAll(form, "nextButton")[0].clicked()
        findAll(form, "usernameInput")[0].text = v.username
        findAll(form, "channelInput")[0].text = v.channel
        findAll(form, "passwordInput")[0].text = v.password
        findAll(form, "serverInput")[0].text = v.server
        var adapter = findAll(form, "adapterCombo")[0]
        adapter.currentIndex = adapter.find(v.adapter)
        findAll(form, "createButton")[0].clicked()
        if (dialog.visible) {
            lastToast = dialog.toast.text
            dialog.close()
            return false
        }
        return true
    }

    function showCard(relay) {
        cardLoader.source = ""
        cardLoader.removerConfiguration = relay
        cardLoader.source = relay ? relay.displaySettingsURL() : ""
        return cardLoader.item
    }

    // The card's start switch, its copy-URL button, and a quality by value.
    function clickSwitch() { cardLoader.item.__toggle() }
    function copyUrl() { findAll(cardLoader.item, "copyUrlButton")[0].clicked() }
    function chooseQuality(value) {
        var values = cardLoader.item.__videoQualityValues
        for (var i = 0; i < values.length; ++i)
            if (values[i] === value)
                cardLoader.item.selectQuality(i)
    }

    // The TCP connection manager of the card, shown.
    function manager() {
        var m = cardLoader.item.connectionsManager
        m.show()
        return m
    }
    function badge() {
        var b = findAll(cardLoader.item, "connectionsBadge")[0]
        return b.visible ? Number(b.label) : 0
    }
    // Row `index` of the manager: "host|port|received|sent|admin".
    function row(index) {
        var c = cardLoader.item.connectionsManager.connections[index]
        return c ? [c.hostAddress, c.port, c.recvBytes, c.sentBytes, c.admin].join("|") : ""
    }
    // The row of the client that connected from `port`, -1 when none.
    function rowOf(port) {
        var list = cardLoader.item.connectionsManager.connections
        for (var i = 0; i < list.length; ++i)
            if (list[i].port === port)
                return i
        return -1
    }
    // The close button of row `index`, then the question's answer.
    function dropRow(index, yes) {
        var m = cardLoader.item.connectionsManager
        findAll(m.contentItem, "closeConnectionButton")[index].clicked()
        m.confirmation.buttonEvent(yes ? StandardButton.Yes : StandardButton.No)
    }
    // Turns on the controller switch of row `index` as a click does.
    function makeController(index) {
        var m = cardLoader.item.connectionsManager
        var sw = findAll(m.contentItem, "adminSwitch")[index]
        sw.toggle()
        sw.toggled()
    }

    function findAll(item, name) {
        var out = []
        function walk(i) {
            if (!i)
                return
            if (i.objectName === name)
                out.push(i)
            for (var k = 0; k < i.children.length; ++k)
                walk(i.children[k])
        }
        walk(item)
        return out
    }
}
