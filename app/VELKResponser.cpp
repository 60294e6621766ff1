/*
 * Carries the answer of a request to JavaScript functions. A VELKResponser stores the answer, sets
 * its state and emits; a VELKJSResponser connected to it wraps the value in a script object and
 * calls the matching function. If the answer came before the follower, setting a callback reads it
 * from the stored state, so the order of the setters in createCallback() matters. After a call the
 * follower releases itself and the responser, unless a late answer is awaited; _done and _late
 * record how far it has got.
 */
#include "VELKResponser.h"

#include <QJSEngine>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QtQml>

Q_LOGGING_CATEGORY(lcResponser, "App.Responser")

namespace {
const char *const Uncreatable = "Uncreatable the Component!";
// Kept at file scope so that the singleton callback, which captures nothing, can reach it. It
// reads null once the helper is destroyed.
QPointer<VELKJSResponserHelper> theHelper;
} // namespace

QString responserErrorText(int kind)
{
    switch (kind) {
    case ParseFailed:
        return QObject::tr("消息解析失败");
    case MatchError:
        return QObject::tr("匹配错误");
    case Timeout:
        return QObject::tr("操作超时");
    case Connecting:
        return QObject::tr("服务器连接中");
    case ConnectionClosed:
        return QObject::tr("连接已经关闭，无法发送消息");
    case Unknown:
        return QObject::tr("未知错误");
    default:
        return QString();
    }
}

void respondError(VELKResponser *responser, int kind, const QString &prefix)
{
    if (!responser) {
        return;
    }
    // A kind outside the enumeration has an empty text, so the message is then the prefix alone.
    responser->responseError(prefix + responserErrorText(kind), QVariant());
}

void registerResponserMetaTypes()
{
    // The static's initialiser runs once however often this is called, so each constructor can
    // call it freely.
    static const bool done = [] {
        qRegisterMetaType<VELKResponseSuccess>("VELKResponseSuccess");
        qRegisterMetaType<VELKResponseError>("VELKResponseError");
        return true;
    }();
    Q_UNUSED(done)
}

// ---- VELKResponser ----------------------------------------------------------------------

VELKResponser::VELKResponser(QObject *parent) : QObject(parent)
{
    registerResponserMetaTypes();
}

VELKResponser *VELKResponser::createFailed(const QString &message, QObject *parent)
{
    auto *responser = new VELKResponser(parent);
    responser->responseError(message);
    return responser;
}

void VELKResponser::responseSuccess(QString message, QVariant val)
{
    responseSuccess(VELKResponseSuccess(message, val));
}

void VELKResponser::responseSuccess(QString message)
{
    responseSuccess(VELKResponseSuccess(message, QVariant()));
}

void VELKResponser::responseSuccess(VELKResponseSuccess value)
{
    // Value and state are set before the signal, so a slot that reads them back sees this answer.
    // A success after a time-out leaves _error untouched; state() tells which of the two came
    // last.
    _success = value;
    _state = AnsweredSuccess;
    emit success(_success);
}

void VELKResponser::responseError(QString message, QVariant val)
{
    responseError(VELKResponseError(message, val));
}

void VELKResponser::responseError(QString message)
{
    responseError(VELKResponseError(message, QVariant()));
}

void VELKResponser::responseError(VELKResponseError value)
{
    _error = value;
    _state = AnsweredError;
    // A follower may release this responser during the emit; it uses deleteLater(), so the object
    // outlives the signal.
    emit error(_error);
}

void VELKResponser::abandonLateAnswer()
{
    if (!_lateAnswerAwaited) {
        return;
    }
    // Cleared before the signal, so a repeated or nested call emits nothing.
    _lateAnswerAwaited = false;
    emit lateAnswerGone();
}

void VELKResponser::response(bool success, QString message, QVariant val)
{
    if (success) {
        responseSuccess(message, val);
    } else {
        responseError(message, val);
    }
}

void VELKResponser::response(bool success, QString message)
{
    response(success, message, QVariant());
}

// ---- VELKJSResponser --------------------------------------------------------------------

VELKJSResponser::VELKJSResponser(VELKResponser *target, QObject *parent)
    : VELKResponser(parent), _target(target)
{
    // Without a target there is nothing to connect; such a follower is driven only by direct calls
    // of its slots.
    if (!target) {
        return;
    }
    connect(target, &VELKResponser::success, this, &VELKJSResponser::onSuccess);
    connect(target, &VELKResponser::error, this, &VELKJSResponser::onError);
    connect(target, &VELKResponser::lateAnswerGone, this, &VELKJSResponser::onLateAnswerGone);
    // A responser that goes unanswered (its controller is destroyed) takes
    // its follower along instead of leaving it behind for good.
    connect(target, &QObject::destroyed, this, [this] {
        if (!_done) {
            _done = true;
            deleteLater();
        }
    });
}

void VELKJSResponser::setSuccessCallback(QJSValue callback)
{
    _successCallback = callback;
    // Only the last answer is caught up on: if a time-out and then a success came before the
    // follower, the state is AnsweredSuccess and the error function is not called.
    if (_target && _target->state() == AnsweredSuccess) {
        onSuccess(_target->lastSuccess());
    }
}

void VELKJSResponser::setErrorCallback(QJSValue callback)
{
    _errorCallback = callback;
    // This may call the function and release the follower before the setter returns.
    if (_target && _target->state() == AnsweredError) {
        onError(_target->lastError());
    }
}

void VELKJSResponser::setLateCallbacks(QJSValue success, QJSValue error)
{
    _lateSuccessCallback = success;
    _lateErrorCallback = error;
}

void VELKJSResponser::onSuccess(VELKResponseSuccess value)
{
    // _late is true only after a time-out has been told with lateAwaited; until then the ordinary
    // function gets the answer.
    callBack(_late ? _lateSuccessCallback : _successCallback, value.message(), value.data());
}

void VELKJSResponser::onError(VELKResponseError value)
{
    // No flags are passed for a late error, so callBack() goes on to release().
    if (_late) {
        callBack(_lateErrorCallback, value.message(), value.data());
        return;
    }
    // A time-out while the cloud's answer may still come: the follower stays
    // for that answer.
    const bool lateAwaited = _target && _target->lateAnswerAwaited();
    callBack(_errorCallback, value.message(), value.data(),
             lateAwaited ? QVariantMap{{QStringLiteral("lateAwaited"), true}} : QVariantMap());
}

void VELKJSResponser::onLateAnswerGone()
{
    // Ignored before the first answer, as the follower is then still waiting for that one.
    if (_late) {
        callBack(_lateErrorCallback, QString(), QVariant(), QVariantMap{{QStringLiteral("lost"), true}});
    }
}

void VELKJSResponser::callBack(const QJSValue &callback, const QString &message, const QVariant &data,
                               const QVariantMap &flags)
{
    // deleteLater() leaves the follower alive for a while after release(), so its slots can still
    // be called; this keeps them from calling a function again.
    if (_done) {
        return;
    }
    // The engine the responser was handed to; a follower without one (made
    // by create()) converts with its own.
    QJSEngine *engine = qjsEngine(_target ? static_cast<QObject *>(_target.data()) : this);
    // False for a missing function or when no engine is known; the answer is then dropped, but the
    // clean-up below still happens.
    const bool called = callback.isCallable() && engine;
    if (called) {
        QJSValue answer = engine->newObject();
        answer.setProperty(QStringLiteral("message"), message);
        answer.setProperty(QStringLiteral("data"), engine->toScriptValue(data));
        for (auto flag = flags.cbegin(); flag != flags.cend(); ++flag) {
            answer.setProperty(flag.key(), engine->toScriptValue(flag.value()));
        }
        // A script error comes back as the result and is only logged, so a failing callback still
        // counts as called and does not stop the release.
        const QJSValue result = QJSValue(callback).call({answer});
        if (result.isError()) {
            qCWarning(lcResponser) << "request callback failed:" << result.toString();
        }
    }
    // The late answer is awaited only by someone who heard the first one.
    if (!_late && called && flags.value(QStringLiteral("lateAwaited")).toBool()) {
        // Returning without release() keeps the target and its connections for the second answer.
        // A time-out that could not be told does not get here and is released at once, even if a
        // late answer is awaited.
        _late = true;
        return;
    }
    release();
}

void VELKJSResponser::release()
{
    // Set first, then the target is disconnected before its deletion is scheduled, so neither
    // another answer nor its destroyed signal comes back here. Both deletions are deferred because
    // this usually runs inside a signal of the target.
    _done = true;
    if (_target) {
        disconnect(_target, nullptr, this, nullptr);
        _target->deleteLater();
        _target = nullptr;
    }
    deleteLater();
}

// ---- VELKJSResponserHelper --------------------------------------------------------------

VELKJSResponserHelper::VELKJSResponserHelper(QObject *parent) : QObject(parent)
{
    registerResponserMetaTypes();
}

VELKJSResponser *VELKJSResponserHelper::create(QJSValue success, QJSValue error)
{
    // With no target, the setters only store the functions. The helper as parent keeps the script
    // engine from collecting the follower.
    auto *follower = new VELKJSResponser(nullptr, this);
    follower->setSuccessCallback(success);
    follower->setErrorCallback(error);
    return follower;
}

void VELKJSResponserHelper::createCallback(VELKResponser *resp, QJSValue success, QJSValue error)
{
    if (!resp) {
        qCWarning(lcResponser) << "createCallback without a request result: nothing to follow";
        return;
    }
    auto *follower = new VELKJSResponser(resp, this);
    // The error function first: a request refused at once reaches it here.
    follower->setErrorCallback(error);
    // If the error function was already called and the follower released, its target is null and
    // this only stores the function.
    follower->setSuccessCallback(success);
}

void VELKJSResponserHelper::createCallback(VELKResponser *resp, QJSValue success, QJSValue error,
                                           QJSValue lateSuccess, QJSValue lateError)
{
    if (!resp) {
        qCWarning(lcResponser) << "createCallback without a request result: nothing to follow";
        return;
    }
    auto *follower = new VELKJSResponser(resp, this);
    // The late functions before a time-out already told is caught up on.
    follower->setLateCallbacks(lateSuccess, lateError);
    // A time-out caught up on here with lateAwaited sets _late. The target's state is still
    // AnsweredError, so the next setter makes no call and the follower waits for the late answer.
    follower->setErrorCallback(error);
    follower->setSuccessCallback(success);
}

void registerResponserQmlTypes(VELKJSResponserHelper *helper)
{
    registerResponserMetaTypes();
    const char *uri = "VELK.Async";
    qmlRegisterUncreatableType<VELKResponser>(uri, 1, 0, "VELKResponser", QString::fromLatin1(Uncreatable));
    qmlRegisterUncreatableType<VELKResponseSuccess>(uri, 1, 0, "VELKResponseSuccess",
                                                    QString::fromLatin1(Uncreatable));
    qmlRegisterUncreatableType<VELKResponseError>(uri, 1, 0, "VELKResponseError",
                                                  QString::fromLatin1(Uncreatable));
    qmlRegisterUncreatableType<VELKJSResponser>(uri, 1, 0, "VELKJSResponser",
                                                QString::fromLatin1(Uncreatable));
    // Must be set before QML first asks for the singleton, as the callback below returns whatever
    // it holds then.
    theHelper = helper;
    qmlRegisterSingletonType<VELKJSResponserHelper>(
        uri, 1, 0, "VELKJSResponserHelper", [](QQmlEngine *, QJSEngine *) -> QObject * {
            // Without this the engine would own the returned singleton and delete it at its end,
            // although the program owns it.
            QQmlEngine::setObjectOwnership(theHelper, QQmlEngine::CppOwnership);
            return theHelper;
        });
}
