// The user model and its account and terminals managers, fed with reply
// frames through the facade; the frames they send are read off the facade.
#include "cloud_frames.h"
#include "VELKCloud.h"
#include "VELKLinkAccountMessages.h"
#include "VELKLinkCamera.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using cloudtest::hex;
using cloudtest::frame;

// Eight bytes that open most reply bodies here. Request bodies have a field of the same size in
// front, which is why the tests below start reading them at offset 8.
const QByteArray Ts = hex("0000017f00000001");
// Exactly 20 characters. CIDs go into the frames with no length in front, so a shorter or longer
// one would shift each field behind it.
const QByteArray CidA = QByteArray("T-DEMO-ALICE-0000001");
const QByteArray CidB = QByteArray("T-DEMO-ALICE-0000002");

QByteArray u16(quint16 v)
{
    QByteArray out;
    VELKLinkBytes::appendU16(out, v);
    return out;
}

// One type byte, one length byte, then the value. The length is a single byte, so a value must
// stay within 255 bytes or the length wraps.
QByteArray item(quint8 type, const QByteArray &value)
{
    return QByteArray(1, char(type)) + QByteArray(1, char(value.size())) + value;
}

// Builds a terminal list reply. Each record is a 20-byte CID, one length byte and the remark, and
// the number in front of the list counts bytes, not records: one terminal called One gives 20 + 1
// + 3 = 24.
QByteArray page(const QList<QPair<QByteArray, QByteArray>> &records)
{
    QByteArray list;
    for (const auto &r : records) {
        list += r.first + QByteArray(1, char(r.second.size())) + r.second;
    }
    return frame(0x80B8, Ts + hex("01 0000") + u16(quint16(list.size())) + list);
}

// Builds a detail reply. The tests read item 2 back as the brand, item 4 as the remark and item 5
// as the number of channels. With these texts the items take 9 + 6 + 7 + 3 = 25 bytes.
QByteArray detail(const QByteArray &cid, quint8 channels)
{
    const QByteArray options =
        item(2, "Kestrow") + item(3, "KX-4") + item(4, "Drone") + item(5, QByteArray(1, char(channels)));
    return frame(0x80B9, Ts + cid + u16(quint16(options.size())) + options);
}

// The cloud object and the models behind it are shared by all tests of the process, so each test
// has to start by wiping what the one before left in them. The spy belongs to the fixture and is
// made anew for each test.
class ModelManagers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cloud = VELKCloud::instance();
        user = cloud->velkLinkUserInstance();
        terminals = user->velkLinkDevicesManagerInstance();
        account = user->velkLinkUserManagerInstance();
        // Going offline empties the account, and the flush then destroys the objects that were
        // only marked for deletion. Going online again is needed because replies are ignored while
        // signed out.
        user->setUserStatus(VELKLinkUser::UserStatusOffLine);
        flushDeletes();
        user->setUserStatus(VELKLinkUser::UserStatusOnLine);
        // Created after the switch to online, so the user queries sent by that switch are not in
        // the record and a test sees just the frames it causes itself.
        sent = std::make_unique<QSignalSpy>(cloud, &VELKCloud::sendTcpMessage);
    }

    // Plays the part of the network: the signal hands the frame to the managers, and the tests
    // check the models right after the call without running an event loop.
    void receive(const QByteArray &f) { emit cloud->tcpMessageReceived(f); }

    // Objects released with deleteLater() live until their DeferredDelete event is delivered. No
    // event loop runs between the steps of a test, so the events are delivered here by hand.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Ids of the frames sent since the last call.
    QList<quint16> sentIds()
    {
        QList<quint16> ids;
        for (const QList<QVariant> &args : *sent) {
            ids.append(VELKLinkMessageBase(args.at(0).toByteArray()).messageId);
        }
        // Reading empties the record. A test that also needs the bodies must call sentBodies()
        // first, and a bare call to sentIds() serves to drop the frames sent so far.
        sent->clear();
        return ids;
    }

    // Returns the bodies of the recorded frames with this id, oldest first. Unlike sentIds() it
    // leaves the record alone, so a second call finds the same frames again.
    QList<QByteArray> sentBodies(quint16 id)
    {
        QList<QByteArray> bodies;
        // Plain frames leave with length word 0: cut the body out by hand.
        for (const QList<QVariant> &args : *sent) {
            const QByteArray plain = args.at(0).toByteArray();
            if (VELKLinkMessageBase(plain).messageId == id) {
                // A 12-byte head and a 4-byte tail surround the body, hence 16 bytes less than the
                // frame. A body of 11 bytes comes from a frame of 27.
                bodies.append(plain.mid(12, plain.size() - 16));
            }
        }
        return bodies;
    }

    VELKCloud *cloud = nullptr;
    VELKLinkUser *user = nullptr;
    VELKLinkTerminalsManager *terminals = nullptr;
    VELKLinkUserManager *account = nullptr;
    std::unique_ptr<QSignalSpy> sent;
};

// Setting the same status again emits no change signal but still sends both queries, so two calls
// give one signal and two frames of each id.
TEST_F(ModelManagers, OnlineStatusQueriesEveryTime)
{
    user->setUserStatus(VELKLinkUser::UserStatusOffLine);
    sentIds();
    QSignalSpy status(user, &VELKLinkUser::userStatusChanged);
    user->setUserStatus(VELKLinkUser::UserStatusOnLine);
    user->setUserStatus(VELKLinkUser::UserStatusOnLine);
    EXPECT_EQ(status.count(), 1);
    const QList<quint16> ids = sentIds();
    EXPECT_EQ(ids.count(0x00B0), 2);
    EXPECT_EQ(ids.count(0x00B1), 2);
}

TEST_F(ModelManagers, PagesFollowTheCount)
{
    const struct
    {
        quint16 count;
        // Offsets run from 0 in steps of 10 up to and including the count. 25 gives 0, 10, 20; an
        // exact 20 also asks for offset 20, a page that starts at the end of the list; 0 asks for
        // nothing.
        QList<quint16> offsets;
    } cases[] = {{0, {}}, {5, {0}}, {20, {0, 10, 20}}, {25, {0, 10, 20}}};
    for (const auto &c : cases) {
        sent->clear();
        receive(frame(0x80B1, Ts + hex("01") + u16(c.count)));
        QList<quint16> offsets;
        for (const QByteArray &body : sentBodies(0x00B8)) {
            // Eight leading bytes, one byte that is 1, and the two-byte offset at position 9 make
            // 11.
            ASSERT_EQ(body.size(), 11);
            EXPECT_EQ(quint8(body.at(8)), 1);
            offsets.append(VELKLinkBytes::readU16(body, 9));
        }
        EXPECT_EQ(offsets, c.offsets) << c.count;
    }
    // The count alone does not start the refresh; it takes a page that lists terminals, as the
    // next test shows.
    EXPECT_FALSE(terminals->isRefreshActive());
}

// Each listed terminal's detail and online state are asked for at once: a
// terminal object starts offline, and the refresh comes seconds later.
TEST_F(ModelManagers, PageCreatesTerminalsOnceAsksTheirStateAndStartsTheRefresh)
{
    QSignalSpy devices(user, &VELKLinkUser::devicesChanged);
    QSignalSpy observable(user, &VELKLinkUser::observableDeviceChanged);
    receive(page({{CidA, "One"}, {CidB, "Two"}}));
    ASSERT_EQ(user->devices().size(), 2);
    // One signal for each terminal added, not one for the page.
    EXPECT_EQ(devices.count(), 2);
    ASSERT_EQ(observable.count(), 2);
    EXPECT_EQ(observable.at(0).at(0).toByteArray(), CidA);
    EXPECT_FALSE(observable.at(0).at(1).toBool());
    // The queries go out terminal by terminal, detail before online state, and not grouped by
    // kind.
    EXPECT_EQ(sentIds(), QList<quint16>({0x00B9, 0x00B7, 0x00B9, 0x00B7}));
    EXPECT_TRUE(terminals->isRefreshActive());

    // A CID that is already known keeps its object: the remark is replaced in place, the list does
    // not grow and devicesChanged stays at 2.
    receive(page({{CidA, "Renamed"}}));
    EXPECT_EQ(user->devices().size(), 2);
    EXPECT_EQ(devices.count(), 2);
    EXPECT_EQ(user->getVelkLinkTerminalByCID(CidA)->remark(), QStringLiteral("Renamed"));
}

// The detail reply decides the follow-ups: one camera query per channel, then the SD card and the
// IMEI. Zero channels leave just the last two, two channels put 0x00BB in front twice.
TEST_F(ModelManagers, DetailQueriesCamerasSdCardAndImei)
{
    receive(page({{CidA, "One"}}));
    sentIds();
    receive(detail(CidA, 0));
    EXPECT_EQ(sentIds(), QList<quint16>({0x00B6, 0x00BC}));
    receive(detail(CidA, 2));
    EXPECT_EQ(sentIds(), QList<quint16>({0x00BB, 0x00BB, 0x00B6, 0x00BC}));
    VELKLinkTerminal *t = user->getVelkLinkTerminalByCID(CidA);
    EXPECT_EQ(t->brand(), QStringLiteral("Kestrow"));
    // The remark in the detail replaces the one the list page brought.
    EXPECT_EQ(t->remark(), QStringLiteral("Drone"));
    EXPECT_EQ(t->numOfChannel(), 2);
}

TEST_F(ModelManagers, CameraRepliesAndTheirFollowUps)
{
    receive(page({{CidA, "One"}}));
    sentIds();
    // After the CID come channel 1, the state 81, two video qualities 81 and 83, and one further
    // quality 83. Each list has its own count in front, so the second list can only be found by
    // walking the first.
    receive(frame(0x80BB, Ts + CidA + hex("01 81 02 8183 01 83")));
    VELKLinkCamera *camera = user->getVelkLinkTerminalByCID(CidA)->cameraByChannel(1);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->supportedVideoQuality(), QList<int>({0x81, 0x83}));
    // A new camera gets its current settings asked once.
    EXPECT_EQ(sentIds(), QList<quint16>({0x00B4, 0x00B3}));
    // The same channel again with state 3 and two empty lists. The camera exists by now, so it is
    // updated and its settings are not asked a second time.
    receive(frame(0x80BB, Ts + CidA + hex("01 03 00 00")));
    EXPECT_TRUE(sentIds().isEmpty());
    EXPECT_EQ(camera->state(), 3);

    // With 81 after the channel the next byte is taken as the quality. With 01 there, as in the
    // second frame, the quality becomes 1 and the 83 that follows is not used.
    receive(frame(0x80B3, Ts + CidA + hex("01 81 83")));
    EXPECT_EQ(camera->videoQuality(), 0x83);
    receive(frame(0x80B3, Ts + CidA + hex("01 01 83")));
    EXPECT_EQ(camera->videoQuality(), 1);
    // Same rule for recording: 81 lets format 1 and quality 84 through, while 02 in its place sets
    // quality 1 and format 0 whatever the later bytes say.
    receive(frame(0x80B4, Ts + CidA + hex("01 81 01 84 0000000000000000")));
    EXPECT_EQ(camera->recordingQuality(), 0x84);
    EXPECT_EQ(camera->recordingFormat(), 1);
    receive(frame(0x80B4, Ts + CidA + hex("01 02 01 84 0000000000000000")));
    EXPECT_EQ(camera->recordingQuality(), 1);
    EXPECT_EQ(camera->recordingFormat(), 0);
    // Unknown channel or terminal: nothing happens.
    receive(frame(0x80B3, Ts + CidB + hex("01 81 83")));
    receive(frame(0x80B3, Ts + CidA + hex("07 81 83")));
}

TEST_F(ModelManagers, ImeiSdCardAndOnlineState)
{
    receive(page({{CidA, "One"}, {CidB, "Two"}}));
    VELKLinkTerminal *a = user->getVelkLinkTerminalByCID(CidA);
    // The list is 9 bytes long: one byte 01 and an eight-byte number, most significant byte first.
    // 0x00030e2a5a81c001 is 860000000000001.
    receive(frame(0x80BC, Ts + CidA + hex("0009 01 00030e2a5a81c001")));
    EXPECT_EQ(a->imei(), 860000000000001ull);
    QSignalSpy imei(a, &VELKLinkTerminal::imeiChanged);
    receive(frame(0x80BC, Ts + CidA + hex("0000")));
    EXPECT_EQ(imei.count(), 0) << "an empty IMEI list is ignored";
    EXPECT_EQ(a->imei(), 860000000000001ull);

    // Capacity, then remaining space, as eight-byte counts of bytes. 0x800000000 is 32 times 2^30
    // and 0x60000000 is 1.5 times 2^30, so GB here means 2^30 bytes.
    receive(frame(0x80B6, Ts + CidA + hex("0000000800000000 0000000060000000")));
    EXPECT_EQ(a->sdCardCapacityStr(), QStringLiteral("32 GB"));
    EXPECT_EQ(a->sdCardRemainingStr(), QStringLiteral("1.5 GB"));

    // Online terminals gather at the front, offline ones go to the back.
    receive(frame(0x80B7, Ts + CidB + hex("81")));
    EXPECT_TRUE(user->getVelkLinkTerminalByCID(CidB)->onlineStatus());
    EXPECT_EQ(user->devices().at(0).value<VELKLinkTerminal *>()->cid(), QString::fromLatin1(CidB));
    receive(frame(0x80B7, Ts + CidB + hex("01")));
    EXPECT_EQ(user->devices().at(1).value<VELKLinkTerminal *>()->cid(), QString::fromLatin1(CidB));
}

// A terminal can be held twice, once in a team and once in the user's own list, as two objects
// with one CID. A reply names just the CID, so it must be applied to both; an update that stopped
// at the first match would leave the personal object stale.
TEST_F(ModelManagers, AnUpdateReachesEveryObjectWithTheCid)
{
    const QByteArray teamCid("G-TEAM-000000000001X");
    VELKLinkTeam *team = user->addVelkLinkTeam(teamCid, QStringLiteral("Survey"));
    ASSERT_NE(team, nullptr);
    user->addTerminal(CidA, QStringLiteral("team copy"), true, teamCid);
    receive(page({{CidA, "personal copy"}}));
    ASSERT_EQ(team->teamDevices().size(), 1);
    ASSERT_EQ(user->devices().size(), 1);
    VELKLinkTerminal *teamCopy = team->teamDevices().at(0);
    VELKLinkTerminal *personal = user->devices().at(0).value<VELKLinkTerminal *>();
    ASSERT_NE(teamCopy, personal);

    receive(detail(CidA, 1));
    receive(frame(0x80B7, Ts + CidA + hex("81")));
    // This has to come before the 0x80B3 reply, because the camera of channel 0 is created here
    // and settings for an unknown channel are dropped.
    receive(frame(0x80BB, Ts + CidA + hex("00 81 01 83 00")));
    receive(frame(0x80B3, Ts + CidA + hex("00 81 83")));
    receive(frame(0x80BC, Ts + CidA + hex("0009 01 00030e2a5a81c001")));
    receive(frame(0x80B6, Ts + CidA + hex("0000000800000000 0000000060000000")));
    for (VELKLinkTerminal *t : {teamCopy, personal}) {
        SCOPED_TRACE(t->remark().toStdString());
        EXPECT_EQ(t->brand(), QStringLiteral("Kestrow"));
        EXPECT_TRUE(t->onlineStatus());
        ASSERT_NE(t->cameraByChannel(0), nullptr);
        EXPECT_EQ(t->cameraByChannel(0)->videoQuality(), 0x83);
        EXPECT_EQ(t->imei(), 860000000000001ull);
        EXPECT_EQ(t->sdCardCapacity(), 32ull << 30);
    }
    // The team's object comes first in the lookup, as before.
    EXPECT_EQ(user->getVelkLinkTerminalByCID(CidA), teamCopy);
}

TEST_F(ModelManagers, RefreshAsksEveryTerminal)
{
    terminals->setRefreshInterval(20);
    receive(page({{CidA, "One"}}));
    receive(detail(CidA, 2));
    sentIds();
    // A fresh spy for the wait: it records the refresh from its first frame, free of the queries
    // that the page and the detail caused.
    QSignalSpy spy(cloud, &VELKCloud::sendTcpMessage);
    // One refresh sends all its queries at once.
    ASSERT_TRUE(spy.wait(2000));
    QList<quint16> ids;
    for (const QList<QVariant> &args : spy) {
        ids.append(VELKLinkMessageBase(args.at(0).toByteArray()).messageId);
    }
    ASSERT_GE(ids.size(), 3);
    // The online state comes first, then one camera query for each of the two channels. Later
    // entries are left unchecked.
    EXPECT_EQ(ids.mid(0, 3), QList<quint16>({0x00B7, 0x00BB, 0x00BB}));
    // The manager outlives this test, so the short interval would otherwise carry over into the
    // following ones.
    terminals->setRefreshInterval(VELKLinkTerminalsManager::DefaultRefreshInterval);
}

TEST_F(ModelManagers, ListRepliesDoNotPutTheRefreshOff)
{
    // List answers coming more often than the refresh interval (the
    // program's team refresh) must not keep restarting it.
    terminals->setRefreshInterval(300);
    // The first page creates the terminal and with it an online query. The spy is made after that,
    // so that query cannot pass for one sent by the refresh.
    receive(page({{CidA, "One"}}));
    QSignalSpy spy(cloud, &VELKCloud::sendTcpMessage);
    QElapsedTimer clock;
    clock.start();
    bool asked = false;
    while (!asked && clock.elapsed() < 3000) {
        receive(page({{CidA, "One"}}));
        // Lists arrive at most about 100 ms apart, well within the interval of 300 ms. A timer
        // restarted by each list would never fire, and the loop would run into its 3 second limit.
        spy.wait(100);
        for (const QList<QVariant> &args : qAsConst(spy)) {
            asked = asked || VELKLinkMessageBase(args.at(0).toByteArray()).messageId == 0x00B7;
        }
    }
    EXPECT_TRUE(asked) << "no online query while lists kept coming";
    terminals->setRefreshInterval(VELKLinkTerminalsManager::DefaultRefreshInterval);
}

TEST_F(ModelManagers, OfflineNoticeAndRemarkReplies)
{
    QSignalSpy sd(terminals, &VELKLinkTerminalsManager::querySDCardInfoResultChanged);
    // The notice carries the id of the request that could not be delivered. For 0x00B7 no SD card
    // result is reported; for 0x00B6 a failed one is.
    receive(frame(0x8085, Ts + CidA + hex("00B7")));
    EXPECT_EQ(sd.count(), 0);
    receive(frame(0x8085, Ts + CidA + hex("00B6")));
    ASSERT_EQ(sd.count(), 1);
    EXPECT_FALSE(sd.at(0).at(0).toBool());
    EXPECT_EQ(sd.at(0).at(1).toString(), QStringLiteral("设备不在线，无法获取SD卡容量"));

    receive(page({{CidA, "One"}}));
    QSignalSpy remark(terminals, &VELKLinkTerminalsManager::modifyTrmlResultChanged);
    // Three outcomes: a result one byte too long is reported as malformed with an empty CID, 01 is
    // success and 81 is failure. This is the reverse of the binding replies, where 81 means
    // success.
    receive(frame(0x80A5, Ts + CidA + hex("0101")));
    receive(frame(0x80A5, Ts + CidA + hex("01")));
    receive(frame(0x80A5, Ts + CidA + hex("81")));
    ASSERT_EQ(remark.count(), 3);
    EXPECT_EQ(remark.at(0), QList<QVariant>({false, QStringLiteral("修改终端备注应答消息有误"), QString()}));
    EXPECT_EQ(remark.at(1),
              QList<QVariant>({true, QStringLiteral("修改终端备注成功"), QString::fromLatin1(CidA)}));
    EXPECT_EQ(remark.at(2),
              QList<QVariant>({false, QStringLiteral("修改终端备注失败"), QString::fromLatin1(CidA)}));
    // Even the successful reply leaves the remark in the model as it was.
    EXPECT_EQ(user->getVelkLinkTerminalByCID(CidA)->remark(), QStringLiteral("One"));

    const ushort serial = terminals->modifyTrmlRemark(CidA, QStringLiteral("  New name "));
    const QList<QByteArray> bodies = sentBodies(0x00A5);
    ASSERT_EQ(bodies.size(), 1);
    // The first 28 bytes are the eight leading ones and the CID. Then comes the item length 10,
    // made up of type 04, length 08 and the eight characters of the trimmed name.
    EXPECT_EQ(bodies.at(0).mid(28), hex("000a 04 08") + QByteArray("New name"));
    EXPECT_NE(serial, 0);

    // A remark of only white space cannot be sent: refused, nothing goes out.
    EXPECT_EQ(terminals->modifyTrmlRemark(CidA, QStringLiteral("   ")), 0);
    EXPECT_EQ(sentBodies(0x00A5).size(), 1);
    ASSERT_EQ(remark.count(), 4);
    EXPECT_EQ(remark.at(3),
              QList<QVariant>({false, QStringLiteral("修改终端备注失败"), QString::fromLatin1(CidA)}));
}

TEST_F(ModelManagers, BindAndUnbind)
{
    QSignalSpy bound(terminals, &VELKLinkTerminalsManager::bindingTrmlResultChanged);
    // The byte after the CID is 01 for a binding to the user himself, and the next one is the
    // result. 01 is a refusal: it is reported, but no terminal is added and nothing is asked.
    receive(frame(0x80A2, Ts + CidA + hex("01 01")));
    ASSERT_EQ(bound.count(), 1);
    EXPECT_FALSE(bound.at(0).at(0).toBool());
    EXPECT_TRUE(user->devices().isEmpty());
    EXPECT_TRUE(sentIds().isEmpty());

    receive(frame(0x80A2, Ts + CidA + hex("01 81")));
    ASSERT_EQ(bound.count(), 2);
    EXPECT_TRUE(bound.at(1).at(0).toBool());
    // The third argument is the team's CID, empty for a personal binding; the fourth is the
    // terminal's.
    EXPECT_EQ(bound.at(1).at(2).toString(), QString());
    EXPECT_EQ(bound.at(1).at(3).toString(), QString::fromLatin1(CidA));
    ASSERT_EQ(user->devices().size(), 1);
    EXPECT_EQ(sentIds(), QList<quint16>({0x00B9, 0x00B7}));

    // A guarded pointer turns null when the object is destroyed, which lets the test tell removal
    // from the model and actual deletion apart.
    QPointer<VELKLinkTerminal> held = user->getVelkLinkTerminalByCID(CidA);
    QSignalSpy unbundled(held.data(), &VELKLinkTerminal::unbundled);
    QSignalSpy transportable(user, &VELKLinkUser::transportableDeviceChanged);
    QSignalSpy unbound(terminals, &VELKLinkTerminalsManager::disbindingTrmlResultChanged);
    receive(frame(0x80A4, Ts + CidA + hex("01 81")));
    ASSERT_EQ(unbound.count(), 1);
    EXPECT_TRUE(unbound.at(0).at(0).toBool());
    EXPECT_EQ(unbound.at(0).at(2).toString(), QString::fromLatin1(CidA));
    EXPECT_TRUE(user->devices().isEmpty());
    ASSERT_EQ(transportable.count(), 1);
    EXPECT_TRUE(transportable.at(0).at(1).toBool());
    EXPECT_EQ(unbundled.count(), 1);
    // Unbinding asks for the terminal count again.
    EXPECT_EQ(sentIds(), QList<quint16>({0x00B1}));
    // Code that still holds the pointer in a slot of these signals can use it, since deletion
    // waits for the event loop.
    ASSERT_FALSE(held.isNull()) << "still valid until the event loop runs";
    flushDeletes();
    EXPECT_TRUE(held.isNull());
}

TEST_F(ModelManagers, TeamBindingAsksForTheTerminalsRoles)
{
    // The user model does not hold this team: the manager's own role query
    // still goes out after the detail query.
    const QByteArray team("TEAM-NOT-IN-MODEL-01");
    QSignalSpy bound(terminals, &VELKLinkTerminalsManager::bindingTrmlResultChanged);
    sentIds();
    // For a team the byte is 02 and the 20-byte team CID stands between it and the result.
    receive(frame(0x80A2, Ts + CidA + hex("02") + team + hex("01")));
    ASSERT_EQ(bound.count(), 1);
    EXPECT_FALSE(bound.at(0).at(0).toBool());
    EXPECT_TRUE(sentIds().isEmpty()) << "a refused binding sends nothing";

    receive(frame(0x80A2, Ts + CidA + hex("02") + team + hex("81")));
    ASSERT_EQ(bound.count(), 2);
    EXPECT_TRUE(bound.at(1).at(0).toBool());
    EXPECT_EQ(bound.at(1).at(2).toString(), QString::fromLatin1(team));
    // Taken before sentIds(), which would clear the record.
    const QList<QByteArray> roles = sentBodies(0x01D0);
    ASSERT_EQ(roles.size(), 1);
    EXPECT_EQ(roles.at(0).mid(8), team + CidA);
    EXPECT_EQ(sentIds(), QList<quint16>({0x00B9, 0x00B7, 0x01D0}));
}

TEST_F(ModelManagers, RepliesWhileSignedOutChangeNothing)
{
    // All three replies would change the model when online. The final check also shows that going
    // offline sends no frame by itself.
    user->setUserStatus(VELKLinkUser::UserStatusOffLine);
    receive(page({{CidA, "One"}}));
    receive(frame(0x80A2, Ts + CidA + hex("01 81")));
    const QByteArray items = item(1, "Alice");
    receive(frame(0x80B0, Ts + u16(quint16(items.size())) + items));
    EXPECT_TRUE(user->devices().isEmpty());
    EXPECT_TRUE(user->nickname().isEmpty());
    EXPECT_TRUE(sentIds().isEmpty());
}

TEST_F(ModelManagers, QmlSingletonsAreTheUserModelsObjects)
{
    // The types must be registered before the engine looks them up by name; qmlTypeId() gives -1
    // for a name it does not know.
    cloud->registerCustomQmlType();
    QQmlEngine engine;
    const auto singleton = [&](const char *name) {
        return engine.singletonInstance<QObject *>(qmlTypeId("VELK.Link", 1, 0, name));
    };
    EXPECT_EQ(singleton("VELKLinkUser"), user);
    EXPECT_EQ(singleton("VELKLinkUserManager"), account);
    EXPECT_EQ(singleton("VELKLinkDevicesManager"), terminals);
    EXPECT_EQ(singleton("VELKLinkDataTransmissionManager"),
              static_cast<QObject *>(user->velkLinkDataTransmissionManagerInstance()));
    // The local engine is destroyed when the test ends. With C++ ownership it leaves the manager
    // alone, which the user model and the later tests go on using.
    EXPECT_EQ(QQmlEngine::objectOwnership(terminals), QQmlEngine::CppOwnership);
    EXPECT_GE(qmlTypeId("VELK.Controls", 1, 0, "VELKLinkDevice"), 0);
}

TEST_F(ModelManagers, SignOutClearsTheAccount)
{
    // Item 1 is read back as the nickname, item 4 as the user CID and item 6 as the two-byte
    // number of created teams, here 2.
    const QByteArray items = item(1, "Alice") + item(4, "U-DEMO-ALICE-0000001") + item(6, hex("0002"));
    receive(frame(0x80B0, Ts + u16(quint16(items.size())) + items));
    receive(page({{CidA, "One"}}));
    ASSERT_EQ(user->nickname(), QStringLiteral("Alice"));
    ASSERT_EQ(user->numberOfCreatedTeam(), 2);
    QPointer<VELKLinkTerminal> held = user->getVelkLinkTerminalByCID(CidA);
    ASSERT_FALSE(held.isNull());

    QSignalSpy devices(user, &VELKLinkUser::devicesChanged);
    QSignalSpy created(user, &VELKLinkUser::numberOfCreatedTeamChanged);
    // A sign-in elsewhere counts as a sign-out: this status clears the account just as going
    // offline does.
    user->setUserStatus(VELKLinkUser::UserStatusRepeatLogin);
    EXPECT_TRUE(user->nickname().isEmpty());
    EXPECT_TRUE(user->userCID().isEmpty());
    EXPECT_TRUE(user->devices().isEmpty());
    EXPECT_TRUE(user->observableDevice().isEmpty());
    EXPECT_EQ(user->numberOfCreatedTeam(), 0);
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(user->getVelkLinkTerminalByCID(CidA), nullptr);
    flushDeletes();
    EXPECT_TRUE(held.isNull());
}

TEST_F(ModelManagers, UserInformationWithoutItems)
{
    QStringList order;
    // Declared after the list the lambdas append to, so it is destroyed first and takes the
    // connections with it. The user model lives on, and a later signal must not reach a list that
    // is gone.
    QObject context;
    for (auto signal :
         {&VELKLinkUser::userCIDChanged, &VELKLinkUser::nicknameChanged, &VELKLinkUser::emailAddressChanged,
          &VELKLinkUser::mobileNumberChanged, &VELKLinkUser::numberOfCreatedTeamChanged,
          &VELKLinkUser::numberOfJoinedTeamChanged, &VELKLinkUser::teamInitializeDone}) {
        QObject::connect(user, signal, &context, [&order] { order << QStringLiteral("signal"); });
    }
    QSignalSpy done(user, &VELKLinkUser::teamInitializeDone);
    QSignalSpy cid(user, &VELKLinkUser::userCIDChanged);
    QSignalSpy joined(user, &VELKLinkUser::numberOfJoinedTeamChanged);
    receive(frame(0x80B0, Ts + hex("0000")));
    // An empty item list still announces each of the seven signals once, so whoever waits for
    // teamInitializeDone is not left hanging by an account without data.
    EXPECT_EQ(order.size(), 7);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(cid.count(), 1);
    EXPECT_EQ(joined.count(), 1);
    EXPECT_TRUE(user->teamInitDone());
}

TEST_F(ModelManagers, LoginSendsThePasswordAsTyped)
{
    user->setUserStatus(VELKLinkUser::UserStatusOffLine);
    sentIds();
    // The account name is trimmed, the password is not: spaces at its ends belong to it, and
    // cutting them would send a different password.
    account->login(QStringLiteral("  alice@example.com "), QStringLiteral(" pass word "), 1, 0);
    EXPECT_EQ(user->userStatus(), int(VELKLinkUser::UserStatusIsLoggingIn));
    const QList<QByteArray> bodies = sentBodies(0x0092);
    ASSERT_EQ(bodies.size(), 1);
    VELKLinkTcpMessage0x0092 expected;
    expected.loginType = 1;
    expected.account = QStringLiteral("alice@example.com");
    expected.password = QStringLiteral(" pass word ");
    const QByteArray plain = expected.toBigEndianArray();
    // Compared from the ninth body byte on, since the leading eight are filled in separately for
    // the two messages. In the whole frame that is 12 + 8 in front and 4 behind, so 24 bytes
    // fewer.
    EXPECT_EQ(bodies.at(0).mid(8), plain.mid(12 + 8, plain.size() - 16 - 8));

    // A sign-in reply of 49 bytes: refused with the fixed text, status kept.
    QSignalSpy result(account, &VELKLinkUserManager::loginResultChanged);
    receive(frame(0x8092, Ts + QByteArray(41, '\0')));
    ASSERT_EQ(result.count(), 1);
    EXPECT_EQ(result.at(0), QList<QVariant>({false, QStringLiteral("登录应答有误，请稍后尝试")}));
    EXPECT_EQ(user->userStatus(), int(VELKLinkUser::UserStatusIsLoggingIn));

    // Success: the user CID is there before the status turns online.
    QString cidAtOnline;
    {
        // The connection ends with this block, before anything else can change the status and
        // overwrite the recorded CID.
        QObject context;
        QObject::connect(user, &VELKLinkUser::userStatusChanged, &context,
                         [&] { cidAtOnline = user->userCID(); });
        // 8 + 1 + 40 + 20 = 69 bytes, with the user CID last. The CID must be stored before the
        // status signal, because slots of that signal may read it at once.
        receive(frame(0x8092, Ts + hex("81") + QByteArray(40, 'k') + QByteArray("U-DEMO-ALICE-0000001")));
    }
    EXPECT_EQ(cidAtOnline, QStringLiteral("U-DEMO-ALICE-0000001"));
    EXPECT_EQ(user->userStatus(), int(VELKLinkUser::UserStatusOnLine));
    ASSERT_EQ(result.count(), 2);
    EXPECT_TRUE(result.at(1).at(0).toBool());
}

TEST_F(ModelManagers, GeneralResponses)
{
    QSignalSpy info(account, &VELKLinkUserManager::modifyUserInfoResultChanged);
    QSignalSpy password(account, &VELKLinkUserManager::modifyUserPasswordResultChanged);
    QSignalSpy received(account, &VELKLinkUserManager::recvTcpMessage);
    // The body names the answered request, then its result; there are no eight leading bytes here.
    // Success for 0x00A1 fetches the user information again, so the model shows what the server
    // stored, while a failure asks for nothing.
    receive(frame(0x8081, hex("00A1 81 0000")));
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.at(0), QList<QVariant>({true, QStringLiteral("修改用户信息成功")}));
    EXPECT_EQ(sentIds(), QList<quint16>({0x00B0}));
    receive(frame(0x8081, hex("00A1 01 0000")));
    EXPECT_EQ(info.at(1), QList<QVariant>({false, QStringLiteral("修改用户信息失败")}));
    EXPECT_TRUE(sentIds().isEmpty());
    receive(frame(0x8081, hex("00A0 81 0000")));
    EXPECT_EQ(password.count(), 1);
    EXPECT_TRUE(sentIds().isEmpty());
    // An id that belongs to neither operation raises neither result signal, so the sum stays at 2
    // + 1, yet the message is still passed on as the fourth one received.
    receive(frame(0x8081, hex("00B6 81 0000")));
    EXPECT_EQ(info.count() + password.count(), 3);
    EXPECT_EQ(received.count(), 4);

    // The serials returned are those of the frames sent.
    const ushort serial = account->changeBindingInfo(QStringLiteral("13800000001"), 1, false);
    // The record was emptied above, so the single entry is the frame of this call.
    ASSERT_EQ(sent->count(), 1);
    const VELKLinkMessageBase m(sent->at(0).at(0).toByteArray());
    EXPECT_EQ(m.messageId, 0x00A7);
    EXPECT_EQ(m.serialNumber, serial);
}

} // namespace
