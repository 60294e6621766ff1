import QtQuick 2.15

// A countdown notice: the text counts the seconds down from 30; at 0 the
// dialog closes and emits done().
KWViewTextDialog {
    id: dialog

    // Rich text with "%1" for the seconds left.
    property string cooldownText: ""
    property alias timing: timer.timing
    property alias timer: timer

    signal done()

    text: cooldownText.replace("%1", timer.timing)
    textFormat: Text.RichText
    anchors.centerIn: parent

    function start() {
        timer.timing = 30
        timer.start()
        open()
    }

    function stop() {
        timer.stop()
        close()
    }

    Timer {
        id: timer

        property int timing: 30

        interval: 1000
        repeat: true
        running: false
        onTriggered: {
            timing -= 1
            if (timing <= 0) {
                stop()
                dialog.close()
                dialog.done()
            }
        }
    }
}
