#pragma once

#include <QJSValue>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

// The outcome of a cloud request started from QML: a text for the user and a
// result value (invalid when the request has none). VELKResponseSuccess and
// VELKResponseError are this record under the name of their answer.
class VELKResponseValue
{
    Q_GADGET
    Q_PROPERTY(QString message READ message WRITE setMessage)
    Q_PROPERTY(QVariant data READ data WRITE setData)
public:
    VELKResponseValue() = default;
    VELKResponseValue(const QString &message, const QVariant &data) : _message(message), _data(data) {}

    QString message() const { return _message; }
    void setMessage(const QString &message) { _message = message; }
    QVariant data() const { return _data; }
    void setData(const QVariant &data) { _data = data; }

private:
    QString _message;
    QVariant _data;
};

class VELKResponseSuccess : public VELKResponseValue
{
    Q_GADGET
public:
    using VELKResponseValue::VELKResponseValue;
};

class VELKResponseError : public VELKResponseValue
{
    Q_GADGET
public:
    using VELKResponseValue::VELKResponseValue;
};

Q_DECLARE_METATYPE(VELKResponseSuccess)
Q_DECLARE_METATYPE(VELKResponseError)

// Failures that are not the server's own answer. Each has one fixed text
// (see responserErrorText); none carries a code to the user.
enum ResponserErrorKind
{
    ParseFailed = 0,      // the reply could not be read
    MatchError = 1,       // the reply answers another request
    Timeout = 2,          // no reply in time
    Connecting = 3,       // the cloud link is not usable yet
    ConnectionClosed = 4, // the cloud link has been shut down
    Unknown = 5,          // anything else, e.g. nothing to send the request about
};

// The translated text of a kind; empty for a value outside the enumeration.
QString responserErrorText(int kind);

// The result object of one cloud request, handed to QML at once. The answer
// comes later (or already came) as success or error; the last answer is
// kept, so that a follower attached afterwards still learns it.
//
//   state 0 (not answered) --responseSuccess--> 1 --...
//                          --responseError----> 2 --...
//
// Every answer stores its value, sets the state and then emits, also when
// the responser had answered before.
//
// A request whose time ran out has answered "操作超时", but the cloud may
// still answer it: while lateAnswerAwaited() holds, that answer comes as a
// second answer, and lateAnswerGone() says that none will (its time is
// over, or the request the user asked again tells it). GUI thread.
class VELKResponser : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        NotAnswered = 0,
        AnsweredSuccess = 1,
        AnsweredError = 2,
    };

    explicit VELKResponser(QObject *parent);

    // A new responser that has already failed with the text (its error
    // signal went out while nobody listened).
    static VELKResponser *createFailed(const QString &message, QObject *parent);

    int state() const { return _state; }
    VELKResponseSuccess lastSuccess() const { return _success; }
    VELKResponseError lastError() const { return _error; }

    // The cloud's answer may still come after an answer given without it
    // (a time-out). Set by the request table before it tells the time-out.
    bool lateAnswerAwaited() const { return _lateAnswerAwaited; }
    void setLateAnswerAwaited(bool awaited) { _lateAnswerAwaited = awaited; }
    // No late answer will come through this responser: emits
    // lateAnswerGone() when one was awaited.
    void abandonLateAnswer();

signals:
    void success(VELKResponseSuccess value);
    void error(VELKResponseError value);
    void lateAnswerGone();

public slots:
    void responseSuccess(QString message, QVariant val);
    void responseSuccess(QString message);
    void responseSuccess(VELKResponseSuccess value);
    void responseError(QString message, QVariant val);
    void responseError(QString message);
    void responseError(VELKResponseError value);
    void response(bool success, QString message, QVariant val);
    void response(bool success, QString message);

private:
    VELKResponseSuccess _success;
    VELKResponseError _error;
    qint32 _state = NotAnswered;
    bool _lateAnswerAwaited = false;
};

// Answers the responser (when there is one) with prefix + the kind's text
// and an invalid value.
void respondError(VELKResponser *responser, int kind, const QString &prefix = QString());

// Follows one responser for QML and calls the matching JavaScript function
// once with {message, data}; then it releases itself and the responser.
// A follower whose function cannot be called (none given, or its engine is
// gone) still releases both once the answer is there: nobody else waits for
// it. A follower whose responser is destroyed unanswered goes with it.
//
// An error given while the cloud's answer is still awaited (a time-out)
// carries lateAwaited: true; the follower then goes on following, and the
// answer that comes late goes to the late functions ({message, data}), or
// {message: "", lost: true} to the late error function when none will come.
// Only then does it release both.
class VELKJSResponser : public VELKResponser
{
    Q_OBJECT
public:
    VELKJSResponser(VELKResponser *target, QObject *parent);

    // Store the function, then catch up on an answer the target already gave.
    void setSuccessCallback(QJSValue callback);
    void setErrorCallback(QJSValue callback);
    // The functions of an answer that comes after an error with lateAwaited.
    void setLateCallbacks(QJSValue success, QJSValue error);

    VELKResponser *target() const { return _target; }

public slots:
    void onSuccess(VELKResponseSuccess value);
    void onError(VELKResponseError value);

private:
    // flags: more properties of the object handed to JavaScript.
    void callBack(const QJSValue &callback, const QString &message, const QVariant &data,
                  const QVariantMap &flags = QVariantMap());
    void onLateAnswerGone();
    void release();

    QJSValue _successCallback;
    QJSValue _errorCallback;
    QJSValue _lateSuccessCallback;
    QJSValue _lateErrorCallback;
    QPointer<VELKResponser> _target;
    bool _done = false;
    // The first answer was told; the late one is awaited.
    bool _late = false;
};

// QML singleton "VELKJSResponserHelper" of "VELK.Async": attaches JavaScript
// functions to responsers. The program owns the one instance.
class VELKJSResponserHelper : public QObject
{
    Q_OBJECT
public:
    explicit VELKJSResponserHelper(QObject *parent = nullptr);

    // A follower without a responser, holding the two functions.
    Q_INVOKABLE VELKJSResponser *create(QJSValue success, QJSValue error);
    // Calls success or error (once) when resp answers, or at once when it
    // has answered already. Nothing happens for a null responser.
    Q_INVOKABLE void createCallback(VELKResponser *resp, QJSValue success, QJSValue error);
    // The same; after an error with lateAwaited, the answer that comes late
    // goes to lateSuccess or lateError (see VELKJSResponser).
    Q_INVOKABLE void createCallback(VELKResponser *resp, QJSValue success, QJSValue error, QJSValue lateSuccess,
                                    QJSValue lateError);
};

// The meta-types of this file, for queued signals and QML; idempotent.
void registerResponserMetaTypes();

// The QML types of "VELK.Async" 1.0 for responsers: VELKResponser,
// VELKResponseSuccess, VELKResponseError and VELKJSResponser uncreatable,
// then the singleton VELKJSResponserHelper, which stays the program's.
void registerResponserQmlTypes(VELKJSResponserHelper *helper);
