import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import Kestrow.Transmit.Views 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/theme"

// A MAVLink relay served over TCP: copy its URL, open the window of its
// clients; the badge counts clients that came while that window was hidden.
TransmitSimpleDataCard {
    id: root

    property var __remoteLink: __removerConfiguration ? __removerConfiguration.remoteLink : null
    property var connections: __remoteLink && __remoteLink.connections !== undefined ? __remoteLink.connections : []
    property QtObject connectionsManager: null
    // The window is the card's own (not the transmit panel's): it goes
    // with the card.
    property bool __ownsConnectionsManager: false

    proto: "TCP"
    ip: __linkConfiguration ? __linkConfiguration.remoteHost : "0.0.0.0"
    port: __linkConfiguration ? String(__linkConfiguration.localPort) : "0"

    // In the transmit panel the window is the panel's (its loader offers
    // the panel as transmitPanel): the card lives only as long as its list
    // row, the window as long as the relay is listed. A card on its own
    // makes a window of its own.
    Component.onCompleted: {
        if (connectionsManager)
            return
        if (typeof transmitPanel !== "undefined" && transmitPanel) {
            connectionsManager = transmitPanel.connectionsManagerFor(__removerConfiguration)
            return
        }
        var component = Qt.createComponent("qrc:/qml/Kestrow/Transmit/Views/TCPConnectionManager.qml")
        if (component.status === Component.Ready)
            connectionsManager = component.createObject(null, {})
        else
            console.warn(component.errorString())
        if (connectionsManager) {
            __ownsConnectionsManager = true
            connectionsManager.connections = Qt.binding(function() { return root.connections })
        }
    }
    Component.onDestruction: {
        if (__ownsConnectionsManager && connectionsManager)
            connectionsManager.destroy()
    }

    Connections {
        target: root.__linkConfiguration
        ignoreUnknownSignals: true
        function onMessage(error, message) {
            if (error)
                root.error(message)
            else
                root.information(message)
        }
    }

    CopyUrlButton {
        id: copyButton
        anchors.top: parent.top
        anchors.topMargin: root.titleBarHeight
        anchors.right: parent.right
        linkConfiguration: root.__linkConfiguration
    }

    KWImageButton {
        id: adminButton
        objectName: "adminButton"
        anchors.top: copyButton.bottom
        anchors.right: parent.right
        width: 24
        height: 24
        source: "qrc:/images/transmition/administrator.svg"
        color: Theme.primaryNormal
        hoveredColor: Theme.primaryNormal
        pressedColor: Theme.primaryDark
        tipsText: CommonTexts.openAdminPanel
        onClicked: {
            if (root.connectionsManager) {
                root.connectionsManager.show()
                root.connectionsManager.raise()
            }
        }
    }

    Badge {
        objectName: "connectionsBadge"
        anchors.right: adminButton.left
        anchors.rightMargin: 6
        anchors.verticalCenter: adminButton.verticalCenter
        color: Theme.primaryRed
        border.width: 1
        border.color: Theme.primaryLight
        labelFont.bold: true
        labelFont.pixelSize: 12
        labelColor: Theme.white
        label: root.connectionsManager ? String(root.connectionsManager.unhandledConnections) : "0"
        visible: root.connectionsManager !== null && root.connectionsManager.unhandledConnections > 0
    }
}
