#pragma once
// The network side of an RTMP client: a thread of its own that opens the
// media library's protocol writer, writes the FLV bytes to it and closes it.
// Each of these may wait on the network for up to the operation timeout;
// here they hold up nothing but this thread, never the pool thread that the
// client shares with other links.
//
//   client's thread                    sender's thread
//   open(options, session)  -------->  open a writer --> opened(session, result)
//   write(bytes, session)   -------->  write and flush --> writeFailed(session, error)
//   close(cutShort)         -------->  close the writer --> closed(result)
//
// Jobs run one at a time in the order given. A write goes to the writer of
// its session only: once that writer has failed or is closed, its queued
// writes are dropped. close() drops the writes still queued at once; with
// cutShort the operation under way (and any open still queued) gives up as
// well and the close does not wait on the network.
//
// queuedBytes() counts the bytes given to write() that have not been
// written or dropped yet: what the writer's uplink has not taken.
//
// The results are called in the sender's thread; the caller moves them on.
// The destructor cuts everything short and waits for the thread.
#include "errorcode.h"
#include "protocolwriter.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class RtmpSender
{
public:
    struct Results
    {
        std::function<void(quint64 session, koav::ErrorCode result)> opened;
        std::function<void(quint64 session, koav::ErrorCode error)> writeFailed;
        std::function<void(koav::ErrorCode result)> closed;
    };

    // name: the thread's name, for the system's tools.
    RtmpSender(Results results, const char *name);
    ~RtmpSender();
    RtmpSender(const RtmpSender &) = delete;
    RtmpSender &operator=(const RtmpSender &) = delete;

    // Opens a new writer for session (never 0); once open, a writer still
    // held is closed. options.interrupt is the sender's own.
    void open(koav::ProtocolWriterOptions options, quint64 session);
    void write(const QByteArray &bytes, quint64 session);
    void close(bool cutShort);

    // Any thread.
    qint64 queuedBytes() const { return m_queuedBytes.load(); }
    // A job runs or waits.
    bool busy() const;

private:
    struct Job
    {
        enum Kind
        {
            Open,
            Write,
            Close
        };
        explicit Job(Kind k) : kind(k) {}
        Kind kind;
        quint64 session = 0;
        QByteArray bytes;
        koav::ProtocolWriterOptions options;
        bool cutShort = false;
    };

    void run();
    void runJob(Job &job);
    // Under the lock.
    void dropWrites();

    const Results m_results;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_running = false; // a job taken from the queue is under way
    bool m_stop = false;
    std::atomic<qint64> m_queuedBytes{0};
    // Read by FFmpeg's waits on the network: true gives them up. Set by a
    // close that cuts short, cleared once that close has run.
    std::atomic<bool> m_cutShort{false};

    // The sender's thread only.
    std::unique_ptr<koav::ProtocolWriter> m_writer;
    quint64 m_session = 0;
    bool m_failed = false; // the writer of m_session failed a write

    std::thread m_thread;
};
