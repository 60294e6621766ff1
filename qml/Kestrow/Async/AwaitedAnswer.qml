import QtQml 2.15
import "."

// What a dialog keeps of the requests it sends to the cloud (a controller's
// VELKResponser, followed through Async.promise) until their answers have
// come and been handed on.
//
// A request whose time runs out fails with "操作超时", yet the cloud may
// have carried it out and may still answer (Async.promise: `late`). That
// answer, when it comes, goes where an answer in time goes, wherever the
// user is by then, and is to be told: the user last heard that the time
// ran out. So is the success of the request the user asked again after
// that. The dialog that holds this stays while `awaiting`, hidden when it
// was closed, so that the answer finds what it acts on.
//
//     readonly property AwaitedAnswer answers: AwaitedAnswer {}
//     ...
//     answers.send(DeviceController.rename(cid, name), function(value, tell) {
//         ... what the success changes; told when `tell` (or always) ...
//     }, function(value, late) {
//         ... told ...
//     })
QtObject {
    id: root

    // Requests sent whose answer has not come in their time yet, and
    // those whose time ran out and whose answer may still come; while an
    // answer is handed on, the others.
    property int pending: 0
    property int late: 0
    // Until the last answer has been handed on.
    readonly property bool awaiting: pending > 0 || late > 0 || __handing > 0
    // The user was told that the time ran out and has heard nothing of it
    // since: the success that comes next, late or of the request asked
    // again, is told.
    property bool timedOut: false

    // Apart from this object, which may be gone (its window destroyed)
    // when an answer comes: that answer then reaches nobody.
    property var __state: ({ gone: false })
    property int __handing: 0

    Component.onDestruction: __state.gone = true

    // Sends the request whose result `responser` is. succeeded(value, tell)
    // takes its success, in time or late; tell: the user was told that the
    // time ran out, and is to hear of this. failed(value, late) takes a
    // failure: in time (value.late set: the time ran out, and the answer is
    // still awaited), or the cloud's refusal that came late. An answer that
    // will not come through this request (its wait is over, or the user
    // asked again and that request tells it) reaches neither. False when
    // there is nothing to follow.
    function send(responser, succeeded, failed) {
        var request = Async.promise(responser)
        if (!request)
            return false
        var state = __state
        pending += 1
        request.then(function(value) {
            if (state.gone)
                return
            var tell = root.timedOut
            root.timedOut = false
            __hand(succeeded, value, tell, function() { root.pending -= 1 })
        }, function(value) {
            if (state.gone)
                return
            if (value && value.late)
                __follow(value.late, succeeded, failed)
            __hand(failed, value, false, function() { root.pending -= 1 })
        })
        return true
    }

    function __follow(answer, succeeded, failed) {
        var state = __state
        timedOut = true
        late += 1
        answer.then(function(value) {
            if (state.gone)
                return
            root.timedOut = false
            __hand(succeeded, value, true, function() { root.late -= 1 })
        }, function(value) {
            if (state.gone)
                return
            if (!value.lost)
                root.timedOut = false
            __hand(value.lost ? null : failed, value, true, function() { root.late -= 1 })
        })
    }

    // Hands the answer to `to` once `settle` has counted it (so that the
    // counts hold the others while `to` runs, and `awaiting` holds until it
    // is done). A fault of `to` is said, not swallowed by the promise.
    function __hand(to, value, flag, settle) {
        var state = __state
        __handing += 1
        settle()
        try {
            if (typeof to === "function")
                to(value, flag)
        } catch (e) {
            console.warn("an answer's handler failed:", e)
        }
        if (!state.gone)
            __handing -= 1
    }
}
