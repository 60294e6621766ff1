#include "DataStreamInterceptor.h"

#include <QThread>

DefaultDataStreamInterceptionMethod::DefaultDataStreamInterceptionMethod(QObject *owner,
                                                                         const QVariant &message, int flags,
                                                                         Continuation continuation)
    : m_flags(flags), m_owner(owner), m_message(message), m_continuation(std::move(continuation))
{
}

QVariant DefaultDataStreamInterceptionMethod::message() const
{
    return m_message;
}

void DefaultDataStreamInterceptionMethod::setMessage(const QVariant &message)
{
    m_message = message;
}

QObject *DefaultDataStreamInterceptionMethod::owner() const
{
    return m_owner;
}

void DefaultDataStreamInterceptionMethod::next()
{
    if (m_continuation) {
        // A copy: the call may replace the continuation (a chain moving the
        // method on to its next member) while it runs.
        const Continuation continuation = m_continuation;
        continuation(shared_from_this());
    }
}

bool DefaultDataStreamInterceptionMethod::hasFlags(const int &flags) const
{
    return (m_flags & flags) != 0;
}

DataStreamInterceptionMethod::Continuation &DefaultDataStreamInterceptionMethod::continuation()
{
    return m_continuation;
}

void DefaultDataStreamInterceptionMethod::setContinuation(Continuation continuation)
{
    m_continuation = std::move(continuation);
}

std::shared_ptr<DataStreamInterceptionMethod> DefaultDataStreamInterceptionMethod::clone() const
{
    return std::make_shared<DefaultDataStreamInterceptionMethod>(m_owner, m_message, m_flags, m_continuation);
}

void DataStreamInterceptor::moveToThread(QThread *thread)
{
    // A member that is a child of its chain has gone with it already.
    if (this->thread() != thread) {
        QObject::moveToThread(thread);
    }
}
