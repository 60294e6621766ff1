import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Async 1.0
import Kestrow.Texts 1.0
import VELK.Link 1.0
import VELK.Config 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The team manager page of the settings window: the user's teams as tabs,
// the current team's members and devices, and what the user may do with
// them. While the page is shown the current team is asked for again every
// Configuration.team.refreshRate ms.
Item {
    id: root
    objectName: "teamManagerView"

    readonly property alias tabBar: tabBar
    readonly property alias refreshTimer: refreshTimer

    signal error(string message)
    signal success(string message)

    // A button caption of DialogTexts that follows the language.
    function __caption(name) {
        return Qt.binding(function() { return DialogTexts[name] })
    }

    onError: {
        if (visible) {
            errorToast.text = message
            errorToast.open()
        }
    }
    onSuccess: {
        if (visible) {
            successToast.text = message
            successToast.open()
        }
    }
    onVisibleChanged: errorToast.close()

    function __isCurrent(team) {
        return team !== null && team !== undefined && team === tabBar.currentTeam
    }

    Timer {
        id: refreshTimer
        objectName: "refreshTimer"
        interval: Configuration.team ? Configuration.team.refreshRate : 5000
        repeat: true
        running: root.visible && Configuration.team !== null && Configuration.team.refreshEnabled
                 && tabBar.currentTeam !== null
        onTriggered: {
            if (tabBar.currentTeam)
                VELKLinkTeamsManager.queryTeamByTeamCID(tabBar.currentTeam.cid)
        }
    }

    TeamTabBar {
        id: tabBar
        objectName: "teamTabBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64

        onCreateTeam: {
            createDialog.resetAndOpen()
        }
        onRenameTeam: {
            renameDialog.team = team
            renameDialog.buttonEnabled = true
            renameDialog.text = team.name
            renameDialog.openWithNames(root.__caption("save"), root.__caption("cancel"))
        }
        onExitTeam: {
            exitDialog.team = team
            exitDialog.isMine = isMime
            exitDialog.buttonEnabled = true
            exitDialog.setupDialogButtonsText(root.__caption("yes"), root.__caption("no"))
            exitDialog.open()
        }
    }

    Flickable {
        id: flickable
        objectName: "teamFlickable"
        anchors.top: tabBar.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 16
            width: flickable.width - 32
            spacing: 30

            TeamMemberPanel {
                id: memberPanel
                objectName: "teamMemberPanel"
                width: parent.width
                visible: tabBar.currentTeam !== null
                team: tabBar.currentTeam
                dialogParent: root
                onError: {
                    if (root.__isCurrent(team))
                        root.error(message)
                }
                onSuccess: {
                    if (root.__isCurrent(team))
                        root.success(message)
                }
            }

            TeamDevicePanel {
                id: devicePanel
                objectName: "teamDevicePanel"
                width: parent.width
                visible: tabBar.currentTeam !== null
                team: tabBar.currentTeam
                dialogParent: root
                onError: {
                    if (root.__isCurrent(team))
                        root.error(message)
                }
            }

            Item {
                width: parent.width
                height: 1
            }
        }
    }

    // Create a team.
    TextFieldDialog {
        id: createDialog
        objectName: "createTeamDialog"
        anchors.fill: parent
        title: qsTr("创建团队")
        extendIcon: "qrc:/images/transmit/input-close.svg"
        placeholderText: qsTr("请输入团队名称")
        placeholderHideOnFocus: false
        textBackgroundColorEnabled: false
        textColor: Theme.black

        function resetAndOpen() {
            buttonEnabled = true
            text = ""
            openWithNames(root.__caption("create"), root.__caption("cancel"))
        }

        onSubmit: {
            buttonEnabled = false
            var request = Async.promise(TeamController.createTeam(text))
            if (!request) {
                buttonEnabled = true
                return
            }
            // The new team is told at once and shown (and so every team
            // action applies to it) as soon as the team list holds it.
            request.then(function(value) {
                createDialog.close()
                createDialog.buttonEnabled = true
                if (value.data)
                    tabBar.showTeam(String(value.data))
                root.success(value.message)
            }).catch(function(value) {
                createDialog.buttonEnabled = true
                root.error(value.message)
            })
        }
    }

    // Rename the current team: its name stands in the field, selected.
    TextFieldDialog {
        id: renameDialog
        objectName: "renameTeamDialog"

        property var team: null

        anchors.fill: parent
        title: qsTr("修改名称")
        acceptButton: StandardButton.Save
        extendIcon: "qrc:/images/transmit/input-close.svg"

        onSubmit: {
            if (!team)
                return
            buttonEnabled = false
            var request = Async.promise(TeamController.rename(team.cid, text))
            if (!request) {
                buttonEnabled = true
                return
            }
            request.then(function() {
                renameDialog.close()
                renameDialog.buttonEnabled = true
            }).catch(function(value) {
                renameDialog.buttonEnabled = true
                root.error(value.message)
            })
        }
    }

    // Dissolve the user's own team, or leave another's.
    KWViewTextConfirmDialog {
        id: exitDialog
        objectName: "exitTeamDialog"

        property var team: null
        property bool isMine: false
        readonly property string __teamName: team ? team.name : ""

        anchors.centerIn: parent
        rejectButton: StandardButton.No
        buttonSpacing: 80
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        title: isMine ? qsTr("解散团队") : qsTr("退出团队")
        content: isMine ? qsTr("您确定要解散团队【%1】吗？").arg(__teamName)
                        : qsTr("您确定要退出团队【%1】吗？").arg(__teamName)

        onButtonEvent: {
            if (type !== StandardButton.Yes || !team) {
                close()
                return
            }
            buttonEnabled = false
            var cid = team.cid
            var request = Async.promise(isMine ? TeamController.dissolveTeam(cid) : TeamController.leaveTeam(cid))
            if (!request) {
                buttonEnabled = true
                return
            }
            request.then(function() {
                exitDialog.close()
                exitDialog.buttonEnabled = true
            }).catch(function(value) {
                exitDialog.buttonEnabled = true
                root.error(value.message)
            })
        }
    }

    Snakebar {
        id: errorToast
        objectName: "errorToast"
        parent: root
        z: 999
        x: (root.width - width) / 2
        y: 192
        maxWidth: 420
    }

    Snakebar {
        id: successToast
        objectName: "successToast"
        parent: root
        z: 999
        x: (root.width - width) / 2
        y: 192
        maxWidth: 420
        iconUrl: "qrc:/images/common/success.svg"
    }
}
