import QtQuick 2.15
import Kestrow.Controls 1.0
import VELK.Kestrow.Remover 1.0

// The base of every relay card. The loader that loads a card is its context
// object and carries the relay as `removerConfiguration`.
Card {
    id: root

    property RemoverConfiguration __removerConfiguration: typeof removerConfiguration !== "undefined"
                                                          ? removerConfiguration : null
    property LinkConfiguration __linkConfiguration: __removerConfiguration
                                                    ? __removerConfiguration.linkConfiguration : null

    signal edit()
    signal remove()
    signal contextMenu()
    signal error(var message)
    signal information(var message)
}
