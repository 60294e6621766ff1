import QtQuick 2.15
import Kestrow.Controls 1.0

// The account input of the sign-in form with the list of remembered
// accounts below it: choosing an account fills the field (select(index)),
// the row's icon asks to forget it (remove(index)).
FormInputField {
    id: root

    property int itemWidth: 0
    property int itemHeight: 0
    property string upIconURL: "qrc:/images/account/history-down.svg"
    property string downIconURL: "qrc:/images/account/history-up.svg"
    property string clearIconURL: "qrc:/images/account/history-clear.svg"
    property alias model: accounts.model
    property alias popupCurrentIndex: accounts.currentIndex
    property alias textRole: accounts.textRole
    property alias maxDisplayItemCount: accounts.maxDisplayItemCount
    property alias popupFont: accounts.font
    property alias itemCount: accounts.count
    property alias down: accounts.visible
    property alias popupItem: accounts

    signal select(int index)
    signal remove(int index)

    placeholderText: qsTr("请输入手机号或邮箱")
    extendIcon: accounts.visible ? downIconURL : upIconURL
    onExtendClicked: accounts.visible ? accounts.close() : accounts.open()

    PopupSimpleList {
        id: accounts
        objectName: "accountsPopup"
        y: root.height + 1
        width: root.width - root.height
        font: root.font
        contentLeftPadding: root.leftPadding
        contentRightPadding: 8
        expandRightIconURL: root.clearIconURL
        onSelect: {
            root.text = value === undefined ? "" : String(value)
            close()
            root.select(index)
        }
        onExpandIconClicked: root.remove(index)
    }
}
