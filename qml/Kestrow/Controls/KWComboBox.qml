import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Templates 2.15 as T
import "qrc:/qml/theme"
import "Lists.js" as Lists

// A drop-down list. Entries show their `textRole` member (a property of an
// array entry, a role of a list model), or the entry itself without one; an
// entry whose `textRole` member is empty shows its `textFallbackRole` member
// instead, when that is set (a device without a name shows its CID). An
// entry's text may also come from `textFunction` (entry -> text), which
// takes the place of both.
T.ComboBox {
    id: control

    property color color: Theme.black
    property color backgroundColor: Theme.white
    property color borderColor: Theme.grayDark
    property real borderSize: 1
    property bool popupOnLeft: true
    property bool centeredLabel: false
    property bool sizeToContents: false
    property url iconDownSource: "qrc:/images/common/arrow-down.svg"
    property url iconUpSource: "qrc:/images/common/arrow-up.svg"
    property real maxPopupHeight: 240
    property real popupRadius: 2
    property real popupYMargin: -1
    property int popupLabelElide: Text.ElideNone
    property bool toolTipEnabled: false
    property string textFallbackRole: ""
    property var textFunction: null
    property alias popupItem: listPopup

    // Width of the widest entry plus a delegate's paddings (sizeToContents).
    property real __contentsWidth: 0
    readonly property real __popupMargin: popupYMargin === -1 ? 2 * popupRadius : popupYMargin

    padding: 10
    clip: true
    font.pixelSize: 16

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding + padding)
    implicitHeight: Math.max(implicitBackgroundHeight,
                             Math.max(implicitContentHeight, implicitIndicatorHeight) + topPadding + bottomPadding)

    function __entryText(entry) {
        if (entry === undefined || entry === null)
            return ""
        if (typeof textFunction === "function")
            return String(textFunction(entry))
        if (textRole && typeof entry === "object")
            return __member(entry[textRole], textFallbackRole ? entry[textFallbackRole] : undefined)
        return String(entry)
    }

    function __member(value, fallback) {
        var text = value === undefined || value === null ? "" : String(value)
        if (text.trim() === "" && fallback !== undefined && fallback !== null)
            return String(fallback)
        return text
    }

    function __measureContents() {
        if (!sizeToContents)
            return
        var widest = 0
        for (var i = 0; i < Lists.count(model); ++i) {
            measure.text = __entryText(Lists.at(model, i))
            widest = Math.max(widest, measure.advanceWidth)
        }
        __contentsWidth = widest + measureDelegate.leftPadding + measureDelegate.rightPadding
    }

    displayText: (textFallbackRole || typeof textFunction === "function") && currentIndex >= 0
                 ? __entryText(Lists.at(model, currentIndex)) : currentText

    onModelChanged: __measureContents()
    onTextFunctionChanged: __measureContents()
    onCountChanged: __measureContents()
    Component.onCompleted: __measureContents()

    TextMetrics {
        id: measure
        font: control.font
    }

    ItemDelegate {
        id: measureDelegate
        visible: false
    }

    indicator: Item {
        x: control.width - width
        width: control.height
        height: control.height

        KWColoredImage {
            anchors.centerIn: parent
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            source: listPopup.visible ? control.iconUpSource : control.iconDownSource
            color: Theme.black
        }
    }

    contentItem: KWLabel {
        rightPadding: Math.max(0, control.height - control.rightPadding)
        text: control.displayText
        font: control.font
        color: control.color
        elide: Text.ElideRight
        horizontalAlignment: control.centeredLabel ? Text.AlignHCenter : Text.AlignLeft
    }

    background: Rectangle {
        implicitWidth: 220
        implicitHeight: 12
        radius: 2
        color: control.backgroundColor
        border.width: control.borderSize
        border.color: control.borderColor
    }

    delegate: ItemDelegate {
        id: entry

        readonly property string entryText: typeof control.textFunction === "function" && Lists.isList(control.model)
                                            ? control.__entryText(modelData)
                                            : control.textRole
                                            ? (Lists.isList(control.model) ? control.__entryText(modelData)
                                                                            : control.__member(model[control.textRole],
                                                                                               control.textFallbackRole ? model[control.textFallbackRole] : undefined))
                                            : String(modelData)
        readonly property bool current: control.highlightedIndex === index || control.currentIndex === index

        width: listView.width
        text: entryText
        font: control.font
        highlighted: control.highlightedIndex === index

        contentItem: KWLabel {
            id: entryLabel
            text: entry.entryText
            font: entry.font
            elide: control.popupLabelElide
            color: entry.current ? Theme.white : control.color
        }

        background: Rectangle {
            color: entry.current ? Theme.primaryNormal : Theme.white
        }

        KWToolTip {
            objectName: "entryToolTip"
            visible: control.toolTipEnabled && entry.hovered && entryLabel.truncated
            text: entry.entryText
        }
    }

    popup: KWPopup {
        id: listPopup

        y: control.height
        x: control.popupOnLeft ? 0 : control.width - width
        width: control.sizeToContents ? control.__contentsWidth : control.width
        height: Math.min(listView.contentHeight + 2 * control.__popupMargin,
                         control.maxPopupHeight - topMargin - bottomMargin)
        radius: control.popupRadius
        contentYMargin: control.__popupMargin

        contentSourceItem: ListView {
            id: listView
            objectName: "comboList"
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }
}
