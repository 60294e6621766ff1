import QtQuick 2.15
import QtQuick.Window 2.15
import PXApplication 1.0
import VELK.Link 1.0

// Where the answer to one of a page's dialogs is told. It may come after the
// user closed the dialog (its answer awaited), chose another team, tab or
// page, or closed the window: it is told all the same, wherever the user is.
// On the page (show()) while the page is on show in sight (no other window
// of the program over its window, ProgramWindows) and the answer is about
// what the page shows; named by what was asked and of what ("解绑【Kite】：…")
// on the page while it shows something else; else through the page's
// window (its tellAnswer(): over the page the window shows, or where the
// main window tells it: in the window on top, or in a covered window raised).
//
// The name is composed when the answer is told, in the language of that
// moment: what was asked (about[0]) is a function that gives it then (the
// dialog's title, Asked.js), so that a language changed while the answer
// was awaited gives a text in one language.
//
// Also why a dialog closes by itself: what it acts on is gone (the team
// left, the device unbound, the member removed). Bound to, these follow the
// user's teams and devices.
Item {
    id: root

    // The page on show: visible in a window neither hidden nor minimised.
    readonly property bool pageOnShow: visible && Window.window !== null && Window.visibility !== Window.Hidden
                                       && Window.visibility !== Window.Minimized

    // The page tells `text` in its toasts (a success, or a failure).
    signal show(string text, bool success)

    // answer: the text to tell; inView: it is about what the page shows;
    // about: [what was asked (the dialog's title, or a function that gives
    // it), of what (a name, or empty)], or null for a text that says what it
    // is about.
    function tell(answer, success, inView, about) {
        var window = Window.window
        if (pageOnShow && ProgramWindows.inSight(window)) {
            show(inView ? answer : named(about, answer), success)
            return
        }
        if (window && typeof window.tellAnswer === "function")
            window.tellAnswer(named(about, answer), success)
        else if (visible)
            show(named(about, answer), success)
    }

    function named(about, answer) {
        var asked = about ? about[0] : ""
        if (typeof asked === "function")
            asked = asked()
        if (!asked)
            return answer
        return about[1] ? __fill(qsTr("%1【%2】：%3"), [asked, about[1], answer])
                        : __fill(qsTr("%1：%2"), [asked, answer])
    }

    // Why a dialog about `team` cannot act any more: the user is no longer
    // in it (left, removed, the team dissolved). Empty while they are.
    function teamGone(team) {
        if (!team || __holds(VELKLinkUser.teams, function(t) { return t === team }))
            return ""
        return __fill(qsTr("你已不在团队【%1】中"), [team.name])
    }

    // ... or `member` (named `name`) is no longer in it.
    function memberGone(team, member, name) {
        var gone = teamGone(team)
        if (gone !== "" || !member || __holds(team.members, function(m) { return m === member }))
            return gone
        return __fill(qsTr("成员【%1】已不在团队【%2】中"), [name, team.name])
    }

    // ... or the device `cid` (named `name`) is no longer in it. A device
    // goes by its CID: its object is deleted soon after it leaves.
    function teamDeviceGone(team, cid, name) {
        var gone = teamGone(team)
        if (gone !== "" || !cid || __holds(team.devices, function(d) { return d && d.cid === cid }))
            return gone
        return __fill(qsTr("设备【%1】已不在团队【%2】中"), [name, team.name])
    }

    // Why a dialog about the user's device `cid` (named `name`) cannot act
    // any more: it is no longer bound to the user. Empty while it is.
    function deviceGone(cid, name) {
        if (__holds(VELKLinkUser.devices, function(d) { return d && d.cid === cid }))
            return ""
        return __fill(qsTr("设备【%1】已解绑"), [name])
    }

    function __holds(list, matches) {
        for (var i = 0; list && i < list.length; ++i) {
            if (matches(list[i]))
                return true
        }
        return false
    }

    // Every %n at once: a name that holds "%2" (or "$&") stays as it is.
    function __fill(form, parts) {
        return form.replace(/%([1-9])/g, function(all, n) {
            return n <= parts.length ? String(parts[n - 1]) : all
        })
    }
}
