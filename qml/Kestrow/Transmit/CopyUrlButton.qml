import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// Copies the URL a client opens for the card's relay.
KWImageButton {
    property var linkConfiguration: null

    objectName: "copyUrlButton"
    width: 24
    height: 24
    source: "qrc:/images/transmition/copy_url.svg"
    color: Theme.primaryNormal
    hoveredColor: Theme.primaryNormal
    pressedColor: Theme.primaryDark
    tipsText: CommonTexts.copyLink
    onClicked: {
        if (linkConfiguration)
            linkConfiguration.copyURLToClipBoard()
    }
}
