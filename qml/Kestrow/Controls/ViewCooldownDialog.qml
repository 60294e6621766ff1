import QtQuick 2.15
import QtQuick.Controls 2.15

// A countdown notice: the text counts the seconds down from 30; at 0 the
// dialog closes and emits done(). Closed before that by a person (its x,
// Escape) or with its parent, it emits dismissed() (KWPopupDialog), once:
// what it counted down for goes on without it, and whatever its user
// disabled meanwhile comes back, as after a "no". stop() and the end of
// the count are no dismissal.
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
    // A notice with no button: Escape closes it as its x does.
    closePolicy: Popup.CloseOnEscape

    function start() {
        timer.timing = 30
        timer.start()
        open()
    }

    function stop() {
        timer.stop()
        __answered()
        close()
    }

    // However it closed (also with its parent gone).
    onClosed: {
        if (timer)
            timer.stop()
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
                dialog.__answered()
                dialog.close()
                dialog.done()
            }
        }
    }
}
