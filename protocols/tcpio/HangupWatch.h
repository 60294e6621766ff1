#pragma once
// Connected sockets watched for their peer's hang-up (it closed or reset
// the connection) and for failures, whatever their own reading does.
//
// Qt learns of a peer's close only by reading: a socket whose read buffer
// is full, because its owner holds a client back by not reading its
// requests, hears nothing until the owner reads again. A client that
// pipelined requests without reading the answers and then went away would
// keep its place, its sessions and its descriptor for as long as the
// owner waits. The system knows at once (the client's reset): one epoll set
// per watch, its descriptor read by the watch's thread, reports each
// watched socket's hang-up or error once, with the token it was added
// with. A peer that only shut down its sending side (it still reads) is
// no hang-up, unless the socket was added to be told of the end of the
// peer's sending too (a close, a half-close: it will send nothing more,
// which an owner that reads later wants to know before it gets there).
//
//   auto *watch = new tcpio::HangupWatch(this);            // the owner's thread
//   connect(watch, &tcpio::HangupWatch::hungUp, this, [this](quint64 token) { ... });
//   tcpio::HangupWatch::Entry entry = watch->add(socket->socketDescriptor(), token);
//   ... in the socket's thread, before it closes the socket:
//   entry.release(socket->socketDescriptor());
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tcpio {

class HangupWatch : public QObject
{
    Q_OBJECT
public:
    // What the socket's owner keeps of its place in the watch. It may
    // outlive the watch.
    class Entry
    {
    public:
        Entry() = default;
        // Takes the socket off the watch; in the thread that closes it,
        // before it does so. `descriptor` is the socket's descriptor now
        // (-1 once it closed it, and the system took it off then): a
        // descriptor that is no longer the one added is left alone, for its
        // number may already belong to another watched socket.
        void release(qintptr descriptor);

    private:
        friend class HangupWatch;
        std::shared_ptr<const int> m_set; // the epoll descriptor, closed by its last holder
        qintptr m_descriptor = -1;
    };

    explicit HangupWatch(QObject *parent = nullptr);
    ~HangupWatch() override;

    // False when the system gave no epoll set (nothing is then reported).
    bool isValid() const;
    // What a socket is watched for.
    enum Ends
    {
        HangUp,               // the connection is gone both ways, or failed
        HangUpOrEndOfSending, // also: the peer sends nothing more (it may still read)
    };
    // Watches a connected socket from any thread: hungUp(token) follows
    // once, in the watch's thread.
    Entry add(qintptr descriptor, quint64 token, Ends ends = HangUp);
    // Reports now, in the watch's thread, every end the system knows of by
    // now, rather than on the thread's next pass: for an owner that must
    // know who left before it acts on what came after (a peer that closed
    // and connected again at once).
    void check();

signals:
    void hungUp(quint64 token);

private:
    void onReady();

    std::shared_ptr<const int> m_set;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tcpio
