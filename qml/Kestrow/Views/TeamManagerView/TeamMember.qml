import QtQuick 2.15
import Kestrow.Controls 1.0
import VELK.Link 1.0
import "qrc:/qml/theme"
import "PersonName.js" as PersonName

// One member of a team: avatar, name (PersonName.js) and role; the team's
// owner may remove any other member from the card's menu.
Card {
    id: root

    property var member: null
    property var team: null
    property bool isAdmin: false
    property var dialogParent: null
    readonly property bool removable: team !== null && team.isMine && member !== null
                                      && member.cid !== VELKLinkUser.userCID

    signal error(var team, var member, string message)
    signal openRemoveDialog()

    width: 190
    height: 72
    shadowYOffset: 3
    shadowRadius: 8

    Row {
        x: 12
        y: 8
        height: parent.height - 8 - 10
        spacing: 11

        Image {
            objectName: "memberAvatar"
            width: 54
            height: 54
            sourceSize: Qt.size(54, 54)
            source: root.isAdmin ? "qrc:/images/team/member-admin.svg" : "qrc:/images/team/member.svg"
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1

            KWScrollableLabel {
                objectName: "memberNickname"
                width: 94
                height: 21
                font.pixelSize: 16
                text: PersonName.ofMember(root.member, VELKLinkUser)
            }

            KWLabel {
                objectName: "memberRole"
                height: 21
                font.pixelSize: 14
                color: Theme.grayDim
                text: root.isAdmin ? qsTr("管理员") : qsTr("成员")
            }
        }
    }

    KWImageButton {
        id: menuButton
        objectName: "memberMenuButton"
        anchors.right: parent.right
        anchors.rightMargin: 9
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 2
        width: 16
        height: 16
        visible: root.removable
        source: "qrc:/images/common/ellipsis.svg"
        color: Theme.grayDim
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (menu.opened)
                menu.close()
            else
                menu.open()
        }
    }

    ListsPopup {
        id: menu
        objectName: "memberMenu"
        parent: menuButton
        x: menuButton.width - width
        y: menuButton.height + 3
        textModel: [qsTr("移除成员")]
        onSelected: {
            close()
            root.openRemoveDialog()
        }
    }
}
