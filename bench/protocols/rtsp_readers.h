#pragma once
// RTSP readers for the benchmarks: plain blocking sockets that SETUP one
// interleaved session and PLAY it, then are read without blocking by a few
// threads with poll(), outside Qt. Each packet that ends a frame (the RTP
// marker bit) is handed to a callback (in its reading thread) with its RTP
// timestamp and the time its bytes were read.
//
//   std::vector<rtspbench::Reader> readers(n);
//   for (auto &r : readers) rtspbench::handshake(r, port, "/live");
//   rtspbench::Reading reading(readers, 4, [](size_t reader, uint32_t ts, int64_t at) { ... });
//   ...
//   int64_t cpu = reading.stop(); // the reading threads' CPU time, ns
#include "loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rtspbench {

inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Reader
{
    int fd = -1;
    std::vector<uint8_t> buffer;
    size_t used = 0;

    Reader() = default;
    Reader(const Reader &) = delete;
    Reader(Reader &&other) noexcept : fd(other.fd), buffer(std::move(other.buffer)), used(other.used)
    {
        other.fd = -1;
    }
    ~Reader()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

using benchsupport::connectLoopback;

// Reads until the reply's empty line; false on failure.
inline bool readReply(int fd, std::string *reply)
{
    char c;
    reply->clear();
    while (reply->size() < 4 || reply->compare(reply->size() - 4, 4, "\r\n\r\n") != 0) {
        if (::read(fd, &c, 1) != 1) {
            return false;
        }
        reply->push_back(c);
    }
    return true;
}

// ---- One-off requests of a fresh client -------------------------------------

inline int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a fresh client waits for an answer at most (ms).
constexpr int AnswerTimeoutMs = 5000;

// A fresh client's OPTIONS from 127.0.0.1: ms until the whole answer
// arrived, or AnswerTimeoutMs.
inline int64_t freshAnswerMs(uint16_t port)
{
    const int64_t start = nowMs();
    const int fd = connectLoopback(port, 0, INADDR_LOOPBACK);
    if (fd < 0) {
        return AnswerTimeoutMs;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const int64_t left = AnswerTimeoutMs - (nowMs() - start);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) {
            break;
        }
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        reply.append(buffer, size_t(n));
    }
    ::close(fd);
    return reply.compare(0, 12, "RTSP/1.0 200") == 0 ? nowMs() - start : AnswerTimeoutMs;
}

// The status of the reply to `request` on the blocking socket (its body
// read past); 0 without one.
inline int statusOf(int fd, const std::string &request)
{
    std::string reply;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
        !readReply(fd, &reply) || reply.compare(0, 9, "RTSP/1.0 ") != 0) {
        return 0;
    }
    const size_t length = reply.find("Content-Length: ");
    if (length != std::string::npos) {
        int bytes = std::atoi(reply.c_str() + length + 16);
        char c;
        while (bytes-- > 0 && ::read(fd, &c, 1) == 1) {
        }
    }
    return std::atoi(reply.c_str() + 9);
}

// SETUP (interleaved) and PLAY on a new connection from 127.0.0.1: the
// status of SETUP when it is not 200, else of PLAY (0: no answer within 5 s).
inline int playFresh(uint16_t port)
{
    const int fd = connectLoopback(port, 0, INADDR_LOOPBACK);
    if (fd < 0) {
        return 0;
    }
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    std::string reply;
    const std::string setup =
        "SETUP " + url + "/0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
    int status = 0;
    if (::send(fd, setup.data(), setup.size(), MSG_NOSIGNAL) == ssize_t(setup.size()) &&
        readReply(fd, &reply) && reply.compare(0, 9, "RTSP/1.0 ") == 0) {
        status = std::atoi(reply.c_str() + 9);
    }
    if (status == 200) {
        const size_t s = reply.find("Session: ");
        const std::string session = reply.substr(s + 9, reply.find_first_of(";\r", s + 9) - s - 9);
        status = statusOf(fd, "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n");
    }
    ::close(fd);
    return status;
}

// A fresh client that tries playFresh() every 250 ms until it plays or
// limitMs have passed, as a reader kept out would: how long it took (-1:
// never) and how its refusals came.
struct OutsiderTries
{
    int64_t playedMs = -1;
    int refused503 = 0;
    int unanswered = 0;

    template<typename State> void report(State &state) const
    {
        state.counters["outsider_play_ms"] = double(playedMs);
        state.counters["refused_503"] = refused503;
        state.counters["refused_unanswered"] = unanswered;
    }
};

inline OutsiderTries tryUntilPlayed(uint16_t port, int64_t limitMs)
{
    OutsiderTries tries;
    const int64_t start = nowMs();
    while (tries.playedMs < 0 && nowMs() - start < limitMs) {
        const int status = playFresh(port);
        if (status == 200) {
            tries.playedMs = nowMs() - start;
        } else {
            tries.refused503 += status == 503;
            tries.unanswered += status == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    return tries;
}

// Blocking RTSP handshake on 127.0.0.1:port: SETUP (interleaved 0-1) of
// "<path>/<control>" (the track's control attribute), then PLAY of path. The
// socket is left non-blocking.
inline bool handshake(Reader &r, uint16_t port, const std::string &path, const std::string &control = "0")
{
    r.fd = connectLoopback(port);
    if (r.fd < 0) {
        return false;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + path;
    std::string setup = "SETUP " + url + "/" + control +
                        " RTSP/1.0\r\nCSeq: 1\r\n"
                        "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
    std::string reply;
    if (::write(r.fd, setup.data(), setup.size()) != ssize_t(setup.size()) || !readReply(r.fd, &reply)) {
        return false;
    }
    const size_t s = reply.find("Session: ");
    if (reply.compare(0, 12, "RTSP/1.0 200") != 0 || s == std::string::npos) {
        return false;
    }
    const std::string session = reply.substr(s + 9, reply.find_first_of(";\r", s + 9) - s - 9);
    const std::string play = "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n";
    if (::write(r.fd, play.data(), play.size()) != ssize_t(play.size()) || !readReply(r.fd, &reply)) {
        return false;
    }
    ::fcntl(r.fd, F_SETFL, ::fcntl(r.fd, F_GETFL) | O_NONBLOCK);
    r.buffer.resize(1 << 20);
    return reply.compare(0, 12, "RTSP/1.0 200") == 0;
}

// Takes whole "$" frames out of the reader's buffer; onMarker(timestamp)
// for each RTP packet with the marker bit (a frame's last packet).
template<typename F> void consume(Reader &r, F onMarker)
{
    size_t pos = 0;
    while (r.used - pos >= 4) {
        const uint8_t *p = r.buffer.data() + pos;
        if (p[0] != '$') {
            // A reply (none is expected while playing): skip to its end.
            const uint8_t *end = static_cast<const uint8_t *>(memmem(p, r.used - pos, "\r\n\r\n", 4));
            if (!end) {
                break;
            }
            pos = size_t(end - r.buffer.data()) + 4;
            continue;
        }
        const size_t length = size_t(p[2]) << 8 | p[3];
        if (r.used - pos < 4 + length) {
            break;
        }
        const uint8_t *rtp = p + 4;
        if (length >= 12 && (rtp[1] & 0x80)) {
            onMarker(uint32_t(rtp[4]) << 24 | uint32_t(rtp[5]) << 16 | uint32_t(rtp[6]) << 8 | rtp[7]);
        }
        pos += 4 + length;
    }
    memmove(r.buffer.data(), r.buffer.data() + pos, r.used - pos);
    r.used -= pos;
}

// Reads the readers first .. first + count - 1 until stop(); onMarker(reader
// index, RTP timestamp, time read) in this thread.
class ReadingThread
{
public:
    using OnMarker = std::function<void(size_t reader, uint32_t timestamp, int64_t at)>;

    ReadingThread(std::vector<Reader> &readers, size_t first, size_t count, OnMarker onMarker)
        : m_thread([this, &readers, first, count, onMarker] { run(readers, first, count, onMarker); })
    {
    }
    ~ReadingThread() { stop(); }

    // Ends the thread; its CPU time in nanoseconds.
    int64_t stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_cpu.load();
    }
    pid_t tid() const { return m_tid.load(); }

private:
    void run(std::vector<Reader> &readers, size_t first, size_t count, const OnMarker &onMarker)
    {
        m_tid.store(pid_t(::gettid()));
        std::vector<pollfd> fds;
        for (size_t i = first; i < first + count && i < readers.size(); ++i) {
            fds.push_back({readers[i].fd, POLLIN, 0});
        }
        while (!m_stop.load()) {
            if (::poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            const int64_t now = nowNs();
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) {
                    continue;
                }
                Reader &r = readers[first + i];
                for (;;) {
                    const ssize_t n = ::read(r.fd, r.buffer.data() + r.used, r.buffer.size() - r.used);
                    if (n <= 0) {
                        break;
                    }
                    r.used += size_t(n);
                    consume(r, [&](uint32_t ts) { onMarker(first + i, ts, now); });
                }
            }
        }
        m_cpu.store(threadCpuNs());
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_cpu{0};
    std::atomic<pid_t> m_tid{0};
    std::thread m_thread;
};

// The readers spread over up to `threads` reading threads (a single thread
// reading 50 streams of 8 Mbit/s would itself delay what it measures).
class Reading
{
public:
    Reading(std::vector<Reader> &readers, size_t threads, const ReadingThread::OnMarker &onMarker)
    {
        const size_t n = std::max<size_t>(1, std::min(threads, readers.size()));
        const size_t per = (readers.size() + n - 1) / n;
        for (size_t first = 0; first < readers.size(); first += per) {
            m_threads.push_back(std::make_unique<ReadingThread>(readers, first, per, onMarker));
        }
    }
    // Ends the threads; their CPU time in nanoseconds.
    int64_t stop()
    {
        int64_t cpu = 0;
        for (auto &t : m_threads) {
            cpu += t->stop();
        }
        return cpu;
    }
    bool isReader(pid_t tid) const
    {
        for (const auto &t : m_threads) {
            if (t->tid() == tid) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::unique_ptr<ReadingThread>> m_threads;
};

} // namespace rtspbench
