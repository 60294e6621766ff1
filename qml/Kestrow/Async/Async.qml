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
QtObject {
    property string callname: "async"

    function promise(value) {
        if (!value)
            return undefined
        if (value instanceof VELKResponser) {
            return new Promise(function(resolve, reject) {
                VELKJSResponserHelper.createCallback(value, resolve, reject)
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
