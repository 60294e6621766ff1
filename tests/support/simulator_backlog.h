#pragma once
// What the cloud simulator, one Python thread, does with what a relay sends
// it faster than it reads, on a loaded machine: the datagrams wait in its
// UDP socket (seconds of them), the system drops them once the socket's
// queue is full, and a session that a control command ends at once (the
// account signed in elsewhere) ends before the simulator has read what
// reached it while the session stood. Only the rig loses these; a test
// counts them apart from what the program says it dropped, and waits for
// the simulator to read its socket before it counts.
//
// A client also sends into a session the cloud has ended until it learns
// of the end: the simulator counts that apart too, with the moment the
// latest of it came, so that a test tells it from what the program sent
// after it knew.
//
//   const qint64 lostBefore = kestrow_test::mavlinkLostBySimulator(*sim);
//   ... the relay sends, the session ends ...
//   ASSERT_TRUE(kestrow_test::simulatorCaughtUp(*sim));
//   reached + saidDropped + mavlinkLostBySimulator(*sim) - lostBefore == sent
#include "CloudSimulator.h"
#include "stretched_wait.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QTest>

#include <limits>

namespace kestrow_test {

// The MAVLink messages the program sent the simulator in time that the
// simulator lost: those that reached its socket while their session stood
// and were read only after it had ended ("mavlink_read_after_end"), and the
// datagrams the system dropped at its socket for want of reading
// ("udp_socket_drops", one message each: a relay sends one a datagram; the
// odd heartbeat among them is counted too). Counters since its start.
inline qint64 mavlinkLostBySimulator(CloudSimulator &sim)
{
    const QJsonObject streams =
        sim.command(QStringLiteral("data_streams")).value(QStringLiteral("counters")).toObject();
    const QJsonObject server = sim.status().value(QStringLiteral("counters")).toObject();
    return qint64(streams.value(QStringLiteral("mavlink_read_after_end")).toDouble()) +
           qint64(server.value(QStringLiteral("udp_socket_drops")).toDouble());
}

// The MAVLink messages that reached the simulator from the endpoint of a
// session after the session had ended ("mavlink_arrived_after_end"), which
// it refused: what the program sent before it learnt of the end, or after.
inline qint64 mavlinkArrivedAfterEnd(CloudSimulator &sim)
{
    return qint64(sim.command(QStringLiteral("data_streams"))
                      .value(QStringLiteral("counters"))
                      .toObject()
                      .value(QStringLiteral("mavlink_arrived_after_end"))
                      .toDouble());
}

// When the latest datagram that came from the endpoint of an ended session
// after its end reached the simulator's socket, by the system's stamp, in
// ms on the monotonic clock that QElapsedTimer::msecsSinceReference() reads
// ("udpArrivedAfterEndLastMs"); -1 before the first. On loopback a
// datagram reaches the socket as it is sent: one stamped after the moment
// the program knew of the end was sent after it.
inline qint64 lastArrivedAfterEndMs(CloudSimulator &sim)
{
    const QJsonValue last = sim.status().value(QStringLiteral("udpArrivedAfterEndLastMs"));
    return last.isUndefined() ? -1 : qint64(last.toDouble());
}

// Until the simulator has read what reached its UDP socket: true once the
// system holds nothing for it ("udpSocketQueue"), or where the system does
// not say; false once what it holds has not gone down for stallMs, stretched
// by the machine's load (a simulator that reads nothing more).
inline bool simulatorCaughtUp(CloudSimulator &sim, int stallMs = 20000)
{
    qint64 least = -1;
    QElapsedTimer sinceLess;
    sinceLess.start();
    QElapsedTimer sinceAsked;
    bool caughtUp = false;
    kestrow_test::CpuStretch stretch;
    (void)QTest::qWaitFor(
        [&] {
            // Asked now and then: the simulator is the busy one.
            if (sinceAsked.isValid() && sinceAsked.elapsed() < 100) {
                return false;
            }
            sinceAsked.start();
            const QJsonValue queued = sim.status().value(QStringLiteral("udpSocketQueue"));
            if (queued.isUndefined() || queued.toDouble() == 0) {
                caughtUp = true;
                return true;
            }
            if (least < 0 || qint64(queued.toDouble()) < least) {
                least = qint64(queued.toDouble());
                sinceLess.restart();
            }
            if (sinceLess.elapsed() <= stallMs) {
                return false;
            }
            stretch.sample();
            return double(sinceLess.elapsed()) > stallMs * stretch.stretch();
        },
        std::numeric_limits<int>::max());
    return caughtUp;
}

} // namespace kestrow_test
