import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/theme"

// The question asked before a quality chosen for one taker of a device's
// video (a relay's card, a viewer) changes running relays of the device:
// its video reaches them all as one stream at one quality. It names each
// relay it would change, one a line; "OK" emits agreed(), and either
// button closes it. Made for one question, it goes once closed.
KWViewTextConfirmDialog {
    id: root

    // The quality's name as the taker lists it, and the relays
    // (RemoverConfiguration) it would change.
    property string qualityName: ""
    property var relays: []

    signal agreed()

    // How a relay is told apart from the device's others: its protocol, as
    // its card names it, and its description.
    function relayLabel(relay) {
        var protocols = {}
        protocols[LinkConfiguration.TypeUDP] = "UDP"
        protocols[LinkConfiguration.TypeTCP] = "TCP"
        protocols[LinkConfiguration.TypeTCPVideo] = "TCP"
        protocols[LinkConfiguration.TypeGB28181] = "GB28181"
        protocols[LinkConfiguration.TypeRTSP] = "RTSP"
        protocols[LinkConfiguration.TypeRTMP] = "RTMP"
        var protocol = protocols[relay.linkType] !== undefined ? protocols[relay.linkType] : ""
        return relay.description !== "" ? qsTr("%1：%2").arg(protocol).arg(relay.description) : protocol
    }

    readonly property string __list: {
        var lines = []
        for (var i = 0; relays && i < relays.length; ++i) {
            if (relays[i])
                lines.push(relayLabel(relays[i]))
        }
        return lines.join("\n")
    }

    objectName: "qualityQuestion"
    anchors.centerIn: parent
    contentHorizontalAlignmentOffset: 20
    // One line a relay: the question grows the dialog beyond the 64 pixels
    // between title bar and buttons, keeping clear of the title that
    // reaches 11 pixels into them.
    height: 162 + Math.max(0, measure.implicitHeight + 2 * 14 - 64)
    Overlay.modal: Rectangle { color: Theme.overlayColor }
    title: qsTr("更改画质")
    content: qsTr("画质将改为“%1”。").arg(qualityName) + "\n" + qsTr("同设备正在运行的以下传输将一并改变：") + "\n" + __list

    onButtonEvent: {
        if (type === StandardButton.Yes)
            agreed()
        close()
    }
    onClosed: destroy()

    KWLabel {
        id: measure
        visible: false
        width: root.width - 2 * root.contentHorizontalAlignmentOffset
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font.pixelSize: 16
        text: root.content
    }
}
