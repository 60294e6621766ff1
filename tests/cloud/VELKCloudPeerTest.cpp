// The facade end to end against the cloud simulator: the program's view of
// the links (stored TCP state, link-state verdicts, frames in and out through
// the facade, UDP sign-in), a sign-out that ends the UDP session and a
// shutdown that nothing restarts.
#include "qt_wait.h"
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkSessionMessages.h"
#include "qt_printers.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 10000;

bool waitForCount(QSignalSpy &spy, int count)
{
    return kestrow_test::waitFor([&] { return spy.count() >= count; }, WaitMs);
}

int countId(const QSignalSpy &spy, quint16 id)
{
    int n = 0;
    for (const QList<QVariant> &args : spy) {
        const VELKLinkMessageBase frame(args.at(0).toByteArray());
        n += frame.isValid() && frame.messageId == id;
    }
    return n;
}

TEST(VELKCloudPeerTest, FacadeReportsTheLinksAndShutsThemDown)
{
    CloudSimulator sim;
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = sim.tcpPort();
    config.udpHost = QStringLiteral("127.0.0.1");
    config.udpPort = sim.udpPort();
    VELKCloud::setGlobalConfig(config);
    VELKCloud::LinkTimings timings;
    timings.heartbeatInterval = 300;
    timings.tcpRetryStep = 100;
    timings.udpKeyExchangeMinimum = 400;
    VELKCloud::setLinkTimings(timings);

    VELKCloud *cloud = VELKCloud::instance();
    QSignalSpy stateSpy(cloud, &VELKCloud::tcpConnectivityStateChanged);
    QSignalSpy linkState(cloud, &VELKCloud::tcpLinkStateChanged);
    QSignalSpy tcpIn(cloud, &VELKCloud::tcpMessageReceived);
    QSignalSpy udpIn(cloud, &VELKCloud::udpMessageReceived);
    QSignalSpy udpLogin(cloud, &VELKCloud::udpLoginSuccessfully);

    // The clients' signals reach the facade queued, in this thread: spies
    // attached right after instance() miss none of them.
    ASSERT_TRUE(waitForCount(linkState, 1));
    EXPECT_TRUE(linkState.at(0).at(0).toBool());
    ASSERT_EVENTUALLY_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::Exchanged), WaitMs);
    QList<int> seen;
    for (const QList<QVariant> &args : stateSpy) {
        seen.append(args.at(0).toInt());
    }
    EXPECT_EQ(seen, (QList<int>{VELKLinkClientTcp::Connecting, VELKLinkClientTcp::Ready,
                                VELKLinkClientTcp::Exchanged}));

    VELKLinkTcpMessage0x0092 signIn;
    signIn.loginType = 1;
    signIn.account = QStringLiteral("alice@example.com");
    signIn.password = QStringLiteral("alice-pass");
    cloud->sendTcpMsg(signIn.toBigEndianArray());
    ASSERT_EVENTUALLY(countId(tcpIn, 0x8092) == 1, WaitMs);
    ASSERT_TRUE(waitForCount(udpLogin, 1)) << "no UDP sign-in through the facade";
    EXPECT_GE(countId(udpIn, 0x8010), 1);
    EXPECT_GE(countId(udpIn, 0x8092), 1);

    // A frame of the program over UDP: the server answers it.
    const int udpReplies = countId(udpIn, 0x8082);
    VELKLinkUdpMessage0x0082 heartbeat;
    cloud->sendUdpMsg(heartbeat.toBigEndianArray());
    ASSERT_EVENTUALLY(countId(udpIn, 0x8082) > udpReplies, WaitMs);

    // Unanswered TCP heartbeats: the facade reports the offline verdict once.
    ASSERT_TRUE(sim.setFaults({{QStringLiteral("heartbeat_tcp"), false}}));
    ASSERT_TRUE(waitForCount(linkState, 3)) << "expected the verdict and the next exchange";
    EXPECT_FALSE(linkState.at(1).at(0).toBool());
    ASSERT_TRUE(sim.resetFaults());

    // After the reconnection the TCP link signs in again by itself, and the
    // UDP link with it; a sign-out then ends the UDP session as well.
    ASSERT_TRUE(waitForCount(udpLogin, 2)) << "no UDP sign-in after the reconnection";
    VELKLinkClientUdp *udp = cloud->udpClientInstance();
    EXPECT_EQ(udp->linkState(), VELKLinkClientUdp::SignedIn);
    VELKLinkTcpMessage0x0095 signOut;
    cloud->sendTcpMsg(signOut.toBigEndianArray());
    ASSERT_EVENTUALLY(udp->linkState() == VELKLinkClientUdp::Idle, WaitMs);

    // Shutdown ends both links; frames given afterwards reach nobody.
    cloud->shutdown();
    ASSERT_EVENTUALLY_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::Shutdown), WaitMs);
    ASSERT_EVENTUALLY(udp->linkState() == VELKLinkClientUdp::Shutdown, WaitMs);
    const int framesBefore = sim.receivedFrames().size();
    VELKLinkTcpMessage0x009B renewal;
    cloud->sendTcpMsg(renewal.toBigEndianArray());
    cloud->sendUdpMsg(heartbeat.toBigEndianArray());
    // The simulator sees the TCP session end; nothing connects again.
    ASSERT_EVENTUALLY(sim.status().value(QStringLiteral("sessions")).toArray().isEmpty(), WaitMs);
    EXPECT_EQ(sim.receivedFrames().size(), framesBefore);
    EXPECT_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::Shutdown));
}

} // namespace
