#pragma once
// When a thread hands on what it gathered: the writes one pass of its event
// loop makes (a burst of datagrams, a run of frames) go on together, in one
// system call or one wake-up of another thread, rather than one each.
//
// The owner keeps its own batch (of whatever it sends) and tells the
// batcher each time it adds to it; the batcher calls the owner's flush:
//   - at once when the batch reached mostBytes, or when an addition finds
//     its first item older than longestWait;
//   - when the thread is about to wait for more (the end of its pass);
//   - when a precise timer of longestWait (rounded up to whole
//     milliseconds, at least 0) started by the batch's first item fires.
// No timer can cut into a handler that runs: a batch waits at most
// longestWait or, when the thread is busy longer than that, until the
// handler it was made in (and those the thread was woken for with it, which
// the event loop runs before it looks at its timers) has returned.
//
//   PassBatcher m_pass{this, std::chrono::microseconds(100), 64 * 1024, [this] { send(); }};
//   void X::write(const QByteArray &b) { m_batch.append(b); m_pass.added(b.size()); }
//   void X::send() { ...m_batch...; m_batch.clear(); }   // the owner's flush
//
// Lives in its owner's thread (a child of it, it moves with it); every member
// is called there.
#include <QObject>

#include <chrono>
#include <functional>

class QTimer;

namespace tcpio {

class PassBatcher : public QObject
{
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using Flush = std::function<void()>;

    PassBatcher(QObject *owner, std::chrono::microseconds longestWait, qint64 mostBytes, Flush flush);

    // The owner added `bytes` to its batch.
    void added(qint64 bytes);
    // The batch goes now; nothing happens when it is empty.
    void flushNow();
    bool pending() const { return m_pending; }
    std::chrono::microseconds longestWait() const { return m_longestWait; }

private:
    void armEndOfPass();

    const std::chrono::microseconds m_longestWait;
    const qint64 m_mostBytes;
    const Flush m_flush;
    QTimer *m_timer = nullptr;
    bool m_followsPasses = false;
    bool m_pending = false;
    bool m_flushing = false;
    qint64 m_bytes = 0;
    Clock::time_point m_first;
};

} // namespace tcpio
