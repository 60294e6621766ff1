import QtQuick 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import PXApplication 1.0
import "qrc:/qml/theme"

// The settings window: the team manager, personal devices, personal
// centre, settings, About and log pages as vertical tabs. A page loads the
// first time its tab is chosen and stays loaded; a page that is not part
// of the program leaves its tab empty.
KWDialog {
    id: root
    objectName: "contextMenuView"

    property alias currentTabIndex: tabView.currentIndex
    readonly property bool badgeVisible: PXApplication.updateManager ? PXApplication.updateManager.nextTimeUpdate
                                                                     : false
    readonly property alias tabView: tabView

    // An answer to a dialog of a page that is not on show (AnswerTeller,
    // named by what it answers): over the page on show, or, while this window
    // is not on show or not in sight either (another window of the program
    // over it), wherever the program tells it (the main window's).
    signal answerUnseen(string text, bool success)

    function tellAnswer(text, success) {
        if (!visible || visibility === Window.Hidden || visibility === Window.Minimized
                || !ProgramWindows.inSight(root)) {
            answerUnseen(text, success)
            return
        }
        showAnswer(text, success)
    }

    // Tells it here, over the page on show: beside what the toast tells
    // already, with the success icon only while all it tells succeeded.
    function showAnswer(text, success) {
        answerToast.succeeded = (answerToast.visible ? answerToast.succeeded : true) && success
        answerToast.tell(text)
    }

    function openNewVersionDialog() {
        var tab = tabView.itemAt(4)
        if (tab && tab.contentItem)
            tab.contentItem.openNewVersionDialog()
    }

    contentWidth: 620
    contentHeight: 720
    radius: 2
    borderWidth: 1
    borderColor: Theme.windowBorderColor
    shadow: false
    minimumButton: true
    buttonSpacing: 32
    hideOnClose: true
    flags: Qt.FramelessWindowHint | Qt.Dialog | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
           | Qt.WindowMaximizeButtonHint
    windowTitle: tabView.currentText
    title: tabView.currentText

    // The tabs' titles, set again whenever the language changes.
    readonly property var __titles: [qsTr("团队管理"), qsTr("个人设备"), qsTr("个人中心"), qsTr("设置中心"),
                                     qsTr("关于应用"), qsTr("程序日志")]
    readonly property var __urls: [
        "qrc:/qml/Kestrow/Views/TeamManagerView/TeamManagerView.qml",
        "qrc:/qml/Kestrow/Views/PersonalDeviceView/PersonalDeviceView.qml",
        "qrc:/qml/Kestrow/Views/PersonalCenterView/PersonalCenterView.qml",
        "qrc:/qml/Kestrow/Views/SettingsCenterView/SettingsCenterView.qml",
        "qrc:/qml/Kestrow/Views/AboutAppView/AboutAppView.qml",
        "qrc:/qml/Kestrow/Views/AppLogView/AppLogView.qml"
    ]
    on__TitlesChanged: {
        for (var i = 0; i < __titles.length && i < tabModel.count; ++i)
            tabModel.setProperty(i, "title", __titles[i])
        tabView.currentText = __titles[tabView.currentIndex] || ""
    }

    ListModel {
        id: tabModel
        Component.onCompleted: {
            for (var i = 0; i < root.__titles.length; ++i)
                append({ title: root.__titles[i], url: root.__urls[i] })
            tabView.model = tabModel
        }
    }

    contentSourceItem: KWVTabView {
        id: tabView
        objectName: "tabView"
        anchors.fill: parent
        visible: root.visible
        rightWidgetComponent: Component {
            Item {
                width: 5 + dot.width
                height: dot.height
                Indicator {
                    id: dot
                    x: 5
                    visible: index === 4 && root.badgeVisible
                }
            }
        }
    }

    Snakebar {
        id: answerToast
        objectName: "answerToast"

        // Every text it tells is a success.
        property bool succeeded: true

        z: 999
        x: (root.width - width) / 2
        y: 240
        maxWidth: 420
        iconUrl: succeeded ? "qrc:/images/common/success.svg" : "qrc:/images/common/error.svg"
    }
}
