import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// A team device dialog: a content item (contentComponent) above a row with a
// label and a drop-down of the team's members. The drop-down shows
// defaultName while nothing is chosen (currentIndex -1). Yes emits submit();
// the other button closes the dialog.
Item {
    id: root

    property alias title: dialog.title
    property alias buttonEnabled: dialog.buttonEnabled
    property string comboBoxLabel: ""
    property string defaultName: ""
    property alias comboBoxModel: comboBox.model
    property alias comboBoxRole: comboBox.textRole
    // entry -> the text that names it (in place of comboBoxRole)
    property alias comboBoxText: comboBox.textFunction
    property alias currentIndex: comboBox.currentIndex
    property Component contentComponent: null
    property int contentSpacing: 15
    property int contentTopMargin: 19
    // The content's input field, if it has one: Enter in it submits, Escape
    // closes (KWViewDialogContainer).
    property alias keyboardField: dialog.keyboardField
    readonly property alias dialogItem: dialog
    readonly property alias comboBoxItem: comboBox
    readonly property alias contentItem: contentLoader.item

    signal submit()
    signal closed()

    function open() {
        dialog.setupDialogButtons(StandardButton.Yes | StandardButton.Cancel)
        dialog.open()
    }

    function openWithNames(accept, reject) {
        dialog.setupDialogButtonsText(accept, reject)
        dialog.open()
    }

    function close() {
        dialog.close()
    }

    KWViewTitleDialogContainer {
        id: dialog
        objectName: "teamDeviceOperateDialog"
        anchors.centerIn: parent
        height: 222
        buttonSpacing: 80
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        onButtonEvent: {
            if (type === StandardButton.Yes)
                root.submit()
            else
                dialog.close()
        }
        onClosed: root.closed()

        contentViewItem: Item {
            Column {
                x: 40
                y: root.contentTopMargin
                width: parent.width - 80
                spacing: root.contentSpacing

                Loader {
                    id: contentLoader
                    width: parent.width
                    sourceComponent: root.contentComponent
                }

                Row {
                    id: comboRow
                    height: 32
                    spacing: 8

                    KWLabel {
                        id: comboLabel
                        objectName: "comboBoxLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        font.pixelSize: 16
                        text: root.comboBoxLabel
                    }

                    KWComboBox {
                        id: comboBox
                        objectName: "memberComboBox"
                        anchors.verticalCenter: parent.verticalCenter
                        height: 32
                        // As wide as its longest entry (or what it shows), within the dialog.
                        width: Math.min(comboRow.parent.width - comboLabel.width - comboRow.spacing,
                                        Math.max(__contentsWidth, shown.advanceWidth + leftPadding + padding) + height)
                        borderSize: 0
                        sizeToContents: true
                        popupOnLeft: false
                        currentIndex: -1
                        displayText: currentIndex < 0 ? root.defaultName
                                                      : typeof textFunction === "function" ? textFunction(model[currentIndex])
                                                      : currentText

                        TextMetrics {
                            id: shown
                            font: comboBox.font
                            text: comboBox.displayText
                        }
                    }
                }
            }
        }
    }
}
