#pragma once

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

class QThread;

// One message on its way into or out of a TCP server connection, with the
// direction, the object whose traffic it is, and the continuation that
// receives it when a step passes it on. Always made with std::make_shared.
class DataStreamInterceptionMethod : public std::enable_shared_from_this<DataStreamInterceptionMethod>
{
public:
    // Direction flags; a method carries one combination (32 bits).
    enum Flag : int
    {
        Write = 0x00000001,          // to the peer
        Read = 0x00000004,           // from the peer
        Broadcast = -0x7FFFFFFF - 1, // 0x80000000: to every connection of a server, with Write
    };
    using Continuation = std::function<void(std::shared_ptr<DataStreamInterceptionMethod>)>;

    virtual ~DataStreamInterceptionMethod() = default;
    virtual QVariant message() const = 0;
    virtual void setMessage(const QVariant &message) = 0;
    virtual QObject *owner() const = 0;
    // Calls the continuation with this method; nothing when it is empty.
    virtual void next() = 0;
    // True when any of the given flag bits is set.
    virtual bool hasFlags(const int &flags) const = 0;
    virtual Continuation &continuation() = 0;
    virtual void setContinuation(Continuation continuation) = 0;
    // Same flags and owner, a copy of the message and of the continuation.
    virtual std::shared_ptr<DataStreamInterceptionMethod> clone() const = 0;
};

class DefaultDataStreamInterceptionMethod : public DataStreamInterceptionMethod
{
public:
    DefaultDataStreamInterceptionMethod(QObject *owner, const QVariant &message, int flags,
                                        Continuation continuation = {});

    QVariant message() const override;
    void setMessage(const QVariant &message) override;
    QObject *owner() const override;
    void next() override;
    bool hasFlags(const int &flags) const override;
    Continuation &continuation() override;
    void setContinuation(Continuation continuation) override;
    std::shared_ptr<DataStreamInterceptionMethod> clone() const override;

private:
    int m_flags;
    QObject *m_owner; // not owned
    QVariant m_message;
    Continuation m_continuation;
};

// One step of the traffic of a TCP server connection. intercept() runs in
// the interceptor's own thread; to pass the message on it calls
// method->next() (after setMessage() to change it), once per part to split
// it, not at all to drop it. It returns false when it dropped the message.
class DataStreamInterceptor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) = 0;
    // Composite steps move their parts too.
    virtual void moveToThread(QThread *thread);
};
