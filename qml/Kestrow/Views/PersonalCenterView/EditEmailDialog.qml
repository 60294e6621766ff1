import QtQuick 2.15
import VELK.Link 1.0
import View.Controller 1.0

// The e-mail dialogs: bind another address with a code sent to it, or
// unbind the current one with a code sent there.
AccountDialogs {
    currentValue: VELKLinkUser.emailAddress
    title: qsTr("修改邮箱")
    accountLabelText: qsTr("原邮箱 :")
    placeholderText: qsTr("请输入新邮箱")
    emptyMessage: qsTr("新邮箱不能为空")
    unbindTitle: qsTr("解绑邮箱")
    unbindLabelText: qsTr("原邮箱：")
    bindRequest: function(value, code) { return PersonalCenterController.bindingEmail(value, code) }
    unbindRequest: function(value, code) { return PersonalCenterController.unbindingEmail(value, code) }
}
