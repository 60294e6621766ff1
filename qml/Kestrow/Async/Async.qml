pragma Singleton
import QtQuick 2.15
import VELK.Async 1.0

// Turns what the controllers return to QML into JavaScript promises:
//
//   Async.promise(TeamController.createTeam(name))
//       .then(function(success) { ... success.message, success.data })
//       .catch(function(error) { ... error.message })
//
// A VELKResponser settles the promise with its success or error value, an
// AsyncTask with its result or error. Anything else gives undefined.
//
// A request whose time ran out rejects with "操作超时"; the cloud may still
// carry it out and answer. Its error then holds `late`, a promise of that
// answer: it resolves with the late success, rejects with the late error,
// or rejects with {lost: true} when none will come through it (the wait is
// over, or the user asked again and that request tells it):
//
//       .catch(function(error) {
//           if (error.late)
//               error.late.then(toldAsDone, function(e) { if (!e.lost) told(e) })
//       })
QtObject {
    property string callname: "async"

    function promise(value) {
        if (!value)
            return undefined
        if (value instanceof VELKResponser) {
            var late = {}
            late.promise = new Promise(function(resolve, reject) {
                late.resolve = resolve
                late.reject = reject
            })
            // Nobody need listen for a late answer.
            late.promise.catch(function() {})
            return new Promise(function(resolve, reject) {
                VELKJSResponserHelper.createCallback(value, resolve, function(error) {
                    if (error.lateAwaited)
                        error.late = late.promise
                    reject(error)
                }, late.resolve, late.reject)
            })
        }
        if (value instanceof AsyncTask) {
            return new Promise(function(resolve, reject) {
                QMLPromiseAsyncTaskController.promise(value, resolve, reject)
            })
        }
        return undefined
    }

    // The task deletes itself once it has finished; nobody waits for it.
    function ignore(task) {
        if (task && task instanceof AsyncTask)
            QMLPromiseAsyncTaskController.ignore(task)
    }

    function call(cb, success, error, start) {
        cb(VELKJSResponserHelper.create(success, error, start))
    }

    function promiseOld(cb) {
        return new Promise(function(resolve, reject) {
            cb(VELKJSResponserHelper.create(resolve, reject, null))
        })
    }
}
