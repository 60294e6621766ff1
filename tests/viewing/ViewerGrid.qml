// The viewer grid of the QML test: the window count's rows and columns,
// one cell per viewer slot, each a QtMultimedia VideoOutput showing the
// slot's VideoViewSource, with the source's descriptive properties above it.
import QtQuick 2.15
import QtMultimedia 5.15
import VELK.Video 1.0
import PX.Managers 1.0

Rectangle {
    id: root
    width: 1280
    height: 760
    color: "#0b0e11"

    readonly property int labelHeight: 40

    Grid {
        id: grid
        anchors.fill: parent
        rows: VideoWindowsManager.rows
        columns: VideoWindowsManager.columns

        Repeater {
            model: VideoWindowsManager.windowsCount

            Rectangle {
                readonly property var source: VideoViewManager.videoViewList[index]
                width: grid.width / grid.columns
                height: grid.height / grid.rows
                color: "#15191e"
                border.color: "#2b3138"

                Text {
                    objectName: "label" + index
                    x: 8
                    height: root.labelHeight
                    verticalAlignment: Text.AlignVCenter
                    color: "#d8dde3"
                    font.pixelSize: 14
                    text: source ? source.deviceName + "  ·  " + source.channel + "  ·  "
                                   + source.videoQualityName + "  ·  "
                                   + ["无", "硬件", "软件"][source.decoderType]
                                 : "—"
                }

                VideoOutput {
                    objectName: "video" + index
                    anchors.fill: parent
                    anchors.topMargin: root.labelHeight
                    anchors.margins: 1
                    fillMode: VideoOutput.PreserveAspectFit
                    source: parent.source
                }
            }
        }
    }
}
