/*
 * Turns operations that finish later into JavaScript callbacks. promise() wraps an AsyncTask in a
 * bridge that follows statusChanged, reads the stored result or error back from the task, converts
 * it to a script object and passes it to the matching callback. Settling then emits complete(),
 * which schedules both bridge and task for deletion. This relies on the task storing its value
 * before it announces the new status.
 */
#include "AsyncTask.h"

#include <QJSEngine>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QtQml>

#include <cmath>

Q_LOGGING_CATEGORY(lcAsyncTask, "App.AsyncTask")

namespace {
const char *const Uncreatable = "register for QMLPromiseAsyncTaskController";
// The singleton callback captures nothing and fetches the controller from here. The QPointer turns
// null if the controller is destroyed.
QPointer<QMLPromiseAsyncTaskController> theController;

// Any value that is not an AsyncResult takes the error branch; one that is no AsyncError either
// would give an empty message and code 0. settle() is only handed these two types.
QJSValue toScript(QJSEngine *engine, const QVariant &value)
{
    QJSValue object = engine->newObject();
    if (value.userType() == qMetaTypeId<AsyncResult>()) {
        const auto result = value.value<AsyncResult>();
        object.setProperty(QStringLiteral("message"), result.message());
        object.setProperty(QStringLiteral("data"), engine->toScriptValue(result.data()));
    } else {
        const auto error = value.value<AsyncError>();
        object.setProperty(QStringLiteral("message"), error.message());
        object.setProperty(QStringLiteral("code"), error.code());
        object.setProperty(QStringLiteral("data"), engine->toScriptValue(error.data()));
    }
    return object;
}
} // namespace

void registerAsyncTaskMetaTypes()
{
    // The static initialiser runs once, even with several threads calling. The names must match
    // the spelling in the signal signatures, because queued connections look argument types up by
    // name.
    static const bool done = [] {
        qRegisterMetaType<AsyncResult>("AsyncResult");
        qRegisterMetaType<AsyncError>("AsyncError");
        qRegisterMetaType<AsyncTask::Status>("AsyncTask::Status");
        return true;
    }();
    Q_UNUSED(done)
}

// ---- AsyncTask -----------------------------------------------------------------------------

AsyncTask::AsyncTask(QObject *parent) : QObject(parent)
{
    registerAsyncTaskMetaTypes();
}

void AsyncTask::setResult(AsyncResult result)
{
    if (_status != RunningStatus) {
        return;
    }
    // Stored before statusChanged, since a bridge reads result() from inside that signal. The
    // status is also set before emitting, so a slot that calls setResult() or setError() again is
    // turned away by the check above.
    _result = result;
    if (_status != DoneStatus) {
        _status = DoneStatus;
        emit statusChanged(DoneStatus);
    }
    emit resultChanged(_result);
}

void AsyncTask::setError(AsyncError error)
{
    if (_status != RunningStatus) {
        return;
    }
    _error = error;
    _status = ErrorStatus;
    emit statusChanged(ErrorStatus);
    emit errorChanged(_error);
}

// Unlike setResult() and setError(), this accepts any change of status and stores no value.
// Setting DoneStatus here makes a waiting bridge resolve with the result held so far, which is
// empty if none was set.
void AsyncTask::setStatus(AsyncTask::Status status)
{
    if (_status == status) {
        return;
    }
    _status = status;
    emit statusChanged(status);
}

// The comparison is relative: 50 and 50.000000000001 count as equal and emit nothing. Against 0
// the right side is 0, so a step from 0 to even a tiny percentage is stored and announced.
void AsyncTask::setProcessPercent(double processPercent)
{
    qCWarning(lcAsyncTask) << "Floating point comparison needs context sanity check";
    // Equal in the fuzzy sense: |a - b| * 1e12 <= min(|a|, |b|).
    if (std::fabs(_processPercent - processPercent) * 1000000000000.0 <=
        std::fmin(std::fabs(_processPercent), std::fabs(processPercent))) {
        return;
    }
    _processPercent = processPercent;
    emit processPercentChanged(_processPercent);
}

// ---- QMLPromiseAsyncTask -------------------------------------------------------------------

QMLPromiseAsyncTask::QMLPromiseAsyncTask(AsyncTask *task, QJSValue resolve, QJSValue reject, QObject *parent)
    : QObject(parent), task(task), resolve(resolve), reject(reject)
{
}

void QMLPromiseAsyncTask::start()
{
    if (!task) {
        return;
    }
    // Connecting first and then passing the current status through the same slot handles running
    // and finished tasks alike.
    connect(task, &AsyncTask::statusChanged, this, &QMLPromiseAsyncTask::onStatusChanged);
    onStatusChanged(task->status());
}

void QMLPromiseAsyncTask::onStatusChanged(AsyncTask::Status status)
{
    if (!task) {
        return;
    }
    if (status == AsyncTask::DoneStatus) {
        settle(resolve, QVariant::fromValue(task->result()));
    } else if (status == AsyncTask::ErrorStatus) {
        settle(reject, QVariant::fromValue(task->error()));
    }
}

void QMLPromiseAsyncTask::settle(QJSValue &callback, const QVariant &value)
{
    if (_completed) {
        return;
    }
    // The engine is found through the task, so a task no engine knows gives null. Then, or when
    // the callback is not callable, such as an omitted reject, the call is skipped but complete()
    // is still emitted and the clean-up goes ahead.
    QJSEngine *engine = qjsEngine(task);
    if (callback.isCallable() && engine) {
        const QJSValue result = callback.call({toScript(engine, value)});
        if (result.isError()) {
            qCWarning(lcAsyncTask) << "promise callback failed:" << result.toString();
        }
    }
    _completed = true;
    emit complete();
}

// ---- QMLPromiseAsyncTaskController ---------------------------------------------------------

QMLPromiseAsyncTaskController::QMLPromiseAsyncTaskController(QObject *parent) : QObject(parent)
{
    registerAsyncTaskMetaTypes();
}

bool QMLPromiseAsyncTaskController::promise(AsyncTask *task, QJSValue resolve, QJSValue reject)
{
    if (!task || resolve.isNull()) {
        return false;
    }
    auto *bridge = new QMLPromiseAsyncTask(task, resolve, reject, this);
    // These connections must be made before start(), which settles a finished task at once and
    // emits complete() within the call. Deletion is deferred because complete() can be emitted
    // from inside the task's own setter, which still has a signal to emit.
    connect(bridge, &QMLPromiseAsyncTask::complete, bridge, &QObject::deleteLater);
    connect(bridge, &QMLPromiseAsyncTask::complete, task, &QObject::deleteLater);
    // A task deleted unfinished takes its bridge along.
    connect(task, &QObject::destroyed, bridge, [bridge] {
        // After a normal settling, complete() has already scheduled the bridge.
        if (!bridge->completed()) {
            bridge->deleteLater();
        }
    });
    bridge->start();
    return true;
}

void QMLPromiseAsyncTaskController::ignore(AsyncTask *task)
{
    if (!task) {
        return;
    }
    connect(task, &AsyncTask::statusChanged, task, [task](AsyncTask::Status status) {
        if (status == AsyncTask::DoneStatus || status == AsyncTask::ErrorStatus) {
            // Deferred, as setResult() and setError() go on using the task after statusChanged.
            task->deleteLater();
        }
    });
}

void registerAsyncTaskQmlTypes(QMLPromiseAsyncTaskController *controller)
{
    registerAsyncTaskMetaTypes();
    const char *uri = "VELK.Async";
    qmlRegisterUncreatableType<AsyncResult>(uri, 1, 0, "AsyncResult", QString::fromLatin1(Uncreatable));
    qmlRegisterUncreatableType<AsyncError>(uri, 1, 0, "AsyncError", QString::fromLatin1(Uncreatable));
    qmlRegisterUncreatableType<AsyncTask>(uri, 1, 0, "AsyncTask", QString::fromLatin1(Uncreatable));
    theController = controller;
    qmlRegisterSingletonType<QMLPromiseAsyncTaskController>(
        uri, 1, 0, "QMLPromiseAsyncTaskController", [](QQmlEngine *, QJSEngine *) -> QObject * {
            // Without this the QML engine would take ownership of the returned object and delete
            // it along with itself.
            QQmlEngine::setObjectOwnership(theController, QQmlEngine::CppOwnership);
            return theController;
        });
}
