#pragma once
// A ground station as a plain script is one: a blocking socket with
// TCP_NODELAY, one send() per MAVLink message, no event loop and no MAVLink
// library (its PARAM_SET frames are made by hand: mavtest::paramSetV2). It writes a transfer of PARAM_SET as fast as its system takes
// them and leaves while what the server sent it (the device's stream)
// waits unread; then it connects again after a while, writes the rest of
// the transfer, and reads what it is sent until it goes.
//
// How it leaves (End): with close() while what the server sent it (the
// device's stream) waits unread, so that its system ends the connection
// with a reset rather than a FIN, or with a half-close:
// - Close: at once. What its system still held of the transfer (not sent
//   yet, or sent and not taken by the server's system) goes with the
//   reset.
// - CloseOnceAcknowledged: once its system has had the whole transfer
//   acknowledged, just after a message of the device's stream came.
// - HalfClose: shutdown() of its sending at once (a FIN after the
//   transfer); the old connection stays open, unread, until the station
//   goes.
//
// A Plan says more: each transfer in one write rather than one send() per
// message, the second transfer setting parameters of the first anew (their
// names again, other values), and what the test does just before the
// first transfer is written and once the second has been (to hold the
// program up across the leaving and the coming back).
//
//   PlainMavlinkStation station(port, 200);           // connected, nothing sent
//   ... the server has given it its role ...
//   station.start(2000, PlainMavlinkStation::Close, 5, 1000);  // 0..1999, gone, 5 ms, 2000..2999
//   ASSERT_EVENTUALLY(station.backPort() != 0, ...);  // connected again
//   station.atEnd();                                  // what its system held when it left
//
// Its own thread does the station's work, so that the test's event loop
// (where the program's relay lives) runs meanwhile; every wait of that
// thread has a deadline, and a station that could not do its part says why
// (failure()).
#include "mavlink_test_util.h"
#include "send_all.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestrow_test {

class PlainMavlinkStation
{
public:
    enum End
    {
        Close,
        CloseOnceAcknowledged,
        HalfClose,
    };
    struct Plan
    {
        int first = 0; // PARAM_SET KST_P0 .. KST_P<first - 1>, each set to its number
        End end = Close;
        int backAfterMs = 0;
        // Then PARAM_SET KST_P<secondFrom> onwards (-1: from `first` on),
        // each set to its number plus secondValue.
        int second = 0;
        int secondFrom = -1;
        int secondValue = 0;
        bool oneWrite = false; // each transfer in one write
        // In the station's thread: just before the first transfer is
        // written (once the device's stream waits unread), and once the
        // second has been written.
        std::function<void()> beforeFirst;
        std::function<void()> afterSecond;
    };
    // What its system held of the first connection when the station left
    // it (bytes).
    struct AtEnd
    {
        int unread = -1;  // what the server had sent it, unread
        int unacked = -1; // written, not acknowledged by the server's system yet
        int notSent = -1; // of those, not even sent
    };
    // Connects to 127.0.0.1:port as MAVLink system `system`, component 190.
    PlainMavlinkStation(quint16 port, int system) : m_port(port), m_system(system)
    {
        m_fd = connectTo(port);
        if (m_fd >= 0) {
            m_firstPort = localPort(m_fd);
        }
    }
    ~PlainMavlinkStation()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (m_halfClosed >= 0) {
            ::close(m_halfClosed);
        }
    }
    PlainMavlinkStation(const PlainMavlinkStation &) = delete;
    PlainMavlinkStation &operator=(const PlainMavlinkStation &) = delete;

    // The first connection's local port; 0 when it could not connect.
    quint16 firstPort() const { return m_firstPort; }
    // The second's, once connected again; 0 before.
    quint16 backPort() const { return m_backPort.load(); }
    AtEnd atEnd() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_atEnd;
    }
    // Empty while the station does its part.
    std::string failure() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

    // PARAM_SET numbered 0 .. first - 1, one send() each; gone as `end`
    // says, with the server's bytes unread; `backAfterMs` later a new
    // connection, and on it PARAM_SET numbered first .. first + second - 1.
    void start(int first, End end, int backAfterMs, int second)
    {
        Plan plan;
        plan.first = first;
        plan.end = end;
        plan.backAfterMs = backAfterMs;
        plan.second = second;
        start(plan);
    }
    void start(const Plan &plan)
    {
        m_thread = std::thread([this, plan] { run(plan); });
    }
    // Before start(): one PARAM_SET (KST_P<number>, set to its number) from
    // another component of the station's system, on its first connection.
    bool sendFrom(int component, int number)
    {
        const mavtest::Bytes frame = mavtest::paramSetV2(uint8_t(m_system), uint8_t(m_seq++), number,
                                                         float(number), uint8_t(component));
        return m_fd >= 0 && sendAll(m_fd, frame);
    }

private:
    // How long the station waits for what it needs (the server's bytes to
    // be there unread, its transfer acknowledged) before it gives up.
    static constexpr int DeadlineMs = 20000;

    static int connectTo(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static quint16 localPort(int fd)
    {
        sockaddr_in me{};
        socklen_t size = sizeof me;
        return ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &size) == 0 ? ntohs(me.sin_port) : 0;
    }
    static int queued(int fd, unsigned long request)
    {
        int n = -1;
        return ::ioctl(fd, request, &n) == 0 ? n : -1;
    }
    void fail(const std::string &why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure.empty()) {
            m_failure = why;
        }
    }
    // PARAM_SET KST_P<from> .. KST_P<from + count - 1>, each set to its
    // number plus `value`: one send() each, or all in one write.
    bool writeTransfer(int fd, int from, int count, int value = 0, bool oneWrite = false)
    {
        mavtest::Bytes all;
        for (int n = from; n < from + count; ++n) {
            const mavtest::Bytes frame =
                mavtest::paramSetV2(uint8_t(m_system), uint8_t(m_seq++), n, float(n + value));
            if (oneWrite) {
                all.insert(all.end(), frame.begin(), frame.end());
            } else if (!sendAll(fd, frame)) {
                fail("send of PARAM_SET " + std::to_string(n) + ": " + std::strerror(errno));
                return false;
            }
        }
        if (oneWrite && !sendAll(fd, all)) {
            fail("send of PARAM_SET " + std::to_string(from) + " onwards: " + std::strerror(errno));
            return false;
        }
        return true;
    }
    // Polls the system (1 ms apart) until `done`, or false at the deadline.
    static bool waitFor(const std::function<bool()> &done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void run(const Plan &plan)
    {
        if (m_fd < 0) {
            fail("no connection");
            return;
        }
        // What the server sent waits unread (the device's stream comes
        // every few tens of ms): before the transfer when the test acts
        // then, so that nothing but the transfer stands between the two.
        pollfd in{m_fd, POLLIN, 0};
        if (plan.beforeFirst) {
            if (::poll(&in, 1, DeadlineMs) <= 0) {
                fail("nothing from the server to leave unread");
                return;
            }
            plan.beforeFirst();
        }
        if (!writeTransfer(m_fd, 0, plan.first, 0, plan.oneWrite)) {
            return;
        }
        if (!plan.beforeFirst && ::poll(&in, 1, DeadlineMs) <= 0) {
            fail("nothing from the server to leave unread");
            return;
        }
        if (plan.end == CloseOnceAcknowledged) {
            if (!waitFor([this] { return queued(m_fd, SIOCOUTQ) == 0; })) {
                fail("the transfer was not acknowledged");
                return;
            }
            // Gone just after the device's latest message came (left
            // unread): the server writes to it next only with the device's
            // next message.
            const int unread = queued(m_fd, SIOCINQ);
            if (!waitFor([this, unread] { return queued(m_fd, SIOCINQ) > unread; })) {
                fail("the device's stream stopped");
                return;
            }
        }
        AtEnd at;
        at.unread = queued(m_fd, SIOCINQ);
        at.unacked = queued(m_fd, SIOCOUTQ);
        at.notSent = queued(m_fd, SIOCOUTQNSD);
        if (plan.end == HalfClose) {
            ::shutdown(m_fd, SHUT_WR);
            m_halfClosed = std::exchange(m_fd, -1);
        } else {
            ::close(std::exchange(m_fd, -1));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_atEnd = at;
        }
        // The station's own pace, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(plan.backAfterMs));
        const int fd = connectTo(m_port);
        if (fd < 0) {
            fail(std::string("connecting again: ") + std::strerror(errno));
            return;
        }
        m_backPort = localPort(fd);
        // Reads on (the device's stream) until told to go.
        char sink[4096];
        bool open = writeTransfer(fd, plan.secondFrom < 0 ? plan.first : plan.secondFrom, plan.second,
                                  plan.secondValue, plan.oneWrite);
        if (plan.afterSecond) {
            plan.afterSecond();
        }
        while (open && !m_stop) {
            pollfd again{fd, POLLIN, 0};
            if (::poll(&again, 1, 50) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) {
                open = false;
            }
        }
        ::close(fd);
    }

    const quint16 m_port;
    const int m_system;
    int m_fd = -1;
    int m_halfClosed = -1; // the first connection, half-closed
    int m_seq = 0;
    quint16 m_firstPort = 0;
    std::atomic<quint16> m_backPort{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    AtEnd m_atEnd;
    std::string m_failure;
    std::thread m_thread;
};

} // namespace kestrow_test
