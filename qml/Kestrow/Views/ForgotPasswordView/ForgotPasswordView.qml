import QtQuick 2.15
import "../RegisterView" as SignUp

// The password-recovery window: a new password for an existing account
// with a verification code, signed in at once.
SignUp.SignInStandInWindow {
    id: root
    objectName: "forgotPasswordView"

    form: Form {
        objectName: "forgotPasswordForm"
        anchors.fill: parent
    }
}
