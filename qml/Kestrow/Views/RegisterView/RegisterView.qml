import QtQuick 2.15

// The registration window: a new account from a mobile number or e-mail
// address, a password and a verification code, signed in at once.
SignInStandInWindow {
    id: root
    objectName: "registerView"

    form: Form {
        objectName: "registerForm"
        anchors.fill: parent
        onOpenPrivacyPolicy: policy.open()
    }

    PrivacyPolicy {
        id: policy
        objectName: "privacyPolicy"
        parent: root.contentItem
        anchors.centerIn: parent
    }
}
