import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "qrc:/qml/theme"
import "Lists.js" as Lists

// A vertical tab bar with pages loaded when their tab first becomes
// current; a loaded page stays loaded. A model entry has `title` and either
// `url` (a document) or `sourceComponent`.
Item {
    id: root

    property string currentText: ""
    property size tabSize: Qt.size(112, 48)
    property color backgroundColor: Theme.grayLight
    // Shown after each tab's title; it reads modelData and index.
    property Component rightWidgetComponent: null
    property alias currentIndex: tabList.currentIndex
    property alias model: tabList.model
    property alias count: pages.count

    function itemAt(index) {
        return pages.itemAt(index)
    }

    function __entry(index) {
        var entry = Lists.at(model, index)
        return entry === undefined ? null : entry
    }

    function __updateCurrentText() {
        var entry = __entry(currentIndex)
        currentText = entry && entry.title !== undefined ? entry.title : ""
    }

    onCurrentIndexChanged: __updateCurrentText()
    onModelChanged: __updateCurrentText()
    Component.onCompleted: __updateCurrentText()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: tabList
            objectName: "tabList"
            Layout.preferredWidth: root.tabSize.width
            Layout.minimumWidth: root.tabSize.width
            Layout.maximumWidth: root.tabSize.width
            Layout.fillHeight: true
            spacing: 16
            currentIndex: 0
            interactive: false
            clip: true
            highlightMoveDuration: 0
            highlightResizeDuration: 0
            highlight: Rectangle {
                width: root.tabSize.width
                height: root.tabSize.height
                color: root.backgroundColor
            }

            delegate: Item {
                id: tab

                readonly property var entry: Lists.isList(root.model) ? modelData : model
                readonly property string title: entry && entry.title !== undefined ? entry.title : ""

                objectName: "tab" + index
                width: root.tabSize.width
                height: root.tabSize.height

                onTitleChanged: {
                    if (ListView.isCurrentItem)
                        root.currentText = title
                }

                // A title longer than the tab is elided rather than drawn
                // over its neighbours.
                KWLabel {
                    id: titleLabel
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, root.tabSize.width - 8)
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    text: tab.title
                }

                Loader {
                    readonly property var modelData: tab.entry
                    readonly property int index: model.index
                    anchors.left: titleLabel.right
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: root.rightWidgetComponent
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.currentText = tab.title
                        tabList.currentIndex = index
                    }
                }
            }
        }

        Rectangle {
            id: pageArea
            objectName: "pageArea"
            Layout.preferredWidth: 508
            Layout.minimumWidth: 256
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: root.backgroundColor

            Repeater {
                id: pages
                model: root.model

                delegate: Item {
                    id: holder

                    readonly property var entry: Lists.isList(root.model) ? modelData : model
                    readonly property bool current: root.currentIndex === index
                    property alias contentItem: loader.item

                    objectName: "page" + index
                    anchors.fill: parent

                    function __load() {
                        if (loader.status !== Loader.Null || !entry)
                            return
                        if (entry.url !== undefined && entry.url !== "")
                            loader.setSource(entry.url)
                        else if (entry.sourceComponent !== undefined)
                            loader.sourceComponent = entry.sourceComponent
                    }

                    onCurrentChanged: {
                        if (current)
                            __load()
                    }
                    Component.onCompleted: {
                        if (current)
                            __load()
                    }

                    Loader {
                        id: loader
                        anchors.fill: parent
                        visible: root.visible && holder.current
                    }
                }
            }
        }
    }
}
