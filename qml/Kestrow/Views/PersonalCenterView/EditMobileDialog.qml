import QtQuick 2.15
import VELK.Link 1.0
import View.Controller 1.0

// The mobile dialogs: bind another number with a code sent to it, or
// unbind the current one with a code sent there.
AccountDialogs {
    currentValue: VELKLinkUser.mobileNumber
    title: qsTr("修改手机号码")
    accountLabelText: qsTr("原号码 :")
    placeholderText: qsTr("请输入新手机号码")
    emptyMessage: qsTr("新手机号码不能为空")
    unbindTitle: qsTr("解绑手机")
    unbindLabelText: qsTr("原手机：")
    bindRequest: function(value, code) { return PersonalCenterController.bindingMobile(value, code) }
    unbindRequest: function(value, code) { return PersonalCenterController.unbindingMobile(value, code) }
}
