#pragma once
// A signal spy for objects of other threads: the calls are queued into the
// thread that made the spy, so that reading them there while the event loop
// runs (ASSERT_EVENTUALLY) races with nothing. QSignalSpy records in the
// emitting thread, and its wait() misses a signal that came before it.
//
//   QueuedSpy added(server, &TCPServer::connectionAdded);
//   ASSERT_EVENTUALLY(added.size() == 2, 10000);
//   TCPConn *c = added.pointerAt<TCPConn>(0, 0);  // never followed
#include <QList>
#include <QObject>
#include <QVariant>

class QueuedSpy : public QObject
{
public:
    template<typename Sender, typename Signal> QueuedSpy(Sender *sender, Signal signal)
    {
        connect(
            sender, signal, this,
            [this](auto... args) { m_calls.append(QVariantList{QVariant::fromValue(args)...}); },
            Qt::QueuedConnection);
    }

    int size() const { return m_calls.size(); }
    bool isEmpty() const { return m_calls.isEmpty(); }
    const QVariantList &at(int call) const { return m_calls.at(call); }
    // A pointer argument as it was emitted (QVariant::value would follow it).
    template<typename T> T *pointerAt(int call, int argument) const
    {
        return *static_cast<T *const *>(m_calls.at(call).at(argument).constData());
    }

private:
    QList<QVariantList> m_calls;
};
