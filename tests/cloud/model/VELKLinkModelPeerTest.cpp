// The account model end to end against the cloud simulator: sign-in and
// convergence to the simulator's terminals, online changes pushed and found
// by the refresh, binding, remarks, unbinding, and a change of account that
// leaves nothing of the first.
#include "qt_wait.h"
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkCamera.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include "qt_printers.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the shared VELKCloud instance against a simulator started inside the test and compares the
// account model with the simulator's own data. Each account test starts the simulator, points the
// cloud at its ports, waits for the TCP link to reach Exchanged and only then signs in. Requests
// go through the user and terminal managers, whose result signals are caught by spies. The
// resulting model is then checked by asking the simulator for its terminals and comparing them
// field by field. WaitMs is the upper limit for each single wait, so a passing run rarely comes
// near it.
constexpr int WaitMs = 15000;
// The managers take CIDs as bytes while the model returns them as QString, hence the fromLatin1
// conversions below. The first two belong to Alice, Free has no owner until a test binds it, and
// the last is Bob's.
const QByteArray AliceFirst("T-DEMO-ALICE-0000001");
const QByteArray AliceSecond("T-DEMO-ALICE-0000002");
const QByteArray Free("T-DEMO-FREE-00000001");
const QByteArray BobFirst("T-DEMO-BOB-000000001");

// QList::last() must not be called on an empty list, so a spy without signals gives an empty list
// instead. Callers still have to make sure that a signal came before they index into the result.
QList<QVariant> lastOf(const QSignalSpy &spy)
{
    return spy.isEmpty() ? QList<QVariant>() : spy.last();
}

// Does the model show the simulator's terminal as it stands?
bool matches(VELKLinkTerminal *t, const QJsonObject &sim)
{
    // The null check has to come first: the lookup by CID gives null for a terminal the model does
    // not hold yet, and that simply counts as no match.
    if (!t || t->cid() != sim.value(QStringLiteral("cid")).toString() ||
        t->remark() != sim.value(QStringLiteral("remark")).toString() ||
        t->brand() != sim.value(QStringLiteral("brand")).toString() ||
        t->model() != sim.value(QStringLiteral("model")).toString() ||
        t->onlineStatus() != sim.value(QStringLiteral("online")).toBool()) {
        return false;
    }
    const QJsonArray cameras = sim.value(QStringLiteral("cameras")).toArray();
    // The camera list and the reported channel count must both agree with the simulator. With
    // equal sizes, finding each simulator camera by its channel below also rules out a surplus
    // camera in the model.
    if (t->cameras().size() != cameras.size() || t->numOfChannel() != cameras.size()) {
        return false;
    }
    for (const QJsonValue &v : cameras) {
        const QJsonObject c = v.toObject();
        VELKLinkCamera *camera = t->cameraByChannel(uchar(c.value(QStringLiteral("channel")).toInt()));
        if (!camera || camera->state() != c.value(QStringLiteral("state")).toInt()) {
            return false;
        }
        // QList compares element by element, so the qualities must also come in the simulator's
        // order.
        QList<int> video;
        for (const QJsonValue &q : c.value(QStringLiteral("videoQualities")).toArray()) {
            video.append(q.toInt());
        }
        if (camera->supportedVideoQuality() != video ||
            camera->videoQuality() != c.value(QStringLiteral("videoQuality")).toInt()) {
            return false;
        }
    }
    const QJsonArray imeis = sim.value(QStringLiteral("imeis")).toArray();
    // Only the first IMEI is compared, and an empty list is skipped because it leaves the model's
    // value untouched. JSON numbers are doubles, which hold a 15-digit IMEI exactly, as it lies
    // below 2^53.
    if (!imeis.isEmpty() && t->imei() != quint64(imeis.at(0).toDouble())) {
        return false;
    }
    // The SD card is only answered while the terminal is online.
    const QJsonObject sd = sim.value(QStringLiteral("sdCard")).toObject();
    if (sim.value(QStringLiteral("online")).toBool() &&
        t->sdCardCapacity() != quint64(sd.value(QStringLiteral("capacity")).toDouble())) {
        return false;
    }
    return true;
}

bool converged(VELKLinkUser *user, CloudSimulator &sim, const QString &account)
{
    // The simulator is asked anew on each call, so a repeated check follows changes made in the
    // meantime. The order of the terminals plays no part here; the tests check it separately.
    const QJsonArray terminals =
        sim.command(QStringLiteral("terminals"), {{QStringLiteral("account"), account}})
            .value(QStringLiteral("terminals"))
            .toArray();
    // Equal counts are needed because the loop below only looks up the simulator's terminals.
    // Without this test a leftover terminal in the model would go unnoticed.
    if (user->devices().size() != terminals.size()) {
        return false;
    }
    for (const QJsonValue &v : terminals) {
        const QJsonObject t = v.toObject();
        if (!matches(user->getVelkLinkTerminalByCID(t.value(QStringLiteral("cid")).toString().toLatin1()),
                     t)) {
            return false;
        }
    }
    return true;
}

int refreshQueries(CloudSimulator &sim, int since)
{
    int n = 0;
    for (const QJsonValue &v : sim.receivedFrames(since)) {
        // The comparison adds 1 for each frame with this id and 0 for any other.
        n += v.toObject().value(QStringLiteral("id")).toInt() == 0x00B7;
    }
    return n;
}

// The library's endpoint and short link timings, for the simulator.
void pointCloudAt(const CloudSimulator &sim)
{
    // The ports are read from the running simulator, so start() must have succeeded before this is
    // called. Both callers also do this before they first ask for VELKCloud::instance().
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ8FE6MQ8JG4B8IB5FYO");
    config.tcpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = sim.tcpPort();
    config.udpHost = QStringLiteral("127.0.0.1");
    config.udpPort = sim.udpPort();
    VELKCloud::setGlobalConfig(config);
    VELKCloud::LinkTimings timings;
    timings.heartbeatInterval = 1000;
    timings.tcpRetryStep = 100;
    timings.udpKeyExchangeMinimum = 400;
    VELKCloud::setLinkTimings(timings);
}

TEST(VELKLinkModelPeerTest, AccountAndTerminalsFollowTheCloud)
{
    CloudSimulator sim;
    // ASSERT ends the test here, since without a listening simulator every later wait would run to
    // its limit.
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    pointCloudAt(sim);

    VELKCloud *cloud = VELKCloud::instance();
    VELKLinkUser *user = cloud->velkLinkUserInstance();
    VELKLinkUserManager *account = user->velkLinkUserManagerInstance();
    VELKLinkTerminalsManager *terminals = user->velkLinkDevicesManagerInstance();
    // The short interval lets the refresh find unpushed changes well before a wait runs out.
    terminals->setRefreshInterval(300);
    // Signing in needs the link, so the test goes no further until the exchange is done.
    ASSERT_EVENTUALLY_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::Exchanged), WaitMs);

    // ---- sign in: the model converges to the simulator's data
    QSignalSpy login(account, &VELKLinkUserManager::loginResultChanged);
    QSignalSpy status(user, &VELKLinkUser::userStatusChanged);
    QSignalSpy devicesChanged(user, &VELKLinkUser::devicesChanged);
    QSignalSpy observable(user, &VELKLinkUser::observableDeviceChanged);
    account->login(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass"), 1, 0);
    ASSERT_TRUE(login.wait(WaitMs));
    EXPECT_TRUE(login.at(0).at(0).toBool());
    EXPECT_EQ(user->userStatus(), int(VELKLinkUser::UserStatusOnLine));
    EXPECT_EQ(status.count(), 2); // logging in, online
    // The profile may arrive after the login result, so the nickname is waited for. The other
    // profile fields are then read without a wait of their own.
    ASSERT_EVENTUALLY_EQ(user->nickname(), QStringLiteral("Alice"), WaitMs);
    EXPECT_EQ(user->userCID(), QStringLiteral("U-DEMO-ALICE-0000001"));
    EXPECT_EQ(user->mobileNumber(), QStringLiteral("13800000001"));
    EXPECT_EQ(user->emailAddress(), QStringLiteral("alice@example.com"));
    ASSERT_EVENTUALLY(converged(user, sim, QStringLiteral("alice@example.com")), WaitMs);
    // This is a lower bound, while the observable list must have signalled exactly twice by now.
    EXPECT_GE(devicesChanged.count(), 2);
    EXPECT_EQ(observable.count(), 2);
    // The online terminal sits in front of the offline one.
    EXPECT_EQ(user->devices().at(0).value<VELKLinkTerminal *>()->cid(), QString::fromLatin1(AliceFirst));
    // These pointers are used across the following steps: later checks compare them with the
    // entries in devices(), which shows that updates keep the same objects.
    VELKLinkTerminal *first = user->getVelkLinkTerminalByCID(AliceFirst);
    VELKLinkTerminal *second = user->getVelkLinkTerminalByCID(AliceSecond);
    EXPECT_EQ(first->sdCardCapacityStr(), QStringLiteral("32 GB"));
    EXPECT_EQ(first->sdCardRemainingStr(), QStringLiteral("1.5 GB"));
    EXPECT_EQ(first->cameraByChannel(0)->recordingQuality(), 132);
    EXPECT_EQ(second->imei(), 0u) << "an empty IMEI list sets nothing";

    // ---- online changes: a pushed state, then one found by the refresh
    QSignalSpy secondOnline(second, &VELKLinkTerminal::onlineStatusChanged);
    // One entry in the reply's sent list confirms that the simulator pushed the new state.
    ASSERT_EQ(sim.command(QStringLiteral("terminal_online"),
                          {{QStringLiteral("cid"), QString::fromLatin1(AliceSecond)},
                           {QStringLiteral("online"), true}})
                  .value(QStringLiteral("sent"))
                  .toArray()
                  .size(),
              1);
    ASSERT_TRUE(secondOnline.wait(WaitMs));
    EXPECT_TRUE(second->onlineStatus());
    // The terminal that has just come online moves to the front, ahead of the first one, which is
    // still online at this point.
    EXPECT_EQ(user->devices().at(0).value<VELKLinkTerminal *>(), second);
    QSignalSpy firstOnline(first, &VELKLinkTerminal::onlineStatusChanged);
    // With push set to false the simulator changes its state silently, so the periodic query is
    // the only way for the model to learn of it.
    sim.command(QStringLiteral("terminal_online"), {{QStringLiteral("cid"), QString::fromLatin1(AliceFirst)},
                                                    {QStringLiteral("online"), false},
                                                    {QStringLiteral("push"), false}});
    ASSERT_TRUE(firstOnline.wait(WaitMs)) << "the refresh finds the change";
    EXPECT_FALSE(first->onlineStatus());
    // Going offline moves the terminal to the end of the list.
    EXPECT_EQ(user->devices().last().value<VELKLinkTerminal *>(), first);
    ASSERT_EVENTUALLY(converged(user, sim, QStringLiteral("alice@example.com")), WaitMs);

    // ---- bind a free terminal, and again (refused)
    QSignalSpy bound(terminals, &VELKLinkTerminalsManager::bindingTrmlResultChanged);
    terminals->bindingTrml(Free, 1);
    ASSERT_TRUE(bound.wait(WaitMs));
    // The result carries success first, a message second and the CID fourth.
    EXPECT_EQ(bound.at(0).at(0).toBool(), true);
    EXPECT_EQ(bound.at(0).at(3).toString(), QString::fromLatin1(Free));
    ASSERT_EVENTUALLY(converged(user, sim, QStringLiteral("alice@example.com")), WaitMs);
    EXPECT_EQ(user->devices().size(), 3);
    terminals->bindingTrml(Free, 1);
    // QSignalSpy::wait() returns on the next emission, but the spy keeps the earlier ones. That is
    // why the later results are read with lastOf() and not with at(0).
    ASSERT_TRUE(bound.wait(WaitMs));
    EXPECT_FALSE(lastOf(bound).at(0).toBool());
    EXPECT_FALSE(lastOf(bound).at(1).toString().isEmpty());
    terminals->bindingTrml(BobFirst, 1);
    ASSERT_TRUE(bound.wait(WaitMs));
    EXPECT_FALSE(lastOf(bound).at(0).toBool()) << "another account's terminal";
    // Alice's two terminals and the one bound above make three; the refused requests added
    // nothing.
    EXPECT_EQ(user->devices().size(), 3);

    // ---- remark
    QSignalSpy remarked(terminals, &VELKLinkTerminalsManager::modifyTrmlResultChanged);
    // The remark is sent with a space at each end and must be stored without them, as the
    // comparison with the simulator's list shows below.
    terminals->modifyTrmlRemark(Free, QStringLiteral(" 测绘一号 "));
    ASSERT_TRUE(remarked.wait(WaitMs));
    EXPECT_EQ(remarked.at(0),
              QList<QVariant>({true, QStringLiteral("修改终端备注成功"), QString::fromLatin1(Free)}));
    // Without an account argument the list is not limited to one user, so the terminal is picked
    // out by its CID.
    const QJsonArray all =
        sim.command(QStringLiteral("terminals")).value(QStringLiteral("terminals")).toArray();
    bool renamed = false;
    for (const QJsonValue &v : all) {
        renamed = renamed ||
                  (v.toObject().value(QStringLiteral("cid")).toString() == QString::fromLatin1(Free) &&
                   v.toObject().value(QStringLiteral("remark")).toString() == QStringLiteral("测绘一号"));
    }
    EXPECT_TRUE(renamed);
    // A refused change still reports the CID that was asked for, so the caller can tell which
    // request failed.
    terminals->modifyTrmlRemark(BobFirst, QStringLiteral("mine"));
    ASSERT_TRUE(remarked.wait(WaitMs));
    EXPECT_EQ(lastOf(remarked),
              QList<QVariant>({false, QStringLiteral("修改终端备注失败"), QString::fromLatin1(BobFirst)}));

    // ---- unbind: the object leaves the model and is deleted
    QPointer<VELKLinkTerminal> freeHeld = user->getVelkLinkTerminalByCID(Free);
    ASSERT_FALSE(freeHeld.isNull());
    QSignalSpy unbundled(freeHeld.data(), &VELKLinkTerminal::unbundled);
    QSignalSpy unbound(terminals, &VELKLinkTerminalsManager::disbindingTrmlResultChanged);
    terminals->disbindingTrml(Free);
    ASSERT_TRUE(unbound.wait(WaitMs));
    EXPECT_TRUE(unbound.at(0).at(0).toBool());
    EXPECT_EQ(unbundled.count(), 1);
    // Deletion may come after the result signal, so it is waited for. The unbundled spy was read
    // first, while it already held its one record.
    ASSERT_EVENTUALLY(freeHeld.isNull(), WaitMs);
    ASSERT_EVENTUALLY(converged(user, sim, QStringLiteral("alice@example.com")), WaitMs);
    EXPECT_EQ(user->devices().size(), 2);

    // ---- sign out, sign in as Bob: nothing of Alice remains
    QPointer<VELKLinkTerminal> aliceHeld = first;
    account->logout();
    // These checks follow without a wait: logout() must clear the status, the devices and the
    // nickname before it returns.
    EXPECT_EQ(user->userStatus(), int(VELKLinkUser::UserStatusOffLine));
    EXPECT_TRUE(user->devices().isEmpty());
    EXPECT_TRUE(user->nickname().isEmpty());
    // Clearing drops Alice's result, so at(0) below is Bob's.
    login.clear();
    // Bob signs in with his phone number, while the simulator is asked for his terminals by e-mail
    // address. Both must lead to the same account.
    account->login(QStringLiteral("13900000002"), QStringLiteral("bob-pass-2"), 1, 0);
    ASSERT_TRUE(login.wait(WaitMs));
    EXPECT_TRUE(login.at(0).at(0).toBool());
    ASSERT_EVENTUALLY(converged(user, sim, QStringLiteral("bob@example.com")), WaitMs);
    EXPECT_EQ(user->userCID(), QStringLiteral("U-DEMO-BOB-000000002"));
    ASSERT_EVENTUALLY_EQ(user->nickname(), QStringLiteral("Bob"), WaitMs);
    EXPECT_TRUE(aliceHeld.isNull());
    EXPECT_EQ(user->getVelkLinkTerminalByCID(AliceFirst), nullptr);
    EXPECT_EQ(user->getVelkLinkTerminalByCID(AliceSecond), nullptr);
    // The user also hands out terminals through these two lists, so a leftover could hide there
    // even when devices() and the lookup by CID are right.
    for (const QVariant &v : user->observableDevice() + user->transportableDevice()) {
        EXPECT_FALSE(v.value<VELKLinkTerminal *>()->cid().startsWith(QStringLiteral("T-DEMO-ALICE")));
    }
    EXPECT_EQ(user->getVelkLinkTerminalByCID(BobFirst)->imei(), 860000000000003ull);
    // Two refresh cycles later Bob's model still holds only Bob's terminals.
    const int since = sim.status().value(QStringLiteral("lastSeq")).toInt();
    ASSERT_EVENTUALLY(refreshQueries(sim, since) >= 2, WaitMs);
    // This is checked at once and not waited for: the model must still be right after the
    // refreshes, not become right again later.
    EXPECT_TRUE(converged(user, sim, QStringLiteral("bob@example.com")));
}

// A user who signs in without any terminal and then binds one sees its
// online state without the cloud pushing it: nothing had started the
// periodic refresh, which otherwise starts with the first terminal list.
// Run in a process of its own (the refresh, once started, keeps running).
TEST(VELKLinkModelPeerFreshTest, ATerminalBoundByAUserWithoutTerminalsShowsItsOnlineState)
{
    CloudSimulator sim;
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    pointCloudAt(sim);

    VELKCloud *cloud = VELKCloud::instance();
    VELKLinkUser *user = cloud->velkLinkUserInstance();
    VELKLinkUserManager *account = user->velkLinkUserManagerInstance();
    VELKLinkTerminalsManager *terminals = user->velkLinkDevicesManagerInstance();
    terminals->setRefreshInterval(300);
    ASSERT_EVENTUALLY_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::Exchanged), WaitMs);

    QSignalSpy login(account, &VELKLinkUserManager::loginResultChanged);
    account->login(QStringLiteral("carol@example.com"), QStringLiteral("Carol-Pass3"), 1, 0);
    ASSERT_TRUE(login.wait(WaitMs));
    ASSERT_TRUE(login.at(0).at(0).toBool());
    ASSERT_EVENTUALLY_EQ(user->nickname(), QStringLiteral("Carol"), WaitMs);
    // The account has to be empty here, or an existing terminal list would already have started
    // the refresh.
    EXPECT_TRUE(user->devices().isEmpty());

    // The free terminal is on line at the simulator, which pushes nothing.
    QSignalSpy bound(terminals, &VELKLinkTerminalsManager::bindingTrmlResultChanged);
    terminals->bindingTrml(Free, 1);
    // The count is tested first because wait() only sees signals that arrive after it is called; a
    // result that is already in would otherwise let it time out.
    ASSERT_TRUE(bound.count() > 0 || bound.wait(WaitMs));
    ASSERT_TRUE(bound.at(0).at(0).toBool());
    // The terminal may enter the model after the binding result, so the pointer is fetched only
    // once the lookup finds it.
    ASSERT_EVENTUALLY(user->getVelkLinkTerminalByCID(Free) != nullptr, WaitMs);
    VELKLinkTerminal *terminal = user->getVelkLinkTerminalByCID(Free);
    // As nothing is pushed, the online state can only come from the model's own queries.
    ASSERT_EVENTUALLY(terminal->onlineStatus(), WaitMs);

    // And a change found by the refresh follows.
    sim.command(QStringLiteral("terminal_online"), {{QStringLiteral("cid"), QString::fromLatin1(Free)},
                                                    {QStringLiteral("online"), false},
                                                    {QStringLiteral("push"), false}});
    ASSERT_EVENTUALLY(!terminal->onlineStatus(), WaitMs);
}

// A terminal the data file describes wrongly stops the simulator before it
// listens, naming the field.
TEST(VELKLinkModelPeerTest, SimulatorChecksTheTerminals)
{
    // The directory and the data file in it are removed when this object goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The account is there so that the terminal's owner can be found by phone number. The CID is
    // the wrong part: T-SHORT has 7 characters, where the CIDs used above have 20.
    file.write(R"({"accounts": [{"cid": "U-TEST-0000000000001", "phone": "13800000009", "password": "p"}],
                   "terminals": [{"cid": "T-SHORT", "owner": "13800000009"}]})");
    // Closing writes out buffered data, so the simulator reads the complete file.
    file.close();
    CloudSimulator sim;
    EXPECT_FALSE(sim.start({}, path));
    // The log must give the index in the array as well as the field, so that the wrong entry can
    // be found in a longer file.
    EXPECT_TRUE(sim.logText().contains("terminals[0].cid")) << sim.logText().toStdString();
}

} // namespace
