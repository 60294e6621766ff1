// The relay's lifecycle with a fake link in a pool thread: the guarded
// status machine, the transmission bits, and what links do to a relay -
// coming up late, failing, reporting errors, going down on their own, coming
// up after the relay was stopped - as a table of scenarios on a MAVLink
// relay, whose stream is the device's topic on the MAVLink device protocol.
#include "FakeLink.h"
#include "MavlinkRemoverConfiguration.h"
#include "RelayTestSupport.h"
#include "UdpLinkConfiguration.h"
#include "qt_wait.h"

#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using R = RemoverConfiguration;
// The same bytes serve as the terminal's CID and as the name of the broker topic, so publish() and
// topicSubscribers() act on exactly the stream the relay uses after setDeviceID(). The terminal
// behind it is added once and shared by the whole suite, so a test that changes it has to put it
// back or rely on SetUp() to do so.
const QByteArray Device = QByteArrayLiteral("T-RELAY-LIFECYCLE-01");
// An upper bound, not a delay: QSignalSpy::wait() returns as soon as its signal arrives, so a
// generous value costs time only when a test fails.
constexpr int WaitMs = 5000;

// A relay whose status changes do nothing but change: the guard alone.
class InertRelay : public RemoverConfiguration
{
public:
    using RemoverConfiguration::RemoverConfiguration;
    QString createSettingsURL() override { return {}; }
    QString editSettingsURL() override { return {}; }
    QString displaySettingsURL() override { return {}; }
    // Left empty so that setStatus() has no follow-up. A real relay may move on to another status
    // from inside the call, as StartRefusals shows with Opening ending in Closed, and the table
    // could then not be checked one step at a time.
    void onStatusChanged(Status) override {}

protected:
    void remoteLinkConnected(LinkInterface *) override {}
    void remoteLinkDisconnected(LinkInterface *) override {}
};

// Tries 5 start statuses against 7 targets, 35 pairs in all, each on a fresh relay. A refused
// change must leave the status as it was and emit nothing. Closing to Error reads allowed[2][4],
// which is true, so one signal is expected; Opening to Opening reads allowed[0][0], which is
// false, so none is.
TEST(RemoverStatus, TransitionsFollowTheTable)
{
    // allowed[from][to]
    const bool allowed[5][5] = {
        /* Opening */ {false, true, true, true, true},
        /* Opened  */ {false, false, true, false, true},
        /* Closing */ {false, false, false, true, true},
        /* Closed  */ {true, false, false, false, true},
        /* Error   */ {true, false, true, false, false},
    };
    // The loop variables are cast straight to Status and also index the table, so its rows and
    // columns must stay in the numeric order of the enum.
    for (int from = 0; from < 5; ++from) {
        // The targets -1 and 5 lie just outside the enum and must be ignored like any forbidden
        // change.
        for (int to = -1; to <= 5; ++to) {
            InertRelay relay;
            // Puts the relay into the start status without asking the guard, since some statuses
            // cannot be reached in one allowed step. The spy is created afterwards, so it counts
            // only the guarded call.
            relay.setStatusRaw(R::Status(from));
            QSignalSpy changed(&relay, &R::statusChanged);
            relay.setStatus(R::Status(to));
            // The range checks come first, and && stops there, so the table is not indexed with -1
            // or 5.
            const bool expect = to >= 0 && to < 5 && allowed[from][to];
            EXPECT_EQ(relay.status(), expect ? to : from) << "from " << from << " to " << to;
            EXPECT_EQ(changed.count(), expect ? 1 : 0) << "from " << from << " to " << to;
        }
    }
}

// transmiting() is true only while both the outbound and the inbound bit are set. Each bit is
// added and removed on its own, and transmitingChanged is expected only when the combined answer
// flips.
TEST(RemoverStatus, TransmissionBits)
{
    InertRelay relay;
    // Set before the spies exist, so the counts below start from a relay that already has its
    // outbound bit.
    relay.setTransmissionState(R::OutboundTransmissionState);
    QSignalSpy transmiting(&relay, &R::transmitingChanged);
    QSignalSpy state(&relay, &R::transmissionStateChanged);

    relay.addTransmissionState(R::InboundTransmissionState);
    EXPECT_TRUE(relay.transmiting());
    ASSERT_EQ(transmiting.count(), 1);
    EXPECT_TRUE(transmiting.at(0).at(0).toBool());
    ASSERT_EQ(state.count(), 1);
    EXPECT_EQ(state.at(0).at(0).value<R::TransmissionState>(), R::BidirectioTranmissionState);

    // Adding a bit that is already there changes nothing, so neither signal may fire again.
    relay.addTransmissionState(R::InboundTransmissionState);
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(transmiting.count(), 1);

    // Losing either bit ends transmiting(); the other bit has to survive the removal.
    relay.removeTransmissionState(R::OutboundTransmissionState);
    EXPECT_FALSE(relay.transmiting());
    EXPECT_EQ(relay.transmissionState(), R::InboundTransmissionState);
    EXPECT_EQ(transmiting.count(), 2);
    // Adding the outbound bit completes the pair again (third signal), and removing the inbound
    // one breaks it (fourth), which gives the count of 4 below.
    relay.addTransmissionState(R::OutboundTransmissionState);
    relay.removeTransmissionState(R::InboundTransmissionState);
    EXPECT_EQ(relay.transmissionState(), R::OutboundTransmissionState);
    EXPECT_EQ(transmiting.count(), 4);
}

// ---- scenarios ----------------------------------------------------------------------------

class Lifecycle : public ::testing::Test
{
public:
    // Runs once, before the first test. The device must be in the user's list by then, because
    // each SetUp() looks its terminal up by CID and stops if it is not found.
    static void SetUpTestSuite()
    {
        registerFakeLinkType();
        relaytest::addDevice(Device, true, QStringLiteral("Lifecycle drone"));
    }

    void SetUp() override
    {
        terminal = relaytest::closedCloudUser()->getVelkLinkTerminalByCID(Device);
        ASSERT_TRUE(terminal);
        // An earlier test, or an earlier row of StartRefusals, may have left the shared terminal
        // offline, and a relay refuses to open for an offline device.
        terminal->setOnlineStatus(true);
        relay = std::make_unique<CloudDeviceMavlinkRemoverConfiguration>();
        relay->setLinkConfiguration(new FakeLinkConfiguration);
        relay->setDeviceID(Device);
        // The spies are attached after the relay is configured, so history() and the counts hold
        // only what the test itself causes.
        statuses = std::make_unique<QSignalSpy>(relay.get(), &R::statusChanged);
        errors = std::make_unique<QSignalSpy>(relay.get(), &R::errorOccurred);
        opened = std::make_unique<QSignalSpy>(relay.get(), &R::resourceOpenSuccess);
        closed = std::make_unique<QSignalSpy>(relay.get(), &R::resourceCloseSuccess);
        // FakeLink's counters are static and keep growing from test to test, so tests compare them
        // with these starting values instead of with absolute numbers.
        linksBefore = FakeLink::s_deleted.load();
        connectedBefore = FakeLink::s_connectedEver.load();
    }

    void TearDown() override
    {
        // The spies outlive the relay here. Qt drops their connections when the sender is
        // destroyed, and the next SetUp() replaces them.
        relay.reset();
        // Every link is gone, in its own thread, and the topic is empty.
        ASSERT_EVENTUALLY(FakeLink::s_alive.load() == 0, WaitMs);
        // Read only after the count of living links has reached zero, when no deletion is still
        // pending that could change the answer.
        EXPECT_TRUE(FakeLink::s_deletedInThread.load());
        ASSERT_EVENTUALLY(topicSubscribers() == 0, WaitMs);
    }

    // The cast is unchecked, so this may be called only while the relay holds the
    // FakeLinkConfiguration from SetUp(), not after a test has swapped in other settings.
    FakeLinkConfiguration *fake() { return static_cast<FakeLinkConfiguration *>(relay->linkConfiguration()); }
    // Null while the relay has no link. The relay lets go of the pointer as soon as it starts
    // closing, so a test that needs the link for several steps keeps its own copy.
    FakeLink *link() { return static_cast<FakeLink *>(relay->remoteLink()); }
    // Asks the broker, not the relay, so it counts the subscribers of every relay on this device;
    // TwoRelaysOfOneDevice expects 2.
    int topicSubscribers()
    {
        return relaytest::subscribers(relaytest::mavlinkProtocol()->broker(), koq::broker::Topic(Device, 0));
    }
    // Statuses the relay went through, in order.
    QList<int> history() const
    {
        QList<int> out;
        for (const QList<QVariant> &args : *statuses) {
            out.append(args.at(0).toInt());
        }
        return out;
    }
    // Publishing is asynchronous, so callers wait for the link's written() list to grow. Chunks
    // sent before the relay has subscribed cannot be counted on to arrive, which is why tests wait
    // for topicSubscribers() first.
    void publish(const QByteArray &bytes)
    {
        relaytest::mavlinkProtocol()->broker()->publishAsync(
            koq::broker::Message(koq::broker::Topic(Device, 0), bytes, 0));
    }
    // Every queued event of the GUI thread, and of the link's thread, handled.
    static void settle(QObject *linkObject = nullptr)
    {
        // The link's thread goes first, because what it handles may queue signals to the GUI
        // thread, and processEvents() then delivers those too.
        if (linkObject) {
            relaytest::runIn(linkObject, [] {});
        }
        QCoreApplication::processEvents();
    }

    // Not owned by the fixture. It is looked up again in every SetUp(), because
    // DeviceChangesWhileOpened replaces the object in the user's list.
    VELKLinkTerminal *terminal = nullptr;
    std::unique_ptr<CloudDeviceMavlinkRemoverConfiguration> relay;
    std::unique_ptr<QSignalSpy> statuses, errors, opened, closed;
    int linksBefore = 0;
    int connectedBefore = 0;
};

TEST_F(Lifecycle, SwitchedOnAndOffCarriesTheStreamThenLetsTheLinkGo)
{
    relay->setStatus(R::OpeningStatus);
    ASSERT_TRUE(link());
    EXPECT_NE(link()->thread(), QThread::currentThread());
    EXPECT_EQ(link()->streamThread(), relaytest::mavlinkProtocol()->streamThread())
        << "the link learns where the device's packets are published, to serve its peers from there";
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    EXPECT_EQ(relay->transmissionState(), R::OutboundTransmissionState);
    EXPECT_EQ(opened->count(), 1);
    // Waited for separately, since the subscription may reach the broker after the relay already
    // shows Opened.
    ASSERT_EVENTUALLY(topicSubscribers() == 1, WaitMs);

    for (int i = 0; i < 50; ++i) {
        publish(QByteArray::number(i));
    }
    FakeLink *l = link();
    ASSERT_EVENTUALLY(l->written().size() == 50, WaitMs);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(l->written().at(i), QByteArray::number(i));
    }
    // A link may only be written to in its own thread, so every recorded write has to carry that
    // thread, although the chunks were published from the GUI thread.
    for (QThread *t : l->writeThreads()) {
        ASSERT_EQ(t, l->thread());
    }

    relay->setStatus(R::ClosingStatus);
    // The relay drops its pointer at once, while Closed comes only after the connected link has
    // gone down. That is why the status is waited for and the pointer is not.
    EXPECT_EQ(relay->remoteLink(), nullptr);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    EXPECT_EQ(closed->count(), 1);
    EXPECT_EQ(relay->transmissionState(), R::NoneTransmissionState);
    EXPECT_EQ(history(), (QList<int>{R::OpeningStatus, R::OpenedStatus, R::ClosingStatus, R::ClosedStatus}));
    ASSERT_EVENTUALLY(FakeLink::s_deleted.load() == linksBefore + 1, WaitMs);
    ASSERT_EVENTUALLY(topicSubscribers() == 0, WaitMs);

    // And again: a new link for the new run.
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    relay->setStatus(R::ClosingStatus);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    EXPECT_TRUE(errors->isEmpty());
}

// The decision: stopping a relay whose link is still coming up stops
// that link too, and a link that connects after its relay stopped never
// starts a stream.
TEST_F(Lifecycle, StopWhileTheLinkIsComingUpStopsItAndNoStreamStarts)
{
    for (bool stubborn : {false, true}) {
        SCOPED_TRACE(stubborn ? "link comes up all the same" : "link abandons its connect");
        // Both passes use the same relay, so the history of the first one is cleared before the
        // second is compared.
        statuses->clear();
        fake()->connectDelayMs = 150;
        fake()->stubborn = stubborn;
        // Taken anew for each pass; the fixture's starting values would also count the link of the
        // first pass.
        const int deletedBefore = FakeLink::s_deleted.load();
        const int connectedEver = FakeLink::s_connectedEver.load();

        relay->setStatus(R::OpeningStatus);
        // The link object exists as soon as Opening is set, long before it is connected, so there
        // is something to stop 150 ms ahead of its connect.
        QPointer<FakeLink> l = link();
        ASSERT_TRUE(l);
        relay->setStatus(R::ClosingStatus);
        // Closed at once: there is no connected link to wait for.
        EXPECT_EQ(relay->status(), R::ClosedStatus);
        EXPECT_EQ(relay->remoteLink(), nullptr);
        EXPECT_EQ(history(), (QList<int>{R::OpeningStatus, R::ClosingStatus, R::ClosedStatus}));

        // The link is asked to go down and deleted; a stubborn one came up
        // first, and nothing listened.
        ASSERT_EVENTUALLY(FakeLink::s_deleted.load() == deletedBefore + 1, WaitMs);
        if (stubborn) {
            ASSERT_EVENTUALLY(FakeLink::s_connectedEver.load() == connectedEver + 1, WaitMs);
        }
        QTest::qWait(200); // past the connect delay: a late connected() would have arrived
        settle();
        EXPECT_EQ(relay->status(), R::ClosedStatus);
        // This spy is not cleared between the passes, so zero here covers both of them.
        EXPECT_EQ(opened->count(), 0);
        EXPECT_EQ(topicSubscribers(), 0);
        EXPECT_EQ(relay->transmissionState(), R::NoneTransmissionState);
    }
    // The relay still opens afterwards.
    fake()->connectDelayMs = 20;
    fake()->stubborn = false;
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
}

TEST_F(Lifecycle, ConnectDelayKeepsTheRelayOpeningUntilTheLinkIsUp)
{
    // Long enough that a loaded machine still sees the relay Opening first.
    fake()->connectDelayMs = 500;
    relay->setStatus(R::OpeningStatus);
    // With both threads flushed, a connected() that had already been sent would have been handled,
    // so Opening below means the link really is still coming up.
    settle(link());
    EXPECT_EQ(relay->status(), R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    EXPECT_EQ(history(), (QList<int>{R::OpeningStatus, R::OpenedStatus}));
}

// A link that fails to come up reports an error; the relay shows it and
// stays Opening until switched off, which lets the dead link go.
TEST_F(Lifecycle, ConnectFailureIsReportedAndSwitchingOffCleansUp)
{
    fake()->failConnect = true;
    relay->setStatus(R::OpeningStatus);
    // wait() notices only signals emitted after it is called, so the count is checked first in
    // case the error has already arrived.
    ASSERT_TRUE(errors->count() == 1 || errors->wait(WaitMs));
    EXPECT_EQ(errors->at(0).at(0).toString(), QStringLiteral("refused"));
    EXPECT_EQ(relay->status(), R::OpeningStatus);
    relay->setStatus(R::ClosingStatus);
    // Closed within the call, as in the stop during connect: a link that never connected leaves
    // nothing to wait for.
    EXPECT_EQ(relay->status(), R::ClosedStatus);
    ASSERT_EVENTUALLY(FakeLink::s_deleted.load() == linksBefore + 1, WaitMs);
    EXPECT_EQ(opened->count(), 0);
}

// A link that goes down on its own (its peer gone), in its pool thread.
TEST_F(Lifecycle, SpontaneousDisconnectClosesTheRelay)
{
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    // Without this wait, the later check for zero subscribers could pass simply because the stream
    // had not started yet.
    ASSERT_EVENTUALLY(topicSubscribers() == 1, WaitMs);
    link()->goDownOnItsOwn();
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    EXPECT_EQ(closed->count(), 1);
    EXPECT_EQ(relay->transmissionState(), R::NoneTransmissionState);
    EXPECT_EQ(relay->remoteLink(), nullptr);
    ASSERT_EVENTUALLY(FakeLink::s_deleted.load() == linksBefore + 1, WaitMs);
    ASSERT_EVENTUALLY(topicSubscribers() == 0, WaitMs);
    // Opened -> Closed without Closing: the link's going decides.
    EXPECT_EQ(history(), (QList<int>{R::OpeningStatus, R::OpenedStatus, R::ClosedStatus}));
}

// A link that goes down before its connected() has been handled: the
// stream is never asked for, the relay closes.
TEST_F(Lifecycle, LinkDownBeforeItsConnectedIsHandled)
{
    relay->setStatus(R::OpeningStatus);
    FakeLink *l = link();
    // Both calls run in a single function in the link's thread, with no return to its event loop
    // in between, so the link is down again right after it came up.
    relaytest::runIn(l, [l] {
        l->_connect();
        l->_disconnect();
    });
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    // Gives a connected() that is still queued its chance to be handled before the checks that no
    // stream was started.
    settle();
    EXPECT_EQ(opened->count(), 0);
    EXPECT_EQ(topicSubscribers(), 0);
}

TEST_F(Lifecycle, LinkErrorsAndTransmissionReachTheRelay)
{
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    link()->reportError(QStringLiteral("peer unreachable"));
    ASSERT_TRUE(errors->wait(WaitMs));
    EXPECT_EQ(errors->at(0).at(0).toString(), QStringLiteral("peer unreachable"));
    // An error from the link is passed on as a signal only; it does not move the relay to its
    // Error status or close it.
    EXPECT_EQ(relay->status(), R::OpenedStatus);

    // The outbound bit follows what the link reports, not the relay's status, which stays Opened.
    link()->reportTransmission(false);
    ASSERT_EVENTUALLY(relay->transmissionState() == R::NoneTransmissionState, WaitMs);
    link()->reportTransmission(true);
    ASSERT_EVENTUALLY(relay->transmissionState() == R::OutboundTransmissionState, WaitMs);
}

TEST_F(Lifecycle, StartRefusals)
{
    struct Row
    {
        const char *name;
        // Receives the fixture as an argument because it runs after the row's own SetUp(), on the
        // relay made for that row.
        std::function<void(Lifecycle &)> arrange;
        QString error;
    } rows[] = {
        {"offline device", [](Lifecycle &t) { t.terminal->setOnlineStatus(false); },
         QStringLiteral("设备不在线，请检查设备再试!")},
        {"settings that cannot work", [](Lifecycle &t) { t.fake()->endpoint = QStringLiteral("bad"); },
         QStringLiteral("bad endpoint")},
        {"no link settings", [](Lifecycle &t) { t.relay->setSharedLinkConfiguration({}); },
         QStringLiteral("远程配置参数不存在.")},
        {"no link class for the type",
         [](Lifecycle &t) {
             // The address is a valid one, so the settings pass and the only thing left to fail is
             // the creation of the link.
             auto *udp = new UdpLinkConfiguration;
             udp->setRemoteHost(QStringLiteral("127.0.0.1"));
             t.relay->setLinkConfiguration(udp);
             // Registering empty factories leaves the UDP type without a way to make a link. This
             // changes a program-wide registry, hence the copy taken before the loop and put back
             // after it.
             LinkTypes::registerType(LinkConfiguration::TypeUDP, {});
         },
         QStringLiteral("无法创建远程无法连接")},
    };
    const LinkTypeFactories udp = LinkTypes::factories(LinkConfiguration::TypeUDP);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The test framework has already called SetUp() once, and the first pass replaces that
        // relay. A fresh relay and fresh spies per row are what make an error count of exactly 1
        // meaningful.
        SetUp();
        row.arrange(*this);
        relay->setStatus(R::OpeningStatus);
        // A refusal is decided inside setStatus(), so the relay is already Closed when the call
        // returns, going straight from Opening to Closed as the table allows.
        EXPECT_EQ(relay->status(), R::ClosedStatus);
        ASSERT_EQ(errors->count(), 1);
        EXPECT_EQ(errors->at(0).at(0).toString(), row.error);
        EXPECT_EQ(relay->remoteLink(), nullptr);
        // Checks that the refused start left no link or subscriber behind. The framework's own
        // TearDown() follows the last row and finds the relay already reset, which is harmless.
        TearDown();
    }
    LinkTypes::registerType(LinkConfiguration::TypeUDP, udp);
}

// The device going offline leaves an open relay open; the device leaving the
// list, or the model giving a new object for it, closes it.
TEST_F(Lifecycle, DeviceChangesWhileOpened)
{
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    terminal->setOnlineStatus(false);
    EXPECT_FALSE(relay->online());
    EXPECT_EQ(relay->status(), R::OpenedStatus);
    terminal->setRemark(QStringLiteral("Renamed"));
    EXPECT_EQ(relay->name(), QStringLiteral("Renamed"));
    terminal->setOnlineStatus(true);

    VELKLinkUser *user = relaytest::closedCloudUser();
    // Removal takes effect within the call: the relay unbinds and starts closing, then needs the
    // event loop to reach Closed once its link is down. The fixture's terminal pointer must not be
    // used from here on.
    user->removeTerminal(Device);
    EXPECT_EQ(relay->status(), R::ClosingStatus);
    EXPECT_FALSE(relay->online());
    EXPECT_EQ(relay->terminal(), nullptr);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);

    // The device comes back as a new object: bound again.
    relaytest::addDevice(Device, true, QStringLiteral("Back"));
    EXPECT_TRUE(relay->online());
    EXPECT_EQ(relay->name(), QStringLiteral("Back"));
    // Compares with the object now in the list, which shows that the relay found the new terminal
    // by CID and did not keep the old one.
    ASSERT_EQ(relay->terminal(), user->getVelkLinkTerminalByCID(Device));
}

// A device nobody has named yet gives the relay its CID for a name, as
// long as its remark is empty or blank.
TEST_F(Lifecycle, ADeviceWithoutARemarkNamesTheRelayByItsCid)
{
    for (const QString &remark : {QString(), QStringLiteral("  ")}) {
        terminal->setRemark(remark);
        EXPECT_EQ(relay->name(), QString::fromLatin1(Device)) << "remark \"" << remark.toStdString() << '"';
    }
    terminal->setRemark(QStringLiteral("Lifecycle drone"));
    EXPECT_EQ(relay->name(), QStringLiteral("Lifecycle drone"));
    // A relay made for the device while it has no remark.
    terminal->setRemark(QString());
    // Covers the name taken at binding time, whereas the loop above covers a change of remark on a
    // relay already bound.
    CloudDeviceMavlinkRemoverConfiguration other;
    other.setDeviceID(Device);
    EXPECT_EQ(other.name(), QString::fromLatin1(Device));
    // The terminal outlives this test, so its remark is restored for the tests that follow.
    terminal->setRemark(QStringLiteral("Lifecycle drone"));
}

TEST_F(Lifecycle, ChannelStatesOfTheDeviceSetTheInboundBit)
{
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    DeviceMavlinkProtocol *protocol = DeviceMavlinkProtocol::instance();
    // Emits the protocol's signal directly, so channel states can be played without any device
    // traffic. The relay answers within the emit, and most checks below therefore need no wait.
    const auto announce = [protocol](const QByteArray &cid, DeviceMavlinkProtocol::MavlinkChannelState s) {
        emit protocol->messageChannelStateChanged(DeviceMavlinkProtocol::MavlinkChannel{cid}, s);
    };
    announce(Device, DeviceMavlinkProtocol::ChannelTransmiting);
    EXPECT_TRUE(relay->transmiting());
    // A timeout clears only the inbound bit. The link is still up, so the outbound bit and the
    // Opened status stay.
    announce(Device, DeviceMavlinkProtocol::ChannelTimeout);
    EXPECT_EQ(relay->transmissionState(), R::OutboundTransmissionState);
    EXPECT_EQ(relay->status(), R::OpenedStatus);
    announce(Device, DeviceMavlinkProtocol::ChannelTransmiting);
    EXPECT_TRUE(relay->transmiting());
    // The signal is shared by all devices, so the relay has to compare the CID; without that,
    // another device's closed channel would close this relay.
    announce(QByteArrayLiteral("T-SOME-OTHER-DEVICE1"), DeviceMavlinkProtocol::ChannelClosed);
    EXPECT_EQ(relay->status(), R::OpenedStatus);
    announce(Device, DeviceMavlinkProtocol::ChannelClosed);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
}

TEST_F(Lifecycle, WhatStationsSendGoesToTheDevice)
{
    // Watches the signal that carries messages towards devices, created before the link receives
    // anything so that the first message cannot be missed.
    QSignalSpy toDevice(DeviceMavlinkProtocol::instance(), &DeviceMavlinkProtocol::_writeMessage);
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    link()->receive(QByteArray::fromHex("fe09000102"));
    ASSERT_TRUE(toDevice.count() == 1 || toDevice.wait(WaitMs));
    const auto m = toDevice.at(0).at(0).value<DeviceMavlinkProtocol::MavlinkMessage>();
    EXPECT_EQ(m.deviceID, Device);
    EXPECT_EQ(m.data, QByteArray::fromHex("fe09000102"));
}

TEST_F(Lifecycle, DestroyedWhileOpenedTakesItsLinkAndStreamDown)
{
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    // Makes sure the destruction in TearDown() meets a running stream and not one that is still
    // starting.
    ASSERT_EVENTUALLY(topicSubscribers() == 1, WaitMs);
    // TearDown checks the link and the topic.
}

TEST_F(Lifecycle, DestroyedWhileTheLinkComesUp)
{
    fake()->connectDelayMs = 100;
    // The test ends here on purpose, well within the 100 ms connect delay, so TearDown() destroys
    // the relay while its link is still connecting and then checks that the link goes away.
    relay->setStatus(R::OpeningStatus);
}

// Two relays of one device: a subscriber each on one topic, both get every
// chunk, and the topic lives until both have left.
TEST_F(Lifecycle, TwoRelaysOfOneDevice)
{
    auto second = std::make_unique<CloudDeviceMavlinkRemoverConfiguration>();
    second->setLinkConfiguration(new FakeLinkConfiguration);
    second->setDeviceID(Device);
    relay->setStatus(R::OpeningStatus);
    second->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus && second->status() == R::OpenedStatus, WaitMs);
    // Both must be subscribed before anything is published, or one link could miss the first
    // chunk.
    ASSERT_EVENTUALLY(topicSubscribers() == 2, WaitMs);
    publish("a");
    publish("b");
    auto *a = static_cast<FakeLink *>(relay->remoteLink());
    auto *b = static_cast<FakeLink *>(second->remoteLink());
    ASSERT_EVENTUALLY(a->written().size() == 2 && b->written().size() == 2, WaitMs);
    EXPECT_EQ(b->written(), (QList<QByteArray>{"a", "b"}));

    second->setStatus(R::ClosingStatus);
    ASSERT_EVENTUALLY(second->status() == R::ClosedStatus, WaitMs);
    // Only the second relay's subscription may go; the chunk published next has to reach the first
    // relay as its third.
    ASSERT_EVENTUALLY(topicSubscribers() == 1, WaitMs);
    publish("c");
    ASSERT_EVENTUALLY(a->written().size() == 3, WaitMs);
}

TEST_F(Lifecycle, CopyStartsClosedWithItsOwnSettingsAndNoLink)
{
    relay->setDescription(QStringLiteral("mine"));
    fake()->endpoint = QStringLiteral("here");
    relay->setStatus(R::OpeningStatus);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    // Sets both bits on the source, so that an empty transmission state in the copy shows the
    // state was not copied.
    relay->addTransmissionState(R::InboundTransmissionState);

    CloudDeviceMavlinkRemoverConfiguration copy(relay.get());
    EXPECT_EQ(copy.status(), R::ClosedStatus);
    EXPECT_EQ(copy.transmissionState(), R::NoneTransmissionState);
    EXPECT_EQ(copy.deviceID(), Device);
    EXPECT_EQ(copy.description(), QStringLiteral("mine"));
    EXPECT_EQ(copy.linkType(), LinkConfiguration::TypeRTMP);
    EXPECT_NE(copy.linkConfiguration(), relay->linkConfiguration());
    EXPECT_EQ(copy.remoteLink(), nullptr);
    // equal() compares the settings, not the run: one relay is Opened with a link, the other
    // Closed without one.
    EXPECT_TRUE(copy.equal(relay.get()));
    // Bound to the device on its own.
    EXPECT_TRUE(copy.online());
    // Editing the copy's endpoint must not reach the original. If the two shared one settings
    // object, they would still compare equal below.
    static_cast<FakeLinkConfiguration *>(copy.linkConfiguration())->endpoint = QStringLiteral("there");
    EXPECT_FALSE(copy.equal(relay.get()));
}

TEST(MavlinkRelay, EmptyDeviceStaysOfflineAndCannotOpen)
{
    relaytest::closedCloudUser();
    CloudDeviceMavlinkRemoverConfiguration relay;
    // No device ID is set, and the UDP settings are given no host either; the single error
    // reported is the one about the device.
    relay.setLinkConfiguration(new UdpLinkConfiguration);
    QSignalSpy errors(&relay, &R::errorOccurred);
    EXPECT_FALSE(relay.online());
    relay.setStatus(R::OpeningStatus);
    EXPECT_EQ(relay.status(), R::ClosedStatus);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("设备不在线，请检查设备再试!"));
}

TEST(MavlinkRelay, SettingsUrlsByLinkType)
{
    relaytest::closedCloudUser();
    CloudDeviceMavlinkRemoverConfiguration relay;
    relay.setLinkType(LinkConfiguration::TypeUDP);
    EXPECT_EQ(relay.createSettingsURL(), QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormUDP.qml"));
    EXPECT_EQ(relay.displaySettingsURL(),
              QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleUdpDataCard.qml"));
    relay.setLinkType(LinkConfiguration::TypeTCP);
    EXPECT_EQ(relay.editSettingsURL(), QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormTCP.qml"));
    EXPECT_EQ(relay.displaySettingsURL(),
              QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleTcpDataCard.qml"));
    // A link type without pages of its own yields empty strings, not the page of the type set
    // before.
    relay.setLinkType(LinkConfiguration::TypeRTSP);
    EXPECT_EQ(relay.createSettingsURL(), QString());
    EXPECT_EQ(relay.displaySettingsURL(), QString());
}

} // namespace
