import QtQuick 2.15
import Kestrow.Controls 1.0
import VELK.Link 1.0
import "qrc:/qml/theme"
import "qrc:/qml/Kestrow/Views/TeamManagerView/PersonName.js" as PersonName

// The signed-in user in the main window's header: avatar, name (the
// nickname, or the account while there is none: PersonName.js) and e-mail
// address (once: not again under a name that is the address).
Item {
    id: root

    property size avatarSize: Qt.size(70, 70)
    readonly property string username: PersonName.ofUser(VELKLinkUser)
    readonly property string email: VELKLinkUser.emailAddress

    implicitHeight: avatar.height
    implicitWidth: row.width

    Row {
        id: row
        spacing: 20

        Image {
            id: avatar
            width: root.avatarSize.width
            height: root.avatarSize.height
            sourceSize: root.avatarSize
            source: "qrc:/images/common/avatar.svg"
        }

        Column {
            y: 17
            spacing: 5

            KWScrollableLabel {
                objectName: "nickname"
                width: 240
                height: 27
                color: Theme.white
                font.pixelSize: 20
                text: root.username
            }

            // A plain line of the header; as the nickname above it, a long
            // address ends in "…" and shows whole in a tool tip.
            KWScrollableLabel {
                objectName: "email"
                width: 240
                height: 21
                color: Theme.white
                font.pixelSize: 16
                text: root.email !== root.username ? root.email : ""
            }
        }
    }
}
