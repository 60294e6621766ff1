import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import VELK.Kestrow.Remover 1.0
import "qrc:/qml/theme"

// A paged relay form: `model` is a list of pages, each a list model of
// fields (roles url, name and optionally label); `explainer` holds per page
// the explanation of a field by its name or index ({title, content}). The
// title is drawn into the dialog's title bar; Cancel and Save sit below the
// pages, "Help?" under them. Its implicit height is the height that shows
// every field of the current page without scrolling.
TransmitFormBase {
    id: root

    property RemoverConfiguration editRemoverConfiguration: null
    property RemoverConfiguration removerConfiguration: null
    property LinkConfiguration linkConfiguration: removerConfiguration ? removerConfiguration.linkConfiguration : null
    property bool isEdit: false
    property bool shadowOnFlickable: true
    property int titleBarHeight: 0
    property bool contentClip: false
    property real fieldLineHeight: 32
    property real fieldSpacing: 15
    property real contentToTitleDist: 24
    property real contentToButtonDist: 19
    property real contentToRightDist: 34
    property real contentToLeftDist: 33
    readonly property bool isFirstPage: currentPage <= 0
    readonly property bool isLastPage: currentPage >= pageRepeater.count - 1
    property real expandContentLeftWidth: 48
    property real expandContentRightWidth: 0
    property var explainer: []
    property int currentPage: 0
    property alias dialogTitle: titleLabel.text
    property alias model: pageRepeater.model
    property alias acceptButtonText: acceptButton.text
    property alias rejectButtonText: rejectButton.text

    // The fields of the page shown, from the first one's top to the last
    // one's bottom (the page sets it).
    property real __fieldsHeight: 0

    buttonsTop: buttons.y
    implicitHeight: (12 - titleBarHeight) + titleLabel.height + contentToTitleDist + __fieldsHeight
                    + contentToButtonDist + buttons.height + buttons.anchors.bottomMargin + helpButton.height
                    + helpButton.anchors.bottomMargin

    signal valueChanged(var page, var index, var name, var value)
    signal whatIsThis(var page, var index, var name)
    signal iGotIt(var page, var index, var name)

    function nextPage() {
        if (hasNextPage())
            ++currentPage
    }
    function prevPage() {
        if (hasPrevPage())
            --currentPage
    }
    function hasNextPage() { return currentPage < pageRepeater.count - 1 }
    function hasPrevPage() { return currentPage > 0 }

    function __pageItem(page) {
        if (page < 0 || page >= pageRepeater.count)
            return null
        return pageRepeater.itemAt(page)
    }
    function _contentItemByIndexWithPage(page, index) {
        var p = __pageItem(page)
        if (!p || index < 0 || index >= p.fields.count)
            return null
        return p.fields.itemAt(index)
    }
    function _contentItemByNameWithPage(page, name) {
        var p = __pageItem(page)
        if (!p)
            return null
        for (var i = 0; i < p.fields.count; ++i) {
            var slot = p.fields.itemAt(i)
            if (slot && slot.fieldName === name)
                return slot
        }
        return null
    }
    function _contentItemByName(name) {
        for (var page = 0; page < pageRepeater.count; ++page) {
            var slot = _contentItemByNameWithPage(page, name)
            if (slot)
                return slot
        }
        return null
    }
    function __field(slot) { return slot && slot.item ? slot.item : null }
    function __read(slot) {
        var f = __field(slot)
        return f ? f.value() : null
    }
    function __write(slot, value) {
        var f = __field(slot)
        if (f)
            f.setValue(value)
    }

    function itemByName(name) { return __field(_contentItemByName(name)) }
    function itemByNameWithPage(page, name) { return __field(_contentItemByNameWithPage(page, name)) }
    function itemByIndex(page, index) { return __field(_contentItemByIndexWithPage(page, index)) }
    function valueByIndex(page, index) { return __read(_contentItemByIndexWithPage(page, index)) }
    function valueByName(name) { return __read(_contentItemByName(name)) }
    function valueByNameWithPage(page, name) { return __read(_contentItemByNameWithPage(page, name)) }
    function setValueByIndex(page, index, value) { __write(_contentItemByIndexWithPage(page, index), value) }
    function setValueByName(name, value) { __write(_contentItemByName(name), value) }
    function setValueByNameWithPage(page, name, value) { __write(_contentItemByNameWithPage(page, name), value) }

    // Hooks of the derived forms.
    function validate() { return false }
    function beforeEdit() {}
    function beforeCreate() {}
    function initialize() {}
    function setup() {}
    function acceptButtonClicked() { _checkAndEmitUpdateOrCreate() }
    function rejectButtonClicked() { _cancelUpdateOrCreate() }

    function _checkAndEmitUpdateOrCreate() {
        if (validate()) {
            if (isEdit)
                save(editRemoverConfiguration, removerConfiguration)
            else
                created(removerConfiguration)
        } else {
            error(__invalidText !== "" ? __invalidText : ErrorTexts.emptyArgument)
        }
    }
    function _cancelUpdateOrCreate() { cancel(removerConfiguration) }

    // Set by a validation that found a value present but unusable; the
    // error shown is then this text instead of the empty-argument one.
    property string __invalidText: ""

    function __explainOf(page, index, name) {
        var table = explainer && page < explainer.length ? explainer[page] : null
        if (!table)
            return null
        if (name !== undefined && name !== "" && table[name] !== undefined)
            return table[name]
        if (table[String(index)] !== undefined)
            return table[String(index)]
        return null
    }

    function __reset() {
        editRemoverConfiguration = null
        removerConfiguration = null
        isEdit = false
        for (var page = 0; page < pageRepeater.count; ++page) {
            var p = __pageItem(page)
            for (var i = 0; p && i < p.fields.count; ++i) {
                var f = __field(p.fields.itemAt(i))
                if (f && typeof f.clear === "function")
                    f.clear()
            }
        }
    }
    function __openForCreate(configuration) {
        isEdit = false
        removerConfiguration = configuration
        setup()
        beforeCreate()
    }
    function __openForEdit(configuration) {
        isEdit = true
        setup()
        editRemoverConfiguration = configuration
        removerConfiguration = LinkRemoverManager.startConfigurationEditing(configuration)
        if (!removerConfiguration)
            return
        beforeEdit()
    }

    KWLabel {
        id: titleLabel
        objectName: "formTitle"
        anchors.top: parent.top
        anchors.topMargin: -(root.titleBarHeight - 12)
        anchors.horizontalCenter: parent.horizontalCenter
        font.pixelSize: 20
        color: Theme.black
    }

    Item {
        id: pages
        objectName: "pages"
        anchors.top: titleLabel.bottom
        anchors.topMargin: root.contentToTitleDist
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.bottomMargin: root.contentToButtonDist

        Repeater {
            id: pageRepeater

            delegate: Item {
                id: page

                readonly property int pageIndex: index
                readonly property alias fields: fieldRepeater

                width: pages.width
                height: pages.height
                visible: pageIndex === root.currentPage

                function __measure() {
                    if (pageIndex === root.currentPage)
                        root.__fieldsHeight = column.height
                }
                onVisibleChanged: __measure()
                Component.onCompleted: __measure()

                Flickable {
                    id: flick
                    anchors.fill: parent
                    clip: root.contentClip
                    contentWidth: width
                    contentHeight: column.height
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds

                    // The dialog grows to show every field; where the screen
                    // leaves it too little room, the fields run past the
                    // page: a scroll bar says so and takes a drag, and the
                    // field the keyboard moves into is scrolled into view.
                    ScrollBar.vertical: ScrollBar {
                        objectName: "pageScrollBar"
                        policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }

                    readonly property Item focusedItem: Window.activeFocusItem
                    onFocusedItemChanged: __reveal(focusedItem)

                    function __reveal(item) {
                        while (item && item.parent !== column)
                            item = item.parent
                        if (!item)
                            return
                        column.forceLayout()
                        var bottom = item.y + item.height
                        if (item.y < contentY)
                            contentY = item.y
                        else if (bottom > contentY + height)
                            contentY = Math.min(bottom - height, Math.max(0, contentHeight - height))
                    }

                    Column {
                        id: column
                        width: flick.width
                        spacing: root.fieldSpacing
                        onHeightChanged: page.__measure()

                        Repeater {
                            id: fieldRepeater
                            model: modelData

                            delegate: Loader {
                                id: slot

                                readonly property string fieldName: model.name
                                readonly property int fieldIndex: index
                                // What the field reads from its loader.
                                readonly property real toLeftDist: root.contentToLeftDist
                                readonly property real toRightDist: root.contentToRightDist
                                readonly property real leftExpandWidth: root.expandContentLeftWidth
                                readonly property real rightExpandWidth: root.expandContentRightWidth
                                readonly property string labelName: model.label !== undefined && model.label ? model.label : ""
                                readonly property bool isEdit: root.isEdit
                                readonly property var explain: root.__explainOf(page.pageIndex, index, model.name)

                                width: column.width
                                height: item && item.implicitHeight > 0 && item.implicitHeight !== 32
                                        ? item.implicitHeight : root.fieldLineHeight
                                source: model.url

                                Connections {
                                    target: slot.item
                                    ignoreUnknownSignals: true
                                    function onValueChanged(value) {
                                        root.valueChanged(page.pageIndex, slot.fieldIndex, slot.fieldName, value)
                                    }
                                    function onHelp(open) {
                                        if (open === false)
                                            root.iGotIt(page.pageIndex, slot.fieldIndex, slot.fieldName)
                                        else
                                            root.whatIsThis(page.pageIndex, slot.fieldIndex, slot.fieldName)
                                    }
                                }
                            }
                        }
                    }
                }

                // The inner shadow at the bottom while there is more below.
                Rectangle {
                    objectName: "moreShadow"
                    anchors.left: flick.left
                    anchors.right: flick.right
                    anchors.bottom: flick.bottom
                    height: 6
                    visible: root.shadowOnFlickable && !flick.atYEnd
                    gradient: Gradient {
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 1; color: Theme.scrollableShadowColor }
                    }
                }
            }
        }
    }

    Row {
        id: buttons
        anchors.bottom: helpButton.top
        anchors.bottomMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 88

        KWButton {
            id: rejectButton
            objectName: "rejectButton"
            width: 58
            height: 32
            font.pixelSize: 16
            text: DialogTexts.cancel
            onClicked: root.rejectButtonClicked()
        }

        KWButton {
            id: acceptButton
            objectName: "acceptButton"
            width: 58
            height: 32
            font.pixelSize: 16
            highlighted: true
            text: DialogTexts.save
            onClicked: root.acceptButtonClicked()
        }
    }

    KWTextButton {
        id: helpButton
        objectName: "helpButton"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        padding: 0
        leftPadding: 0
        rightPadding: 0
        topPadding: 0
        bottomPadding: 0
        backgroundColor: "transparent"
        pressedBackgroundColor: "transparent"
        textColor: Theme.grayDark
        pressedTextColor: Theme.grayDark
        font.pixelSize: 12
        font.underline: true
        cursorShape: Qt.PointingHandCursor
        text: qsTr("获取帮助？")
        onClicked: root.help()
    }
}
