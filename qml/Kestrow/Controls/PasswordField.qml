import QtQuick 2.15

// A password input whose eye icon shows or hides the password.
FormInputField {
    id: root

    echoMode: TextInput.Password
    placeholderText: qsTr("请输入密码")
    extendIcon: echoMode === TextInput.Password ? "qrc:/images/common/password-hide.svg"
                                                : "qrc:/images/common/password-visible.svg"
    onExtendClicked: echoMode = echoMode === TextInput.Password ? TextInput.Normal : TextInput.Password
}
