import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// The pop-ups: the plain card pop-up, the pop-up dialog, the three lists,
// the toast (alone, a second text told beside the first, two toasts in one
// place), and the step-by-step guide over the window.
Window {
    id: sheet

    property var shots: ["popup", "popup-dialog", "lists-popup", "item-lists-popup", "simple-list", "snakebar",
                         "snakebar-long", "snakebar-told-beside", "snakebars-in-one-place", "chips-and-badges",
                         "guide"]

    width: 560
    height: 560
    color: Theme.grayLight

    function enter(name) {
        switch (name) {
        case "popup": popup.open(); break
        case "popup-dialog": popupDialog.open(); break
        case "lists-popup": lists.highlightIndex = 1; lists.open(); break
        case "item-lists-popup": itemLists.open(); break
        case "simple-list": field.visible = true; accounts.open(); break
        case "snakebar": toast.open(); break
        case "snakebar-long": longToast.open(); break
        case "snakebar-told-beside": besideToast.tell(ErrorTexts.invalidArgument); besideToast.tell(ErrorTexts.emptyArgument); break
        case "snakebars-in-one-place": placedError.tell(ErrorTexts.emptyArgument); placedSuccess.tell(CommonTexts.copyLink); break
        case "chips-and-badges": chipsRow.visible = true; break
        case "guide": chipsRow.visible = true; guide.open(); break
        }
    }

    KWPopup {
        id: popup
        x: 40; y: 40
        width: 400
        height: 84
        contentXMargin: 16
        contentYMargin: 12
        contentSourceItem: Column {
            spacing: 8
            KWLabel { text: CommonTexts.tcpConnectionManager }
            KWLabel { text: CommonTexts.forceCloseQuestion; font.pixelSize: 14; color: Theme.grayDim }
        }
    }

    KWPopupDialog {
        id: popupDialog
        x: 40; y: 40
        width: 420
        height: 220
        title: CommonTexts.tcpConnectionManager
        contentSourceItem: KWLabel {
            x: 24; y: 20
            width: 372
            wrapMode: Text.WordWrap
            text: DescriptionTexts.tcpControllerExplain
            font.pixelSize: 14
        }
    }

    ListsPopup {
        id: lists
        x: 40; y: 40
        textModel: qualities
        textRole: "name"
        circleRole: "fresh"
    }

    ListModel {
        id: qualities
        ListElement { name: "全高清"; fresh: false }
        ListElement { name: "高清"; fresh: true }
        ListElement { name: "标清"; fresh: false }
        ListElement { name: "流畅"; fresh: true }
    }

    ItemListsPopup {
        id: itemLists
        x: 40; y: 40
        width: 160
        model: ["UDP", "TCP", "RTSP", "RTMP"]
        currentIndex: 2
        delegate: Rectangle {
            width: 160
            height: 32
            color: ListView.isCurrentItem ? Theme.primaryNormal : Theme.white
            KWLabel {
                anchors.centerIn: parent
                text: modelData
                font.pixelSize: 14
                color: parent.ListView.isCurrentItem ? Theme.white : Theme.black
            }
        }
    }

    Item {
        id: field
        x: 40; y: 40
        width: 320
        height: 36
        visible: false

        Rectangle { anchors.fill: parent; color: Theme.white }
        KWLabel { x: 12; anchors.verticalCenter: parent.verticalCenter; text: "pilot@example.com" }

        PopupSimpleList {
            id: accounts
            y: field.height + 1
            width: field.width - field.height
            contentLeftPadding: 12
            contentRightPadding: 8
            expandRightIconURL: "qrc:/images/account/history-clear.svg"
            currentIndex: 1
            model: ["pilot@example.com", "13800000011", "bob@example.com", "alice@example.com", "13900000022",
                    "ops@example.com", "survey@example.com"]
        }
    }

    Snakebar {
        id: toast
        x: 40; y: 40
        timeout: 0
        text: ErrorTexts.emptyArgument
    }

    Snakebar {
        id: longToast
        x: 40; y: 40
        timeout: 0
        iconUrl: "qrc:/images/common/success.svg"
        text: DescriptionTexts.rtspHostExplain
    }

    // Told one after the other: both stay, a line each.
    Snakebar {
        id: besideToast
        x: 40; y: 40
        timeout: 600000
    }

    // A page's error and success toasts: the second below the first.
    Snakebar {
        id: placedError
        x: 40; y: 40 + stackOffset
        timeout: 600000
        sharesPlaceWith: placedSuccess
    }

    Snakebar {
        id: placedSuccess
        x: 40; y: 40 + stackOffset
        timeout: 600000
        iconUrl: "qrc:/images/common/success.svg"
        sharesPlaceWith: placedError
    }

    Row {
        id: chipsRow
        x: 40; y: 40
        spacing: 24
        visible: false

        Chips { text: CommonTexts.copyLink }
        Chips { text: DescriptionTexts.rtspPathExplain }
        Item {
            width: 60; height: 40
            KWButton { id: inbox; text: "Inbox"; Badge { floating: true; label: "12" } }
        }
    }

    Guide {
        id: guide
        items: [{object: inbox, text: CommonTexts.openAdminPanel}]
    }
}
