import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import VELK.Link 1.0
import "qrc:/qml/theme"

// The user's teams as tabs, with the team menu (create, rename, dissolve or
// leave) at the right. The current team stays current while teams come and
// go; when it goes, its neighbour takes its place.
Item {
    id: root

    property alias currentIndex: list.currentIndex
    readonly property var teams: VELKLinkUser.teams
    readonly property var currentTeam: teams && currentIndex >= 0 && currentIndex < teams.length
                                       ? teams[currentIndex] : null
    readonly property alias menu: menu

    signal createTeam()
    signal renameTeam(int index, var team)
    signal exitTeam(int index, var team, bool isMime)

    implicitWidth: 508
    implicitHeight: 64

    property string __currentCID: ""

    onCurrentTeamChanged: {
        if (currentTeam)
            __currentCID = currentTeam.cid
    }

    onTeamsChanged: {
        var count = teams ? teams.length : 0
        var index = -1
        for (var i = 0; i < count; ++i) {
            if (teams[i] && teams[i].cid === __currentCID) {
                index = i
                break
            }
        }
        if (index < 0)
            index = count > 0 ? Math.max(0, Math.min(list.currentIndex, count - 1)) : -1
        list.currentIndex = index
    }

    ListView {
        id: list
        objectName: "teamTabs"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 75
        anchors.rightMargin: 75
        anchors.verticalCenter: parent.verticalCenter
        height: 38
        orientation: ListView.Horizontal
        interactive: false
        clip: true
        spacing: 48
        currentIndex: -1
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        model: root.teams

        delegate: Card {
            objectName: "teamTab" + index
            width: 150
            height: 38

            KWButton {
                objectName: "teamTabButton"
                anchors.fill: parent
                text: modelData ? modelData.name : ""
                font.pixelSize: 20
                highlighted: index === list.currentIndex
                onClicked: list.currentIndex = index
            }
        }
    }

    KWImageButton {
        id: menuButton
        objectName: "teamMenuButton"
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        source: "qrc:/images/common/team-menu.svg"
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
        objectName: "teamMenu"
        parent: menuButton
        x: menuButton.width - width
        y: menuButton.height + 3
        // Renaming and dissolving or leaving need a team: without one the
        // menu offers creating alone. Only the team's owner may rename it
        // (the cloud refuses everyone else), so a member is not offered it.
        readonly property var __actions: !root.currentTeam ? ["create"]
                                         : root.currentTeam.isMine ? ["create", "rename", "exit"]
                                         : ["create", "exit"]
        textModel: __actions.map(function(action) {
            switch (action) {
            case "create": return qsTr("创建新团队")
            case "rename": return qsTr("修改团队名")
            default: return root.currentTeam.isMine ? qsTr("解散团队") : qsTr("退出团队")
            }
        })
        onSelected: {
            close()
            var team = root.currentTeam
            var action = __actions[index]
            if (action === "create")
                root.createTeam()
            else if (action === "rename" && team)
                root.renameTeam(root.currentIndex, team)
            else if (action === "exit" && team)
                root.exitTeam(root.currentIndex, team, team.isMine)
        }
    }
}
