/*
 * Runs opens, writes and closes of a protocol writer one by one in a separate thread, fed by a
 * queue under a mutex. Callers only append jobs and wake the thread; results come back through the
 * callbacks, called without the lock held. The atomic cut-short flag bypasses the queue, so it
 * reaches an operation already waiting on the network.
 */
#include "RtmpSender.h"

#include <pthread.h>

#include <cstdio>

RtmpSender::RtmpSender(Results results, const char *name) : m_results(std::move(results))
{
    // The pointer is captured, not the text: name must stay valid until the new thread has copied
    // it.
    m_thread = std::thread([this, name] {
        // At most 15 characters reach the system.
        char shortName[16] = {};
        std::snprintf(shortName, sizeof shortName, "%s", name);
        pthread_setname_np(pthread_self(), shortName);
        run();
    });
}

RtmpSender::~RtmpSender()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Interrupts the job under way, which may still call its result callback before join()
        // returns, so whatever the callbacks use must live until then. Jobs still queued are
        // discarded without a result.
        m_cutShort = true;
        dropWrites();
    }
    m_wake.notify_all();
    m_thread.join();
}

void RtmpSender::open(koav::ProtocolWriterOptions options, quint64 session)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job(Job::Open);
        job.session = session;
        job.options = std::move(options);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void RtmpSender::write(const QByteArray &bytes, quint64 session)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job(Job::Write);
        job.session = session;
        job.bytes = bytes;
        m_jobs.push_back(std::move(job));
        m_queuedBytes += bytes.size();
    }
    m_wake.notify_one();
}

void RtmpSender::close(bool cutShort)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropWrites();
        if (cutShort) {
            // Set now and not when the job runs, so that it also stops what is ahead of this close
            // in the queue.
            m_cutShort = true;
        }
        Job job(Job::Close);
        job.cutShort = cutShort;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool RtmpSender::busy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running || !m_jobs.empty();
}

void RtmpSender::dropWrites()
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        // A write already taken by the thread is no longer in the queue; runJob subtracts its
        // bytes, so nothing is counted off twice.
        if (it->kind == Job::Write) {
            m_queuedBytes -= it->bytes.size();
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void RtmpSender::run()
{
    for (;;) {
        Job job(Job::Close);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_running = false;
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop) {
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Set under the same lock as the pop, so busy() cannot see a gap between the two.
            m_running = true;
        }
        runJob(job);
    }
    // Cut short by the destructor: the close does not wait on the network.
    m_writer.reset();
}

void RtmpSender::runJob(Job &job)
{
    switch (job.kind) {
    case Job::Open: {
        job.options.interrupt = [this] { return m_cutShort.load(); };
        auto writer = std::make_unique<koav::FFMpegProtocolWriter>();
        const koav::ErrorCode result = writer->open(job.options);
        if (result.ok()) {
            // The old writer is given up only once the new one is open; a failed open leaves it
            // and its session in use.
            if (m_writer) {
                m_writer->close();
            }
            m_writer = std::move(writer);
            m_session = job.session;
            m_failed = false;
        }
        m_results.opened(job.session, result);
        break;
    }
    case Job::Write: {
        if (m_writer && job.session == m_session && !m_failed) {
            koav::ErrorCode error =
                m_writer->write(reinterpret_cast<const uint8_t *>(job.bytes.constData()), int32_t(job.bytes.size()));
            if (error.ok()) {
                // On its way now rather than when FFmpeg's buffer fills.
                error = m_writer->flush();
            }
            if (!error.ok()) {
                m_failed = true;
                m_results.writeFailed(job.session, error);
            }
        }
        // Subtracted whether the bytes were written, failed or skipped, and only afterwards, so a
        // write in progress still counts as queued.
        m_queuedBytes -= job.bytes.size();
        break;
    }
    case Job::Close: {
        koav::ErrorCode result = koav::ErrorCode::success();
        if (std::unique_ptr<koav::ProtocolWriter> writer = std::move(m_writer)) {
            result = writer->close();
        }
        m_session = 0;
        if (job.cutShort) {
            // Cleared only after the writer has closed, so the close itself does not wait, and a
            // later open is not interrupted at its start.
            m_cutShort = false;
        }
        m_results.closed(result);
        break;
    }
    }
}
