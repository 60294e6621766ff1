#pragma once

#include <QJSValue>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

// What a finished task hands back: a text and a value.
class AsyncResult
{
    Q_GADGET
    Q_PROPERTY(QString message READ message WRITE setMessage)
    Q_PROPERTY(QVariant data READ data WRITE setData)
public:
    AsyncResult() = default;
    AsyncResult(const QString &message, const QVariant &data) : _data(data), _message(message) {}

    QString message() const { return _message; }
    void setMessage(const QString &message) { _message = message; }
    QVariant data() const { return _data; }
    void setData(const QVariant &data) { _data = data; }

private:
    QVariant _data;
    QString _message;
};

// Why a task failed: a text, a code and a value.
class AsyncError
{
    Q_GADGET
    Q_PROPERTY(QString message READ message WRITE setMessage)
    Q_PROPERTY(int code READ code WRITE setCode)
    Q_PROPERTY(QVariant data READ data WRITE setData)
public:
    AsyncError() = default;
    AsyncError(const QString &message, int code, const QVariant &data)
        : _message(message), _code(code), _data(data)
    {
    }

    QString message() const { return _message; }
    void setMessage(const QString &message) { _message = message; }
    int code() const { return _code; }
    void setCode(int code) { _code = code; }
    QVariant data() const { return _data; }
    void setData(const QVariant &data) { _data = data; }

private:
    QString _message;
    int _code = 0;
    QVariant _data;
};

Q_DECLARE_METATYPE(AsyncResult)
Q_DECLARE_METATYPE(AsyncError)

// A long-running operation as QML sees it: a status, a result or an error,
// and a percentage. A task starts Running; a result makes it Done and an
// error makes it Error, each only while it runs, so it completes once.
// Emits in the thread it lives in (the GUI thread, for QML).
class AsyncTask : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AsyncResult result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(AsyncError error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(Status status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(double processPercent READ processPercent WRITE setProcessPercent NOTIFY processPercentChanged)
public:
    enum Status
    {
        NoneStatus = 0,
        RunningStatus = 1,
        DoneStatus = 2,
        ErrorStatus = 3,
    };
    Q_ENUM(Status)

    explicit AsyncTask(QObject *parent = nullptr);

    AsyncResult result() const { return _result; }
    AsyncError error() const { return _error; }
    Status status() const { return Status(_status); }
    double processPercent() const { return _processPercent; }

signals:
    void resultChanged(AsyncResult result);
    void errorChanged(AsyncError error);
    void statusChanged(AsyncTask::Status status);
    void processPercentChanged(double processPercent);

public slots:
    void setResult(AsyncResult result);
    void setError(AsyncError error);
    void setStatus(AsyncTask::Status status);
    void setProcessPercent(double processPercent);

private:
    AsyncResult _result;
    AsyncError _error;
    qint32 _status = RunningStatus;
    double _processPercent = 0;
};

Q_DECLARE_METATYPE(AsyncTask::Status)

// Waits for one task and calls resolve (with its result) or reject (with
// its error) once, then emits complete.
class QMLPromiseAsyncTask : public QObject
{
    Q_OBJECT
public:
    QMLPromiseAsyncTask(AsyncTask *task, QJSValue resolve, QJSValue reject, QObject *parent);

    // Follows the task, and settles at once when it has finished already.
    void start();
    bool completed() const { return _completed; }

signals:
    void complete();

public slots:
    void onStatusChanged(AsyncTask::Status status);

private:
    void settle(QJSValue &callback, const QVariant &value);

    bool _completed = false;
    QPointer<AsyncTask> task;
    QJSValue resolve;
    QJSValue reject;
};

// QML singleton "QMLPromiseAsyncTaskController" of "VELK.Async": turns a
// task into a one-shot pair of JavaScript callbacks, or lets a task delete
// itself once it has finished. The program owns the one instance.
class QMLPromiseAsyncTaskController : public QObject
{
    Q_OBJECT
public:
    explicit QMLPromiseAsyncTaskController(QObject *parent = nullptr);

    // False for a null task or a null resolve (undefined passes). Once the
    // callback has run, the bridge and the task are deleted.
    Q_INVOKABLE bool promise(AsyncTask *task, QJSValue resolve, QJSValue reject);
    // The task deletes itself when it is done or has failed.
    Q_INVOKABLE void ignore(AsyncTask *task);
};

// The meta-types of this file, for queued signals and QML; idempotent.
void registerAsyncTaskMetaTypes();

// "VELK.Async" 1.0: AsyncResult, AsyncError and AsyncTask uncreatable, then
// the singleton QMLPromiseAsyncTaskController, which stays the program's.
void registerAsyncTaskQmlTypes(QMLPromiseAsyncTaskController *controller);
