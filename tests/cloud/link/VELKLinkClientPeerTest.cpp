// The TCP and UDP link clients end to end against the cloud simulator on
// loopback, with the link timings shortened so that each scenario runs in
// about a second: key exchange on both links, sign-in by password and by
// token, heartbeats, reconnection with back-off, the offline verdict, refused
// and wrongly signed exchanges, exToken renewal, UDP sign-in and datagrams
// from a foreign port, and a UDP sign-in whose answers are lost or refused.
#include "qt_wait.h"
#include "CloudSimulator.h"
#include "client_test_access.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkSessionMessages.h"
#include "qt_log_capture.h"
#include "qt_printers.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Access = VELKLinkClientTestAccess;

constexpr int HeartbeatMs = 300;
constexpr int RetryStepMs = 100;
constexpr int UdpMinimumMs = 400;
// The least gap the simulator sees between a UDP try and the next after a
// step of the back-off (at least UdpMinimumMs; the steps themselves are read
// off the client's timer). The simulator stamps what it receives as its
// loop gets to it, which a loaded machine delays by a varying amount: half
// the shortest step tells a wait from none.
constexpr int WaitedMs = UdpMinimumMs / 2;
constexpr int WaitMs = 10000;

const QString AliceAccount = QStringLiteral("13800000001");
const QString AlicePassword = QStringLiteral("alice-pass");
// Alice's terminal in the demo data, and its connected camera.
const QByteArray AliceTerminal = QByteArrayLiteral("T-DEMO-ALICE-0000001");
constexpr uchar AliceCamera = 0;

// Until the spy has recorded at least count signals (those already recorded count).
bool waitForCount(QSignalSpy &spy, int count)
{
    return kestrow_test::waitFor([&] { return spy.count() >= count; }, WaitMs);
}

quint16 frameId(const QByteArray &frame)
{
    return frame.size() >= 6 ? quint16((uchar(frame[4]) << 8) | uchar(frame[5])) : 0;
}

// Receives the clients' signals in the test's thread (queued), so that the
// spies below are only ever touched by this thread.
class Observer : public QObject
{
    Q_OBJECT
signals:
    void tcpState(int state);
    void keyExchanged();
    void tcpMessage(QByteArray frame);
    void tcpWritten(QByteArray frame);
    void udpClientLogin(QByteArray auToken, QByteArray exToken);
    void auToken(QByteArray token);
    void exToken(QByteArray token);
    void offline();
    void udpMessage(QByteArray frame);
    void extokenRequest();
    void udpLogin();
};

// A simulator, a TCP and a UDP client wired as the facade wires them, and
// spies on everything they report.
class LinkPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKCloud::LinkTimings timings;
        timings.heartbeatInterval = HeartbeatMs;
        timings.tcpConnectTimeout = 3000;
        timings.tcpRetryStep = RetryStepMs;
        timings.tcpReadInterval = 20;
        timings.tcpKeyExchangeTimeout = 3000;
        timings.udpKeyExchangeMinimum = UdpMinimumMs;
        timings.udpKeyExchangeMaximum = 5000;
        VELKCloud::setLinkTimings(timings);
    }

    void TearDown() override
    {
        if (tcp) {
            Access::destroy(tcp);
        }
        if (udp) {
            Access::destroy(udp);
        }
        if (HasFailure() && sim.isRunning()) {
            std::cerr << "--- simulator log ---\n" << sim.logText().toStdString() << std::endl;
        }
        sim.stop();
    }

    // Starts the simulator and both clients against it; without wire the
    // UDP client is not connected to the TCP client (the test drives it).
    void startLinks(const QStringList &simulatorArguments = {}, bool wire = true,
                    const QJsonObject &faults = {})
    {
        ASSERT_TRUE(sim.start(simulatorArguments)) << sim.errorString().toStdString();
        if (!faults.isEmpty()) {
            ASSERT_TRUE(sim.setFaults(faults));
        }
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        config.tcpHost = QStringLiteral("127.0.0.1");
        config.tcpPort = sim.tcpPort();
        config.udpHost = QStringLiteral("127.0.0.1");
        config.udpPort = sim.udpPort();
        VELKCloud::setGlobalConfig(config);

        tcp = Access::newTcp();
        udp = Access::newUdp();
        if (wire) {
            Access::wire(tcp, udp);
        }
        QObject::connect(tcp, &VELKLinkClientTcp::connectivityStateChanged, &observer, &Observer::tcpState);
        QObject::connect(tcp, &VELKLinkClientTcp::keyExchangedSuccessfully, &observer,
                         &Observer::keyExchanged);
        QObject::connect(tcp, &VELKLinkClientTcp::messageReceived, &observer, &Observer::tcpMessage);
        QObject::connect(tcp, &VELKLinkClientTcp::messageWritten, &observer, &Observer::tcpWritten);
        QObject::connect(tcp, &VELKLinkClientTcp::udpClientLogin, &observer, &Observer::udpClientLogin);
        QObject::connect(tcp, &VELKLinkClientTcp::auTokenChanged, &observer, &Observer::auToken);
        QObject::connect(tcp, &VELKLinkClientTcp::exTokenChanged, &observer, &Observer::exToken);
        QObject::connect(tcp, &VELKLinkClient::serverIsOffline, &observer, &Observer::offline);
        QObject::connect(udp, &VELKLinkClientUdp::messageReceived, &observer, &Observer::udpMessage);
        QObject::connect(udp, &VELKLinkClientUdp::updateExtokenRequest, &observer, &Observer::extokenRequest);
        QObject::connect(udp, &VELKLinkClientUdp::loginSuccessfully, &observer, &Observer::udpLogin);
        tcp->start();
        udp->start();
        Access::recordUdpSteps(udp, udpSteps);
    }

    // Until the last state reported (in this thread) is the given one.
    void waitForState(int state)
    {
        ASSERT_EVENTUALLY(!tcpStates.isEmpty() && tcpStates.last().at(0).toInt() == state, WaitMs);
    }

    void waitForExchange()
    {
        ASSERT_TRUE(waitForCount(keyExchanged, 1)) << "no TCP key exchange";
        waitForState(VELKLinkClientTcp::Exchanged);
    }

    void signInWithPassword()
    {
        const int before = udpClientLogin.count();
        VELKLinkTcpMessage0x0092 request;
        request.loginType = 1;
        request.account = AliceAccount;
        request.password = AlicePassword;
        Access::send(tcp, request.toBigEndianArray());
        ASSERT_TRUE(waitForCount(udpClientLogin, before + 1)) << "no sign-in reply";
    }

    // The connection drops and comes back; the client must not sign in by itself.
    void expectNoSignInAfterReconnection()
    {
        ASSERT_TRUE(sim.dropConnections());
        ASSERT_TRUE(waitForCount(keyExchanged, 2));
        waitForState(VELKLinkClientTcp::Exchanged);
        // A sign-in would go out right after the first heartbeat of the new connection.
        const int replies = countId(tcpMessages, 0x8082);
        ASSERT_EVENTUALLY(countId(tcpMessages, 0x8082) > replies, WaitMs);
        EXPECT_EQ(countId(tcpWritten, 0x0093), 0);
        EXPECT_EQ(udpClientLogin.count(), 1);
    }

    // States reported so far, in order.
    QList<int> states() const
    {
        QList<int> out;
        for (const QList<QVariant> &args : tcpStates) {
            out.append(args.at(0).toInt());
        }
        return out;
    }

    // Heartbeats written on each connection: the frames written between one
    // key-exchange request and the next.
    QList<int> heartbeatsPerConnection() const
    {
        QList<int> counts;
        for (const QList<QVariant> &args : tcpWritten) {
            const quint16 id = frameId(args.at(0).toByteArray());
            if (id == 0x0010) {
                counts.append(0);
            } else if (id == 0x0082 && !counts.isEmpty()) {
                ++counts.last();
            }
        }
        return counts;
    }

    static int countId(const QSignalSpy &spy, quint16 id, int from = 0)
    {
        int n = 0;
        for (int i = from; i < spy.size(); ++i) {
            n += frameId(spy.at(i).at(0).toByteArray()) == id;
        }
        return n;
    }

    // Requests the simulator answered as a test's script said.
    int scriptedRequests()
    {
        return sim.command(QStringLiteral("events"), {{QStringLiteral("kind"), QStringLiteral("scripted")}})
            .value(QStringLiteral("events"))
            .toArray()
            .size();
    }

    // Times (ms, the simulator's clock) at which it received frames of one
    // id on one link, oldest first.
    QList<qint64> simReceived(const char *link, quint16 id)
    {
        QList<qint64> times;
        for (const QJsonValue &v : sim.receivedFrames()) {
            const QJsonObject frame = v.toObject();
            if (frame.value(QStringLiteral("link")).toString() == QLatin1String(link) &&
                frame.value(QStringLiteral("id")).toInt() == id) {
                times.append(qint64(frame.value(QStringLiteral("t")).toDouble()));
            }
        }
        return times;
    }

    // Asks for the video of Alice's camera over the TCP link (0x00C6) and
    // waits for the server's consent; the simulator then streams its H.265
    // RTP capture to the session's UDP endpoint once that is signed in.
    void watchCamera()
    {
        VELKLinkTcpMessage0x00C6 request;
        request.trmlCID = AliceTerminal;
        request.cameraChannel = AliceCamera;
        request.transport = true;
        request.videoQuality = 130;
        Access::send(tcp, request.toBigEndianArray());
        ASSERT_EVENTUALLY(countId(tcpMessages, 0x80C6) == 1, WaitMs);
    }

    // Both links up with one simulator fault set from the start, the TCP
    // link signed in and Alice's camera watched.
    void signInAndWatchWith(const QString &fault, int value)
    {
        startLinks({}, true, {{fault, value}});
        waitForExchange();
        signInWithPassword();
        watchCamera();
    }

    // Video datagrams of the watched camera arrive after the last UDP sign-in answer.
    void expectVideoAfterSignIn()
    {
        int signedInAt = -1;
        for (int i = 0; i < udpMessages.size(); ++i) {
            if (frameId(udpMessages.at(i).at(0).toByteArray()) == 0x8092) {
                signedInAt = i;
            }
        }
        ASSERT_GE(signedInAt, 0) << "no sign-in answer";
        constexpr int Wanted = 30;
        ASSERT_EVENTUALLY(countId(udpMessages, 0x80C1, signedInAt) >= Wanted, WaitMs);
        for (int i = signedInAt; i < udpMessages.size(); ++i) {
            const QByteArray frame = udpMessages.at(i).at(0).toByteArray();
            if (frameId(frame) != 0x80C1) {
                continue;
            }
            const VELKLinkUdpMessage0x80C1 video(frame);
            ASSERT_TRUE(video.isValid()) << qPrintable(video.errString());
            EXPECT_EQ(video.cid(), QString::fromLatin1(AliceTerminal));
            EXPECT_EQ(video.cameraChannel(), AliceCamera);
            // One RTP packet of the capture: version 2, payload type 96.
            ASSERT_GE(video.videoData().size(), 12);
            EXPECT_EQ(uchar(video.videoData().at(0)) >> 6, 2);
            EXPECT_EQ(uchar(video.videoData().at(1)) & 0x7F, 96);
        }
    }

    CloudSimulator sim;
    Observer observer;
    VELKLinkClientTcp *tcp = nullptr;
    VELKLinkClientUdp *udp = nullptr;
    QSignalSpy tcpStates{&observer, &Observer::tcpState};
    QSignalSpy keyExchanged{&observer, &Observer::keyExchanged};
    QSignalSpy tcpMessages{&observer, &Observer::tcpMessage};
    QSignalSpy tcpWritten{&observer, &Observer::tcpWritten};
    QSignalSpy udpClientLogin{&observer, &Observer::udpClientLogin};
    QSignalSpy auTokens{&observer, &Observer::auToken};
    QSignalSpy exTokens{&observer, &Observer::exToken};
    QSignalSpy offline{&observer, &Observer::offline};
    QSignalSpy udpMessages{&observer, &Observer::udpMessage};
    QSignalSpy extokenRequests{&observer, &Observer::extokenRequest};
    QSignalSpy udpLogins{&observer, &Observer::udpLogin};
    std::shared_ptr<UdpSteps> udpSteps = std::make_shared<UdpSteps>();
};

TEST_F(LinkPeerTest, KeyExchangesPasswordSignInUdpLoginAndHeartbeats)
{
    startLinks();
    waitForExchange();
    EXPECT_EQ(states(), (QList<int>{VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                    VELKLinkClientTcp::Exchanged}));
    EXPECT_EQ(keyExchanged.count(), 1);
    // The first frame received is the exchange answer; the first written, the request.
    ASSERT_FALSE(tcpMessages.isEmpty());
    EXPECT_EQ(frameId(tcpMessages.at(0).at(0).toByteArray()), 0x8010);
    EXPECT_EQ(frameId(tcpWritten.at(0).at(0).toByteArray()), 0x0010);

    signInWithPassword();
    ASSERT_EQ(udpClientLogin.count(), 1);
    const QByteArray auToken = udpClientLogin.at(0).at(0).toByteArray();
    const QByteArray exToken = udpClientLogin.at(0).at(1).toByteArray();
    EXPECT_EQ(auToken.size(), 20);
    EXPECT_EQ(exToken.size(), 20);
    ASSERT_EVENTUALLY_EQ(auTokens.count(), 1, WaitMs);
    EXPECT_EQ(auTokens.at(0).at(0).toByteArray(), auToken);

    // The UDP link exchanges keys with the exToken, then signs in.
    ASSERT_TRUE(waitForCount(udpLogins, 1)) << "no UDP sign-in";
    EXPECT_EQ(udpLogins.count(), 1);
    ASSERT_GE(udpMessages.count(), 2);
    EXPECT_EQ(frameId(udpMessages.at(0).at(0).toByteArray()), 0x8010);
    EXPECT_EQ(frameId(udpMessages.at(1).at(0).toByteArray()), 0x8092);

    // Heartbeats answered on both links for several intervals: nothing changes.
    ASSERT_EVENTUALLY(countId(tcpMessages, 0x8082) >= 4, WaitMs);
    ASSERT_EVENTUALLY(countId(udpMessages, 0x8082) >= 3, WaitMs);
    EXPECT_EQ(offline.count(), 0);
    EXPECT_EQ(extokenRequests.count(), 0);
    EXPECT_EQ(tcp->connectivityState(), int(VELKLinkClientTcp::Exchanged));
    EXPECT_EQ(states().size(), 3);
    // Every frame after the exchange travelled sealed: a heartbeat of 8 body bytes is 40 on the wire.
    for (const QList<QVariant> &args : tcpWritten) {
        const QByteArray frame = args.at(0).toByteArray();
        if (frameId(frame) == 0x0082) {
            EXPECT_EQ(frame.size(), 40);
        }
    }
}

TEST_F(LinkPeerTest, TokenSignInAndAutomaticSignInAfterReconnection)
{
    startLinks();
    waitForExchange();
    const QByteArray stored = sim.issueToken(AliceAccount);
    ASSERT_EQ(stored.size(), 20);

    VELKLinkTcpMessage0x0093 request;
    request.token = QString::fromLatin1(stored.constData(), stored.size());
    Access::send(tcp, request.toBigEndianArray());
    ASSERT_TRUE(waitForCount(udpClientLogin, 1)) << "token sign-in not answered with success";
    const QByteArray auToken = udpClientLogin.at(0).at(0).toByteArray();
    ASSERT_TRUE(waitForCount(udpLogins, 1));

    // The simulator drops the connection: back-off, reconnection, a new
    // exchange, and the client signs in again with the stored auToken.
    tcpStates.clear();
    udpClientLogin.clear();
    ASSERT_TRUE(sim.dropConnections());
    ASSERT_TRUE(waitForCount(tcpStates, 1));
    EXPECT_EQ(tcpStates.at(0).at(0).toInt(), int(VELKLinkClientTcp::TransientFailure));
    ASSERT_EVENTUALLY(keyExchanged.count() == 2, WaitMs);
    waitForState(VELKLinkClientTcp::Exchanged);
    EXPECT_EQ(states(), (QList<int>{VELKLinkClientTcp::TransientFailure, VELKLinkClientTcp::Idle,
                                    VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                    VELKLinkClientTcp::Exchanged}));
    ASSERT_TRUE(waitForCount(udpClientLogin, 1)) << "no automatic sign-in";
    EXPECT_EQ(countId(tcpWritten, 0x0093), 2) << "one token sign-in by the test, one by the client";
    EXPECT_NE(udpClientLogin.at(0).at(0).toByteArray(), QByteArray());
    EXPECT_EQ(offline.count(), 0);
    Q_UNUSED(auToken)
}

TEST_F(LinkPeerTest, BackOffGrowsWhileTheServerRefusesTheExchange)
{
    startLinks({QStringLiteral("--refuse-exchange"), QStringLiteral("40"), QStringLiteral("--refuse-link"),
                QStringLiteral("tcp")});
    // Each refused exchange ends the connection; each retry waits one step longer.
    QList<int> intervals;
    int seen = 0;
    while (intervals.size() < 3) {
        ASSERT_TRUE(waitForCount(tcpStates, seen + 1)) << "states so far: " << states().size();
        for (; seen < tcpStates.size(); ++seen) {
            if (tcpStates.at(seen).at(0).toInt() == VELKLinkClientTcp::TransientFailure) {
                intervals.append(Access::retryInterval(tcp));
            }
        }
    }
    EXPECT_EQ(intervals.mid(0, 3), (QList<int>{RetryStepMs, 2 * RetryStepMs, 3 * RetryStepMs}));
    EXPECT_EQ(states().mid(0, 8), (QList<int>{VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                              VELKLinkClientTcp::TransientFailure, VELKLinkClientTcp::Idle,
                                              VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                              VELKLinkClientTcp::TransientFailure, VELKLinkClientTcp::Idle}));
    EXPECT_EQ(keyExchanged.count(), 0);
    EXPECT_GE(countId(tcpMessages, 0x8011), 2);
    EXPECT_FALSE(states().contains(VELKLinkClientTcp::Exchanged));

    // Once the server answers again the link comes up; the next failure waits one step again.
    ASSERT_TRUE(sim.resetFaults());
    waitForExchange();
    tcpStates.clear();
    ASSERT_TRUE(sim.dropConnections());
    waitForState(VELKLinkClientTcp::TransientFailure);
    EXPECT_EQ(Access::retryInterval(tcp), RetryStepMs);
}

TEST_F(LinkPeerTest, UnansweredExchangeEndsTheConnectionAfterItsWait)
{
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.tcpKeyExchangeTimeout = 300;
    VELKCloud::setLinkTimings(timings);
    startLinks({QStringLiteral("--silent-exchange"), QStringLiteral("tcp")});
    // Without an answer the link does not stay Ready for ever: it reconnects
    // with its back-off, and comes up once the server answers.
    ASSERT_EVENTUALLY(states().count(VELKLinkClientTcp::Ready) >= 2, WaitMs);
    EXPECT_EQ(states().mid(0, 5), (QList<int>{VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                              VELKLinkClientTcp::TransientFailure, VELKLinkClientTcp::Idle,
                                              VELKLinkClientTcp::Connecting}));
    EXPECT_EQ(keyExchanged.count(), 0);
    ASSERT_TRUE(sim.resetFaults());
    waitForExchange();
}

TEST_F(LinkPeerTest, WronglySignedExchangeIsRefusedOnBothLinks)
{
    startLinks({QStringLiteral("--wrong-key")});
    // TCP: the answer arrives but does not verify: no keys, no Exchanged, a retry.
    ASSERT_EVENTUALLY(states().count(VELKLinkClientTcp::TransientFailure) >= 2, WaitMs);
    EXPECT_GE(countId(tcpMessages, 0x8010), 2);
    EXPECT_EQ(keyExchanged.count(), 0);
    EXPECT_FALSE(states().contains(VELKLinkClientTcp::Exchanged));
    EXPECT_EQ(countId(tcpWritten, 0x0082), 0) << "no heartbeat without keys";

    // UDP: with the TCP link signed in, a wrongly signed UDP answer ends that
    // exchange; its timer then asks for a new exToken.
    ASSERT_TRUE(sim.setFaults({{QStringLiteral("wrong_key"), false}}));
    waitForExchange();
    ASSERT_TRUE(sim.setFaults({{QStringLiteral("wrong_key"), true}}));
    signInWithPassword();
    ASSERT_TRUE(waitForCount(extokenRequests, 1));
    EXPECT_GE(countId(udpMessages, 0x8010), 1);
    EXPECT_EQ(udpLogins.count(), 0);
    EXPECT_EQ(countId(udpMessages, 0x8092), 0);
    // The renewal comes back and starts a new exchange, which still fails.
    ASSERT_TRUE(waitForCount(exTokens, 1));
    EXPECT_EQ(exTokens.at(0).at(0).toByteArray().size(), 20);
    EXPECT_EQ(udpLogins.count(), 0);
}

TEST_F(LinkPeerTest, RefusedUdpExchangeRenewsTheExTokenWithBackOff)
{
    startLinks({QStringLiteral("--refuse-exchange"), QStringLiteral("40"), QStringLiteral("--refuse-link"),
                QStringLiteral("udp")});
    waitForExchange();
    signInWithPassword();
    ASSERT_TRUE(waitForCount(extokenRequests, 1));
    EXPECT_GE(countId(udpMessages, 0x8011), 1);
    ASSERT_TRUE(waitForCount(exTokens, 1)) << "renewal not answered";
    EXPECT_NE(exTokens.at(0).at(0).toByteArray(), udpClientLogin.at(0).at(1).toByteArray());
    EXPECT_EQ(udpLogins.count(), 0);

    // The server accepts again: the next renewal's exchange signs in.
    ASSERT_TRUE(sim.resetFaults());
    ASSERT_TRUE(waitForCount(udpLogins, 1));
    EXPECT_EQ(tcp->connectivityState(), int(VELKLinkClientTcp::Exchanged));
}

TEST_F(LinkPeerTest, OfflineAfterThreeUnansweredHeartbeatsAndAFreshCountAfterReconnection)
{
    startLinks({QStringLiteral("--no-heartbeat"), QStringLiteral("tcp")});
    waitForExchange();
    ASSERT_TRUE(waitForCount(offline, 1)) << "no offline verdict";
    EXPECT_EQ(offline.count(), 1);
    ASSERT_EVENTUALLY(states().count(VELKLinkClientTcp::TransientFailure) >= 1, WaitMs);
    EXPECT_EQ(states().mid(0, 4),
              (QList<int>{VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                          VELKLinkClientTcp::Exchanged, VELKLinkClientTcp::TransientFailure}));

    // The link reconnects, and the count starts anew: the verdict on the new
    // connection comes with its own third heartbeat, not at its first.
    ASSERT_TRUE(waitForCount(offline, 2)) << "no second verdict";
    EXPECT_EQ(keyExchanged.count(), 2);
    const QList<int> perConnection = heartbeatsPerConnection();
    ASSERT_GE(perConnection.size(), 2);
    EXPECT_EQ(perConnection.at(0), 3);
    EXPECT_EQ(perConnection.at(1), 3);
}

TEST_F(LinkPeerTest, MissedHeartbeatsDoNotCarryOverToTheNextConnection)
{
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.heartbeatInterval = 1500; // a wide window between the second and third heartbeat
    VELKCloud::setLinkTimings(timings);
    startLinks({QStringLiteral("--no-heartbeat"), QStringLiteral("tcp")});
    waitForExchange();
    // Two heartbeats go unanswered, then the connection drops.
    ASSERT_EVENTUALLY(countId(tcpWritten, 0x0082) == 2, WaitMs);
    ASSERT_TRUE(sim.dropConnections());
    ASSERT_TRUE(sim.resetFaults());
    // On the new connection the first heartbeat is a first miss, not a third.
    ASSERT_TRUE(waitForCount(keyExchanged, 2));
    ASSERT_EVENTUALLY(countId(tcpMessages, 0x8082) >= 1, WaitMs);
    EXPECT_EQ(offline.count(), 0);
    waitForState(VELKLinkClientTcp::Exchanged);
}

TEST_F(LinkPeerTest, ExTokenRenewalMakesTheUdpLinkSignInAgain)
{
    startLinks();
    waitForExchange();
    signInWithPassword();
    ASSERT_TRUE(waitForCount(udpLogins, 1));
    const QByteArray firstExToken = udpClientLogin.at(0).at(1).toByteArray();

    Access::updateExtoken(tcp);
    ASSERT_TRUE(waitForCount(exTokens, 1));
    const QByteArray renewed = exTokens.at(0).at(0).toByteArray();
    EXPECT_EQ(renewed.size(), 20);
    EXPECT_NE(renewed, firstExToken);
    // The new exToken reaches the UDP client, which exchanges keys and signs in anew.
    ASSERT_TRUE(waitForCount(udpLogins, 2));
    EXPECT_EQ(udpLogins.count(), 2);
    EXPECT_EQ(countId(udpMessages, 0x8010), 2);
}

// A planned renewal whose exToken answer is lost on the way. The simulator
// leaves the renewal's first request (TCP 0x009B) unanswered and, once it
// has sent key_limit frames under the old keys, forgets the link's address:
// the watched camera's video stops and the UDP heartbeats go unanswered.
// Those ask for no second exToken (a second one would make the server
// forget the first and refuse the exchange made with it); the renewal's
// own deadline asks again, the answer comes, the link exchanges keys and
// signs in on its socket, and the video and the device's answers to
// commands come back.
TEST_F(LinkPeerTest, RenewalWhoseExTokenIsLostAsksAgainAtItsDeadlineAndTheDataComesBack)
{
    constexpr int KeyLimit = 200;
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.udpFramesPerKey = KeyLimit - 50;
    timings.udpKeyRenewalLead = 0;       // by count alone: the renewal starts at half the link's count
    timings.udpKeyRenewalTimeout = 3000; // ten heartbeats
    VELKCloud::setLinkTimings(timings);
    startLinks({}, true, {{QStringLiteral("key_limit"), KeyLimit}});
    waitForExchange();
    const QJsonObject lost = sim.command(QStringLiteral("script"), {{QStringLiteral("request"), 0x009B},
                                                                    {QStringLiteral("answers"), QJsonArray()},
                                                                    {QStringLiteral("times"), 1}});
    ASSERT_TRUE(lost.value(QStringLiteral("ok")).toBool());
    signInWithPassword();
    ASSERT_TRUE(waitForCount(udpLogins, 1));
    watchCamera();

    // The renewal asks, its answer never comes; later its deadline asks again.
    ASSERT_TRUE(waitForCount(extokenRequests, 1)) << "no renewal";
    ASSERT_TRUE(waitForCount(udpLogins, 2)) << "no sign-in under new keys: the renewal never ended";
    // (Later renewals, of the new keys, may follow.)
    const QList<qint64> requests = simReceived("tcp", 0x009B);
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(scriptedRequests(), 1) << "the first request went unanswered";
    // Between the two requests the server had forgotten the link's address:
    // heartbeats went unanswered, more than the three that ask for a new
    // exToken on a link that is not renewing, and asked for none.
    int unanswered = 0;
    for (const QJsonValue &v : sim.receivedFrames()) {
        const QJsonObject frame = v.toObject();
        const qint64 t = qint64(frame.value(QStringLiteral("t")).toDouble());
        unanswered += frame.value(QStringLiteral("link")).toString() == QLatin1String("udp") &&
                      frame.value(QStringLiteral("id")).toInt() == 0x0082 &&
                      frame.contains(QStringLiteral("error")) && t > requests.at(0) && t < requests.at(1);
    }
    EXPECT_GE(unanswered, 3);

    // The video comes back, and a command sent now is answered.
    expectVideoAfterSignIn();
    VELKLinkUDPMessage0x00C0 command;
    command.trmlCID = QString::fromLatin1(AliceTerminal);
    command.mavlinkData = QByteArray::fromHex(
        "fd20000000ffbe4c00000000803f000000000000000000000000000000000000000000000000900101019e4e");
    command.mavlinkDataBytes = ushort(command.mavlinkData.size());
    const QByteArray frame = command.toBigEndianArray();
    const int before = countId(udpMessages, 0x80C0);
    QMetaObject::invokeMethod(udp, [this, frame] { udp->sendMessage(frame); });
    ASSERT_EVENTUALLY(countId(udpMessages, 0x80C0) > before, WaitMs) << "no COMMAND_ACK";
}

// A renewal request the TCP link cannot write (it is reconnecting) does not
// vanish without a word: the link says so, and the UDP link's renewal asks
// again at its deadline.
TEST_F(LinkPeerTest, RenewalRequestTheTcpLinkCannotWriteIsLogged)
{
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.tcpRetryStep = 60000; // the link stays down while the test looks
    VELKCloud::setLinkTimings(timings);
    startLinks();
    waitForExchange();
    ASSERT_TRUE(sim.dropConnections());
    waitForState(VELKLinkClientTcp::TransientFailure);
    QtLogCapture warnings(QtWarningMsg, true, tcp);
    const auto told = [&] {
        for (const QString &m : warnings.messages()) {
            if (m.startsWith(QLatin1String("Link.Client.Tcp: exToken renewal not sent"))) {
                return true;
            }
        }
        return false;
    };
    Access::updateExtoken(tcp);
    ASSERT_EVENTUALLY(told(), WaitMs);
    EXPECT_EQ(countId(tcpWritten, 0x009B), 0);
}

TEST_F(LinkPeerTest, UdpDatagramsFromAForeignPortAreIgnored)
{
    startLinks({QStringLiteral("--udp-foreign-port")});
    waitForExchange();
    signInWithPassword();
    // The simulator answers the UDP exchange from its second port: the
    // client takes none of it, and its exchange times out into a renewal.
    ASSERT_TRUE(waitForCount(extokenRequests, 1));
    EXPECT_EQ(udpMessages.count(), 0);
    EXPECT_EQ(udpLogins.count(), 0);

    // From the configured port again, the next exchange succeeds.
    ASSERT_TRUE(sim.resetFaults());
    ASSERT_TRUE(waitForCount(udpLogins, 1));
    EXPECT_GE(udpMessages.count(), 2);
}

TEST_F(LinkPeerTest, ShutdownEndsTheLinkAndCancelsAScheduledRetry)
{
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.tcpRetryStep = 60000; // the retry stays scheduled while the test looks
    VELKCloud::setLinkTimings(timings);
    startLinks();
    waitForExchange();
    ASSERT_TRUE(sim.dropConnections());
    waitForState(VELKLinkClientTcp::TransientFailure);
    ASSERT_TRUE(Access::retryScheduled(tcp));
    Access::shutdown(tcp);
    ASSERT_EVENTUALLY_EQ(tcp->connectivityState(), int(VELKLinkClientTcp::Shutdown), WaitMs);
    EXPECT_FALSE(Access::retryScheduled(tcp));
    // Frames given now are dropped: nothing is written after the shutdown.
    const int writtenAtShutdown = tcpWritten.count();
    VELKLinkTcpMessage0x009B renewal;
    Access::send(tcp, renewal.toBigEndianArray());
    EXPECT_FALSE(Access::retryScheduled(tcp)); // also waits until the frame was handled
    QCoreApplication::processEvents();
    EXPECT_EQ(tcpWritten.count(), writtenAtShutdown);
    EXPECT_EQ(tcp->connectivityState(), int(VELKLinkClientTcp::Shutdown));
}

// The video data's hold limit is a timer that the video data provider makes
// a child of the UDP link, to run in the link's thread. A link ended while
// such a timer runs leaves none of its timers running in the thread that
// ended it (Qt would register a timer moved while running in its new
// thread, and lose what it made for that when the thread never gets to it,
// as at the application's end).
TEST_F(LinkPeerTest, AnEndedLinkLeavesNoTimerRunningInTheThreadThatEndedIt)
{
    startLinks();
    QTimer *held = nullptr;
    QMetaObject::invokeMethod(
        udp,
        [this, &held] {
            held = new QTimer(udp);
            held->start(60000);
        },
        Qt::BlockingQueuedConnection);
    udp->endThread();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(held->thread(), QThread::currentThread());
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(held).isEmpty());
    Access::destroy(udp);
    udp = nullptr;
}

TEST_F(LinkPeerTest, NoAutomaticSignInAfterSignOut)
{
    startLinks();
    waitForExchange();
    signInWithPassword();
    VELKLinkTcpMessage0x0095 signOut;
    Access::send(tcp, signOut.toBigEndianArray());
    ASSERT_EVENTUALLY(countId(tcpWritten, 0x0095) == 1, WaitMs);
    expectNoSignInAfterReconnection();
}

TEST_F(LinkPeerTest, NoAutomaticSignInAfterASignInElsewhere)
{
    startLinks();
    waitForExchange();
    signInWithPassword();
    sim.command(QStringLiteral("signed_elsewhere"));
    ASSERT_EVENTUALLY(countId(tcpMessages, 0x8086) == 1, WaitMs);
    expectNoSignInAfterReconnection();
}

TEST_F(LinkPeerTest, UnsolicitedExchangeAnswerOnAKeyedLinkIsIgnored)
{
    startLinks();
    waitForExchange();
    signInWithPassword();
    const int heartbeatReplies = countId(tcpMessages, 0x8082);
    sim.command(QStringLiteral("exchange_answer"));
    ASSERT_EVENTUALLY(countId(tcpMessages, 0x8010) == 2, WaitMs);
    // The keys stay: heartbeats are still answered and opened on the same connection.
    ASSERT_EVENTUALLY(countId(tcpMessages, 0x8082) >= heartbeatReplies + 2, WaitMs);
    EXPECT_EQ(keyExchanged.count(), 1);
    EXPECT_EQ(states(), (QList<int>{VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                    VELKLinkClientTcp::Exchanged}));
}

TEST_F(LinkPeerTest, UdpExchangesBackOffUntilOneSucceeds)
{
    // The UDP client alone, driven by the test in place of the TCP link. The
    // simulator refuses its exchanges (the exToken is unknown to it): each
    // refusal waits for the key-exchange timer, which then asks for a new
    // exToken; each new exchange waits 1.5 times longer.
    startLinks({}, false);
    waitForExchange();
    const QByteArray unknown(20, 'x');
    Access::udpLogin(udp, QByteArray(20, 'a'), unknown);
    QList<int> intervals;
    for (int exchange = 1; exchange <= 4; ++exchange) {
        ASSERT_TRUE(waitForCount(extokenRequests, exchange));
        EXPECT_GE(countId(udpMessages, 0x8011), exchange) << "refused before the timer ran out";
        const QPair<int, bool> timer = Access::udpRetryTimer(udp);
        EXPECT_FALSE(timer.second) << "nothing happens until a new exToken comes";
        intervals.append(timer.first);
        Access::udpUpdateExtoken(udp, unknown);
    }
    EXPECT_EQ(intervals,
              (QList<int>{UdpMinimumMs, UdpMinimumMs * 3 / 2, UdpMinimumMs * 9 / 4, UdpMinimumMs * 27 / 8}));
    EXPECT_EQ(udpLogins.count(), 0);

    // A valid exToken from a TCP sign-in: the exchange succeeds and the back-off starts again from the
    // minimum.
    signInWithPassword();
    Access::udpLogin(udp, udpClientLogin.last().at(0).toByteArray(),
                     udpClientLogin.last().at(1).toByteArray());
    ASSERT_TRUE(waitForCount(udpLogins, 1));
    const QPair<int, bool> timer = Access::udpRetryTimer(udp);
    EXPECT_EQ(timer.first, 0);
    EXPECT_FALSE(timer.second);
}

// The UDP sign-in (UDP 0x0093) under lost and refused answers: each case
// ends with the link signed in and the watched camera's video arriving.
TEST_F(LinkPeerTest, LostUdpSignInAnswerIsSentAgainAfterItsWait)
{
    signInAndWatchWith(QStringLiteral("udp_signin_drop"), 1);
    ASSERT_TRUE(waitForCount(udpLogins, 1)) << "no UDP sign-in";
    EXPECT_EQ(udp->linkState(), VELKLinkClientUdp::SignedIn);

    // The same keys, a second sign-in after one step of the back-off (the
    // exchange's wait was the first); no new exToken was needed.
    const QList<qint64> signIns = simReceived("udp", 0x0093);
    ASSERT_EQ(signIns.size(), 2);
    EXPECT_GE(signIns.at(1) - signIns.at(0), WaitedMs) << "sent again without waiting its step";
    EXPECT_EQ(simReceived("udp", 0x0010).size(), 1);
    EXPECT_EQ(countId(tcpWritten, 0x009B), 0);
    EXPECT_EQ(countId(udpMessages, 0x8092), 1);
    // A successful sign-in starts the back-off again.
    EXPECT_EQ(Access::udpRetryTimer(udp), qMakePair(0, false));
    expectVideoAfterSignIn();
}

TEST_F(LinkPeerTest, UdpSignInWithoutAnswersStartsOverUntilOneIsAnswered)
{
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.udpKeyExchangeMaximum = 1000; // steps of 400, 600, 900, then 1000 ms
    VELKCloud::setLinkTimings(timings);
    const int tries = timings.udpSignInTries;
    signInAndWatchWith(QStringLiteral("udp_signin_drop"), 1000);
    ASSERT_EVENTUALLY(udp->linkState() == VELKLinkClientUdp::SigningIn, WaitMs);

    // Every answer lost: the sign-in goes out again, each time after a
    // longer wait, and after the last try the link asks for a new exToken
    // and exchanges keys again.
    ASSERT_EVENTUALLY(simReceived("udp", 0x0010).size() >= 3, 4 * WaitMs);
    const QList<qint64> exchanges = simReceived("udp", 0x0010);
    const QList<qint64> signIns = simReceived("udp", 0x0093);
    const auto between = [&](qint64 from, qint64 to) {
        QList<qint64> out;
        for (qint64 t : signIns) {
            if (t >= from && t < to) {
                out.append(t);
            }
        }
        return out;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(between(exchanges.at(round), exchanges.at(round + 1)).size(), tries);
    }
    const QList<qint64> first = between(exchanges.at(0), exchanges.at(1));
    ASSERT_GE(first.size(), 3);
    EXPECT_GE(first.at(1) - first.at(0), WaitedMs) << "sent again without waiting its step";
    EXPECT_GE(first.at(2) - first.at(1), WaitedMs) << "sent again without waiting its step";
    // Each try waited longer than the one before, up to the maximum: the
    // steps as the client's timer ran them out (the stamps above only tell
    // a wait from none, since a loaded machine moves them).
    const QList<int> steps = udpSteps->lengths(VELKLinkClientUdp::SigningIn, tries);
    ASSERT_EQ(steps.size(), tries);
    EXPECT_GT(steps.at(0), UdpMinimumMs) << "the first sign-in waited no longer than the exchange";
    for (int i = 1; i < steps.size(); ++i) {
        EXPECT_TRUE(steps.at(i) > steps.at(i - 1) || steps.at(i) == timings.udpKeyExchangeMaximum)
            << "step " << i << ": " << steps.at(i - 1) << " ms, then " << steps.at(i) << " ms";
    }
    // Two renewals, whose news reach this thread queued.
    ASSERT_EVENTUALLY(countId(tcpWritten, 0x009B) >= 2 && exTokens.count() >= 2, WaitMs);
    EXPECT_EQ(udpLogins.count(), 0);

    // The answers come through again: the next try signs in.
    ASSERT_TRUE(sim.setFaults({{QStringLiteral("udp_signin_drop"), 0}}));
    ASSERT_TRUE(waitForCount(udpLogins, 1)) << "no recovery";
    EXPECT_EQ(udp->linkState(), VELKLinkClientUdp::SignedIn);
    expectVideoAfterSignIn();
}

TEST_F(LinkPeerTest, RefusedUdpSignInRenewsTheExTokenAndSignsIn)
{
    signInAndWatchWith(QStringLiteral("udp_signin_refuse"), 1);
    ASSERT_TRUE(waitForCount(udpLogins, 1)) << "no UDP sign-in after the refusal";
    EXPECT_EQ(udp->linkState(), VELKLinkClientUdp::SignedIn);

    // Refusal, a pause of one step, the renewal (TCP 0x009B / 0x809B), a new
    // exchange with the new exToken and a sign-in that succeeds.
    EXPECT_EQ(countId(udpMessages, 0x8092), 2);
    EXPECT_EQ(extokenRequests.count(), 1);
    EXPECT_EQ(countId(tcpWritten, 0x009B), 1);
    ASSERT_EQ(exTokens.count(), 1);
    EXPECT_NE(exTokens.at(0).at(0).toByteArray(), udpClientLogin.at(0).at(1).toByteArray());
    const QList<qint64> exchanges = simReceived("udp", 0x0010);
    const QList<qint64> signIns = simReceived("udp", 0x0093);
    ASSERT_EQ(exchanges.size(), 2);
    ASSERT_EQ(signIns.size(), 2);
    EXPECT_GE(exchanges.at(1) - signIns.at(0), WaitedMs) << "exchanged again without waiting its step";
    expectVideoAfterSignIn();
}

// A sign-out, a sign-in elsewhere and a shutdown end the retries of a
// sign-in that gets no answer; after a sign-out the next sign-in starts the
// link again, after a shutdown nothing does.
class UdpSignInEndTest : public LinkPeerTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(UdpSignInEndTest, EndsTheRetries)
{
    const QString how = QString::fromLatin1(GetParam());
    startLinks({}, true, {{QStringLiteral("udp_signin_drop"), 1000}});
    waitForExchange();
    signInWithPassword();
    ASSERT_EVENTUALLY(udp->linkState() == VELKLinkClientUdp::SigningIn, WaitMs);

    VELKLinkClientUdp::LinkState expected = VELKLinkClientUdp::Idle;
    if (how == QLatin1String("sign-out")) {
        VELKLinkTcpMessage0x0095 signOut;
        Access::send(tcp, signOut.toBigEndianArray());
    } else if (how == QLatin1String("elsewhere")) {
        sim.command(QStringLiteral("signed_elsewhere"));
    } else {
        Access::udpShutdown(udp);
        expected = VELKLinkClientUdp::Shutdown;
    }
    ASSERT_EVENTUALLY(udp->linkState() == expected, WaitMs);
    EXPECT_TRUE(Access::udpTimersIdle(udp));

    // Nothing more goes out by itself: several waits longer than the next
    // step (600 ms) pass, measured by TCP heartbeats.
    const int signIns = simReceived("udp", 0x0093).size();
    const int exchanges = simReceived("udp", 0x0010).size();
    const int heartbeats = countId(tcpMessages, 0x8082);
    ASSERT_EVENTUALLY(countId(tcpMessages, 0x8082) >= heartbeats + 5, WaitMs);
    EXPECT_EQ(simReceived("udp", 0x0093).size(), signIns);
    EXPECT_EQ(simReceived("udp", 0x0010).size(), exchanges);
    EXPECT_EQ(countId(tcpWritten, 0x009B), 0);
    EXPECT_EQ(udp->linkState(), expected);

    // The next sign-in on the TCP link: a new UDP session, unless shut down.
    ASSERT_TRUE(sim.resetFaults());
    signInWithPassword();
    if (expected == VELKLinkClientUdp::Shutdown) {
        ASSERT_EVENTUALLY(countId(tcpMessages, 0x8082) >= heartbeats + 8, WaitMs);
        EXPECT_EQ(simReceived("udp", 0x0010).size(), exchanges);
        EXPECT_EQ(udp->linkState(), VELKLinkClientUdp::Shutdown);
    } else {
        ASSERT_TRUE(waitForCount(udpLogins, 1));
        EXPECT_EQ(udp->linkState(), VELKLinkClientUdp::SignedIn);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, UdpSignInEndTest, ::testing::Values("sign-out", "elsewhere", "shutdown"));

// However the server's bytes are cut into TCP segments, every frame arrives
// whole and in order: answers split across writes, dribbled a byte at a
// time, or many frames in one write.
class LinkFramingTest : public LinkPeerTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(LinkFramingTest, LinkWorksWhateverTheSegmentation)
{
    // Dribbled a byte per millisecond, a heartbeat's 40-byte answer takes
    // 40 ms and more on a loaded machine; three of them late in a row would
    // be a true offline verdict. The interval leaves room for a machine
    // twenty times slower.
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.heartbeatInterval = 1000;
    VELKCloud::setLinkTimings(timings);
    startLinks({}, true, {{QStringLiteral("tcp_framing"), QString::fromLatin1(GetParam())}});
    waitForExchange();
    signInWithPassword();
    ASSERT_TRUE(waitForCount(udpLogins, 1));
    ASSERT_EVENTUALLY(countId(tcpMessages, 0x8082) >= 3, WaitMs);
    EXPECT_EQ(offline.count(), 0);
    EXPECT_EQ(countId(tcpMessages, 0x8010), 1);
    EXPECT_EQ(countId(tcpMessages, 0x8092), 1);
    EXPECT_EQ(states(), (QList<int>{VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                    VELKLinkClientTcp::Exchanged}));
}

TEST_F(LinkPeerTest, EveryFrameOfABurstIsDeliveredOnItsRead)
{
    // No read tick and no heartbeat to fall back on: only the socket's own
    // read notifications take frames out of the buffer.
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.tcpReadInterval = 600000;
    timings.heartbeatInterval = 600000;
    VELKCloud::setLinkTimings(timings);
    startLinks({}, true, {{QStringLiteral("tcp_framing"), QStringLiteral("coalesce")}});
    waitForExchange();
    signInWithPassword();
    constexpr int Pushes = 20;
    for (int i = 0; i < Pushes; ++i) {
        ASSERT_EQ(sim.push(0x8081, QByteArray::fromHex("00e0810000"), AliceAccount), 1);
    }
    ASSERT_EVENTUALLY_EQ(countId(tcpMessages, 0x8081), Pushes, WaitMs);
}

INSTANTIATE_TEST_SUITE_P(Segmentation, LinkFramingTest, ::testing::Values("split", "dribble", "coalesce"));

} // namespace

#include "VELKLinkClientPeerTest.moc"
