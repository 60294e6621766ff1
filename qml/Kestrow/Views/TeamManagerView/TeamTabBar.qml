import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import VELK.Link 1.0
import "qrc:/qml/theme"

// The user's teams as tabs, with the team menu (create, rename, dissolve or
// leave) at the right. The current team stays current while teams come and
// go; when it goes, its neighbour takes its place.
//
// However many teams there are, each can be reached: when the tabs do not
// fit, arrows at both ends move them by a tab, and so do the wheel and a
// drag over them; the current tab is always brought whole into view (Left
// and Right move to the previous and next team once a tab was clicked).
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
    property int __currentAt: -1
    // A team the user just created: it becomes current as soon as the team
    // list holds it (the cloud's answer to the creation comes before it).
    property string __wantedCID: ""
    // While the list takes a new team list: the list view starts again at
    // its first tab as it takes it, which is no choice of the user's.
    property bool __following: false
    readonly property real __step: 150 + list.spacing

    // Makes the team with this CID current now, or as soon as it is listed.
    function showTeam(cid) {
        __wantedCID = cid
        if (!__following)
            __follow()
    }

    function __indexOf(cid) {
        var count = teams ? teams.length : 0
        for (var i = 0; i < count; ++i) {
            if (teams[i] && teams[i].cid === cid)
                return i
        }
        return -1
    }

    // The current team stays current, or the wanted one becomes it; when
    // the current one went, its neighbour takes its place.
    function __follow() {
        if (__wantedCID !== "" && __indexOf(__wantedCID) >= 0) {
            __currentCID = __wantedCID
            __wantedCID = ""
        }
        var count = teams ? teams.length : 0
        var index = __indexOf(__currentCID)
        if (index < 0)
            index = count > 0 ? Math.max(0, Math.min(__currentAt, count - 1)) : -1
        list.currentIndex = index
    }

    function __settle() {
        __follow()
        __following = false
        __currentAt = list.currentIndex
        if (currentTeam)
            __currentCID = currentTeam.cid
    }

    onCurrentTeamChanged: {
        if (currentTeam && !__following)
            __currentCID = currentTeam.cid
    }

    onTeamsChanged: {
        __following = true
        __follow()
        Qt.callLater(__settle)
    }

    // Moves the tabs by `steps` tabs (positive: towards the last), each
    // stop with a tab flush at the left.
    function scrollTabs(steps) {
        var first = Math.round((list.contentX - list.originX) / __step)
        var most = Math.max(0, list.contentWidth - list.width)
        list.contentX = list.originX + Math.max(0, Math.min(most, (first + steps) * __step))
    }

    function __showCurrent() {
        if (list.currentIndex >= 0)
            list.positionViewAtIndex(list.currentIndex, ListView.Contain)
    }

    KWImageButton {
        id: previous
        objectName: "previousTeamsButton"
        anchors.right: list.left
        anchors.rightMargin: 8
        anchors.verticalCenter: list.verticalCenter
        width: 16
        height: 16
        rotation: 180
        visible: list.contentWidth > list.width
        enabled: !list.atXBeginning
        opacity: enabled ? 1 : 0.3
        source: "qrc:/images/common/arrow-right.svg"
        color: Theme.grayDark
        onClicked: root.scrollTabs(-1)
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
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        spacing: 48
        currentIndex: -1
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        keyNavigationEnabled: true
        model: root.teams

        onCurrentIndexChanged: {
            if (!root.__following)
                root.__currentAt = currentIndex
            Qt.callLater(root.__showCurrent)
        }
        onWidthChanged: Qt.callLater(root.__showCurrent)
        onCountChanged: Qt.callLater(root.__showCurrent)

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
                onClicked: {
                    root.__wantedCID = ""
                    list.currentIndex = index
                    list.forceActiveFocus()
                }
            }
        }
    }

    // The wheel turns the tabs over (a horizontal list takes only the
    // sideways wheel by itself). Clicks go through to the tabs.
    MouseArea {
        objectName: "teamTabsWheel"
        anchors.fill: list
        acceptedButtons: Qt.NoButton
        onWheel: {
            var delta = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : -wheel.angleDelta.x
            if (delta !== 0)
                root.scrollTabs(delta > 0 ? -1 : 1)
        }
    }

    KWImageButton {
        id: next
        objectName: "nextTeamsButton"
        anchors.left: list.right
        anchors.leftMargin: 3
        anchors.verticalCenter: list.verticalCenter
        width: 16
        height: 16
        visible: list.contentWidth > list.width
        enabled: !list.atXEnd
        opacity: enabled ? 1 : 0.3
        source: "qrc:/images/common/arrow-right.svg"
        color: Theme.grayDark
        onClicked: root.scrollTabs(1)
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
