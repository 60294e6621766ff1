import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// The one-line text input: an optional icon cell at the left (iconClicked)
// and an extend cell at the right (extendClicked; wire it to clear() for a
// clear button), a placeholder that can sit on a backdrop or hide while the
// field has focus, and a Copy/Paste context menu. Away from the keyboard it
// shows the start of what it holds, ending in "…" when that is too long,
// with the whole text in a tool tip while the pointer is on it.
TextField {
    id: control

    property color backgroundColor: Theme.white
    property color borderColor: Theme.grayDark
    property real borderSize: 1
    property url extendIcon: "qrc:/images/transmit/input-close.svg"
    property size extendIconSize: Qt.size(20, 20)
    property url icon: ""
    property size iconSize: Qt.size(20, 20)
    property bool textBackgroundColorEnabled: false
    property color textBackgroundColor: Theme.gray
    property bool effectEnabled: false
    property url effectSource: "qrc:/images/effect/close.svg"
    property bool placeholderHideOnFocus: false
    property alias extendIconColor: extendImage.color

    signal iconClicked()
    signal extendClicked()

    readonly property bool __placeholderHidden: placeholderHideOnFocus && activeFocus
    readonly property bool __elidedShown: !activeFocus && !menu.visible && echoMode === TextInput.Normal
                                          && contentWidth > width - leftPadding - rightPadding
    readonly property bool __backdropShown: textBackgroundColorEnabled && length === 0
                                            && placeholderText !== "" && !__placeholderHidden

    color: Theme.black
    font.pixelSize: 16
    selectionColor: Theme.primaryNormal
    selectedTextColor: Theme.white
    selectByMouse: true
    topPadding: 3
    bottomPadding: 3
    // A text set while the user is elsewhere (a remembered account, a relay's
    // settings) shows from its start, not scrolled to its end.
    onTextChanged: if (!activeFocus) ensureVisible(0)
    onWidthChanged: if (!activeFocus) ensureVisible(0)
    // Typed up to its end, the field shows the start again once the user
    // moves on (the context menu's focus is no moving on).
    onActiveFocusChanged: if (!activeFocus && !menu.visible) ensureVisible(0)

    leftPadding: iconCell.visible ? iconCell.width : 12
    rightPadding: extendCell.visible ? extendCell.width : 12
    placeholderTextColor: __placeholderHidden ? "transparent"
                                              : (__backdropShown ? Theme.white : Theme.grayDark)

    background: Rectangle {
        implicitWidth: 340
        implicitHeight: 34
        radius: 2
        color: control.backgroundColor
        border.width: control.borderSize
        border.color: control.borderColor

        Rectangle {
            objectName: "placeholderBackdrop"
            visible: control.__backdropShown
            x: control.leftPadding - 6
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(placeholderMetrics.advanceWidth + 12, control.width - x - control.rightPadding + 6)
            height: placeholderMetrics.height + 4
            radius: 2
            color: control.textBackgroundColor
        }
    }

    // The text ending in "…" over the field's own, on the field's colour, up
    // to the border: the field's own text would show past the end under the
    // extend cell (drawn above this).
    Rectangle {
        objectName: "elidedText"
        x: control.leftPadding
        y: control.borderSize
        width: Math.max(0, control.width - control.leftPadding - control.borderSize)
        height: Math.max(0, control.height - 2 * control.borderSize)
        visible: control.__elidedShown
        color: control.backgroundColor

        KWLabel {
            y: control.topPadding - control.borderSize
            width: Math.max(0, control.width - control.leftPadding - control.rightPadding)
            height: Math.max(0, control.height - control.topPadding - control.bottomPadding)
            text: control.text
            font: control.font
            color: control.color
            horizontalAlignment: control.horizontalAlignment
            verticalAlignment: control.verticalAlignment
            elide: Text.ElideRight
        }
    }

    HoverHandler {
        id: hover
    }

    KWToolTip {
        objectName: "fullTextToolTip"
        delay: 500
        text: control.text
        visible: hover.hovered && control.__elidedShown
    }

    TextMetrics {
        id: placeholderMetrics
        font: control.font
        text: control.placeholderText
    }

    Item {
        id: iconCell
        objectName: "iconCell"
        height: control.height
        width: height
        visible: iconImage.status === Image.Ready

        KWColoredImage {
            id: iconImage
            anchors.centerIn: parent
            width: control.iconSize.width
            height: control.iconSize.height
            sourceSize: control.iconSize
            source: control.icon
            useColor: false
        }

        MouseArea {
            anchors.fill: parent
            onClicked: control.iconClicked()
        }
    }

    Item {
        id: extendCell
        objectName: "extendCell"
        x: control.width - width
        height: control.height
        width: height
        visible: extendImage.status === Image.Ready

        Image {
            anchors.centerIn: extendImage
            source: control.effectSource
            visible: control.effectEnabled && extendMouse.pressed
        }

        KWColoredImage {
            id: extendImage
            anchors.centerIn: parent
            width: control.extendIconSize.width
            height: control.extendIconSize.height
            sourceSize: control.extendIconSize
            source: control.extendIcon
            color: Theme.grayDark
        }

        MouseArea {
            id: extendMouse
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: control.extendClicked()
        }
    }

    // Right click, or a press and hold by a real mouse, opens the menu at
    // the pointer: Copy and Paste with a selection, Paste alone without one.
    // The cursor and the selection stay as they were.
    function __openMenu(x, y) {
        var start = selectionStart
        var end = selectionEnd
        var position = cursorPosition
        var hasCopy = menu.count > 0 && menu.actionAt(0) === copyAction
        if (start !== end && !hasCopy)
            menu.insertAction(0, copyAction)
        else if (start === end && hasCopy)
            menu.takeAction(0)
        menu.popup(control, x, y)
        if (start !== end)
            select(position === start ? end : start, position)
        else
            cursorPosition = position
    }

    onPressAndHold: {
        if (event.source === Qt.MouseEventNotSynthesized)
            __openMenu(event.x, event.y)
    }

    MouseArea {
        objectName: "contextMenuArea"
        x: control.leftPadding
        width: Math.max(0, control.width - control.leftPadding - control.rightPadding)
        height: control.height
        z: 1
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onClicked: control.__openMenu(mouse.x + x, mouse.y)
    }

    Action {
        id: copyAction
        text: qsTr("Copy")
        onTriggered: control.copy()
    }

    Action {
        id: pasteAction
        text: qsTr("Paste")
        onTriggered: control.paste()
    }

    KWMenu {
        id: menu
        objectName: "contextMenu"
        Component.onCompleted: addAction(pasteAction)
    }
}
