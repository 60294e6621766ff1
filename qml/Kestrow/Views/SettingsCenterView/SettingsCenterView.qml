import QtQuick 2.15
import Kestrow.Controls 1.0
import PX.Locale 1.0
import PXApplication 1.0
import "qrc:/qml/theme"

// The settings page: the language (it changes at once) and what the main
// window's close button does.
Item {
    id: root

    readonly property var __i18n: I18n

    Row {
        id: languageRow
        anchors.top: parent.top
        anchors.topMargin: 80
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 34

        KWLabel {
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 16
            text: qsTr("语言")
        }

        KWComboBox {
            id: languageBox
            objectName: "languageComboBox"
            width: 218
            height: 32
            iconDownSource: "qrc:/images/common/triangle-down.svg"
            iconUpSource: "qrc:/images/common/triangle-down.svg"
            sizeToContents: true
            popupOnLeft: false
            model: root.__i18n.supportedLanguage
            displayText: root.__i18n.currentLanguageText
            // The box follows the language however it changes and writes
            // only what the user picks (a click or a key): a combo box sets
            // itself to its first entry as it is made, which must not switch
            // an English interface to Chinese.
            currentIndex: root.__i18n.currentLanguageIndex
            onActivated: {
                if (index >= 0 && index !== root.__i18n.currentLanguageIndex)
                    root.__i18n.currentLanguageIndex = index
            }
        }
    }

    Column {
        anchors.top: languageRow.bottom
        anchors.topMargin: 62
        anchors.left: parent.left
        anchors.leftMargin: 21
        spacing: 18

        KWLabel {
            text: qsTr("退出设置")
        }

        Column {
            x: 21
            spacing: 16

            KWLabel {
                text: qsTr("点击主界面右上角的关闭按钮后")
            }

            KWRadioButton {
                objectName: "exitToTrayButton"
                text: qsTr("后台运行程序")
                checked: PXApplication.exitToTray
                onClicked: {
                    if (checked)
                        PXApplication.exitToTray = true
                }
            }

            KWRadioButton {
                objectName: "exitDirectlyButton"
                text: qsTr("直接退出程序")
                checked: !PXApplication.exitToTray
                onClicked: {
                    if (checked)
                        PXApplication.exitToTray = false
                }
            }
        }
    }
}
