// Team and team member objects, the user model's team part and the teams
// manager, fed with reply frames through the facade; the frames it sends are
// read off the facade.
#include "cloud_frames.h"
#include "VELKCloud.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamMessages.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using cloudtest::hex;
using cloudtest::frame;

// The int is cut to its low eight bits, so a result code such as 129 goes into the frame as the
// byte 0x81 whether char is signed or not.
QByteArray u8(int v)
{
    return QByteArray(1, char(v));
}
// Appends through VELKLinkBytes rather than shifting bytes here, so hand-built frames and the
// offsets expected in TeamCountPages share that helper's byte order. The value is cut to sixteen
// bits.
QByteArray u16(int v)
{
    QByteArray out;
    VELKLinkBytes::appendU16(out, quint16(v));
    return out;
}

// Eight bytes that open the body of nearly every frame fed in below. Requests are read with mid(8)
// to match: their own fields start after eight leading bytes.
const QByteArray Ts = hex("0000017f00000001");
// Each CID here is exactly twenty characters long, and most frames carry it without a length byte.
// A new one must keep that length, or the fields behind it in a hand-built frame shift.
const QByteArray Me("U-DEMO-ALICE-0000001");
const QByteArray Bob("U-DEMO-BOB-000000002");
const QByteArray Carol("U-DEMO-CAROL-0000003");
const QByteArray TeamA("T-TEAM-0000000000001");
const QByteArray TeamB("T-TEAM-0000000000002");
const QByteArray TrmlX("D-TRML-0000000000001");
const QByteArray TrmlY("D-TRML-0000000000002");
const QByteArray TrmlZ("D-TRML-0000000000003");

// Keeps the order of the list, so comparing the result with a literal list checks the sorting as
// well as the contents.
QStringList cids(const QList<VELKLinkTerminal *> &list)
{
    QStringList out;
    for (auto *t : list) {
        out << t->cid();
    }
    return out;
}

QStringList cids(const QList<VELKLinkTeamMember *> &list)
{
    QStringList out;
    for (auto *m : list) {
        out << m->memberCID();
    }
    return out;
}

// An object given to deleteLater() dies when its deferred-delete event is delivered, and these
// tests run no event loop. Sending that one event type by hand destroys such objects now and
// leaves other pending events alone.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// ---- team object -------------------------------------------------------------------

TEST(Team, DevicesOnlineFirstAndSignalsInOrder)
{
    VELKLinkTeam team;
    // The three handlers write into one list, which records how the signals interleave. Separate
    // spies would give the counts but not the order between different signals.
    QStringList order;
    QObject::connect(&team, &VELKLinkTeam::deviceAdded, [&](QByteArray cid) { order << "added " + cid; });
    QObject::connect(&team, &VELKLinkTeam::deviceRemoved, [&](QByteArray cid) { order << "removed " + cid; });
    QObject::connect(&team, &VELKLinkTeam::devicesChanged, [&] { order << "devices"; });
    team.addTerminal(TrmlX, "x");
    team.addTerminal(TrmlY, "y");
    team.addTerminal(TrmlZ, "z");
    // Three additions with two signals each. The addition is announced before the change of the
    // list, so entry 0 names the terminal and entry 1 is the general notice.
    EXPECT_EQ(order.size(), 6);
    EXPECT_EQ(order.first(), QString("added " + TrmlX));
    EXPECT_EQ(order.at(1), QStringLiteral("devices"));
    order.clear();
    // Adding a CID that is already held updates the remark of the existing terminal. It neither
    // creates a second entry nor emits one of the two list signals.
    team.addTerminal(TrmlX, "second remark");
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(team.teamDevices().size(), 3);
    EXPECT_EQ(team.getTerminalByCID(TrmlX)->remark(), QStringLiteral("second remark"));

    // X, Y, Z offline: Z online -> Z X Y; X online -> X Z Y; Z offline -> X Y Z.
    team.getTerminalByCID(TrmlZ)->setOnlineStatus(true);
    // A terminal that comes online moves to the very front, also ahead of those already online, as
    // X does next.
    EXPECT_EQ(cids(team.teamDevices()), QStringList({TrmlZ, TrmlX, TrmlY}));
    team.getTerminalByCID(TrmlX)->setOnlineStatus(true);
    EXPECT_EQ(cids(team.teamDevices()), QStringList({TrmlX, TrmlZ, TrmlY}));
    // Z stood before Y, yet must end up behind it. Merely splitting the list into online and
    // offline while keeping the order would leave X Z Y, so this step pins the move as well.
    team.getTerminalByCID(TrmlZ)->setOnlineStatus(false);
    EXPECT_EQ(cids(team.teamDevices()), QStringList({TrmlX, TrmlY, TrmlZ}));

    // QPointer turns null when the object is destroyed, which makes the delayed deletion
    // observable. The spy has to be attached before the removal, since the terminal emits
    // unbundled while it is being removed.
    QPointer<VELKLinkTerminal> removed = team.getTerminalByCID(TrmlY);
    QSignalSpy unbundled(removed.data(), &VELKLinkTerminal::unbundled);
    order.clear();
    team.removeTerminal(TrmlY);
    EXPECT_EQ(order, QStringList({"removed " + QString(TrmlY), "devices"}));
    EXPECT_EQ(unbundled.count(), 1);
    ASSERT_FALSE(removed.isNull()); // deleted later, not under the caller
    flushDeletes();
    EXPECT_TRUE(removed.isNull());
    team.removeTerminal(TrmlY); // no longer held: nothing
    EXPECT_EQ(team.getTerminalByCID(TrmlY), nullptr);
}

TEST(Team, MembersOwnerFirstOnlyWhenKnown)
{
    VELKLinkTeam team;
    // The owner is set before anyone is added. Bob goes in first, and Alice is then placed ahead
    // of him because her CID matches the owner's; Carol is appended.
    team.setOwnerCID(QString::fromLatin1(Me));
    QSignalSpy members(&team, &VELKLinkTeam::membersChanged);
    team.addMember(Bob, "Bob");
    team.addMember(Me, "Alice");
    team.addMember(Carol, "Carol");
    EXPECT_EQ(cids(team.teamMembers()), QStringList({Me, Bob, Carol}));
    EXPECT_EQ(members.count(), 3);

    // Index 1 is Bob, behind the owner. The pointer is used again after the second addMember and
    // after the removal, so both must leave this very object in existence.
    VELKLinkTeamMember *bob = team.teamMembers().at(1);
    QSignalSpy nick(bob, &VELKLinkTeamMember::nicknameChanged);
    // A known CID changes the nickname on the existing member. The member reports it, while the
    // team's membersChanged stays at the three real additions.
    team.addMember(Bob, "Robert");
    EXPECT_EQ(nick.count(), 1);
    EXPECT_EQ(members.count(), 3);
    EXPECT_EQ(bob->memberNickname(), QStringLiteral("Robert"));

    team.removeMember(Bob);
    EXPECT_EQ(cids(team.teamMembers()), QStringList({Me, Carol}));
    EXPECT_EQ(bob->parent(), &team); // kept alive with the team

    // The reverse order of calls: the owner becomes known after the members are in. Setting it
    // does not sort the list again, so a caller who wants the owner first must set the owner
    // before adding members.
    VELKLinkTeam early;
    early.addMember(Bob, "Bob");
    early.addMember(Me, "Alice");
    early.setOwnerCID(QString::fromLatin1(Me));
    EXPECT_EQ(cids(early.teamMembers()), QStringList({Bob, Me}));
}

TEST(Team, SettersAlwaysNotifyAndCidIsTrimmed)
{
    VELKLinkTeam team;
    QSignalSpy name(&team, &VELKLinkTeam::nameChanged);
    // The second call passes the same name and must still emit; the setter has no check for an
    // unchanged value. Listeners therefore cannot take nameChanged as proof of a different name.
    team.setName("Hawks");
    team.setName("Hawks");
    EXPECT_EQ(name.count(), 2);
    team.setCID(QString::fromLatin1(TeamA) + " ");
    EXPECT_EQ(team.cid(), QString::fromLatin1(TeamA));
}

TEST(Team, TerminalRolesFromMembers)
{
    VELKLinkTeam team;
    // Nicknames of a terminal's manager and pilot are looked up among the team's members by CID,
    // so the members have to be present before updateTerminalInfo runs.
    team.addMember(Me, "Alice");
    team.addMember(Bob, "Bob");
    team.addTerminal(TrmlX, "x");
    QSignalSpy pilot(&team, &VELKLinkTeam::trmlPilotCIDChanged);
    team.updateTerminalInfo(TrmlX, Me, Bob);
    VELKLinkTerminal *x = team.getTerminalByCID(TrmlX);
    EXPECT_EQ(x->managerNickname(), QStringLiteral("Alice"));
    EXPECT_EQ(x->trmlPilotNickname(), QStringLiteral("Bob"));
    // Asserted rather than expected, because the next lines index into the spy. Argument 0 is the
    // terminal and argument 2 its new pilot.
    ASSERT_EQ(pilot.count(), 1);
    EXPECT_EQ(pilot.at(0).at(0).toByteArray(), TrmlX);
    EXPECT_EQ(pilot.at(0).at(2).toByteArray(), Bob);

    // Unknown manager: nickname kept. No pilot: CID and nickname cleared.
    team.updateTerminalInfo(TrmlX, Carol, QByteArray());
    EXPECT_EQ(x->managerCID(), QString::fromLatin1(Carol));
    EXPECT_EQ(x->managerNickname(), QStringLiteral("Alice"));
    EXPECT_TRUE(x->trmlPilotCID().isEmpty());
    EXPECT_TRUE(x->trmlPilotNickname().isEmpty());

    team.updateTerminalInfo(TrmlY, Me, Me); // not held: nothing
    EXPECT_EQ(team.teamDevices().size(), 1);
}

// ---- user model and teams manager -------------------------------------------------

class TeamManager : public ::testing::Test
{
protected:
    // The facade and the user model live as long as the process, so the state of an earlier test
    // would leak into the next. Going offline drops the teams, the flush destroys objects queued
    // for deletion, and going online starts anew. The user CID is what isMine() is later judged
    // against. The spy comes last, so frames sent by these steps are not recorded. A failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        cloud = VELKCloud::instance();
        user = cloud->velkLinkUserInstance();
        teams = user->velkLinkTeamsManagerInstance();
        ASSERT_NE(teams, nullptr);
        user->setUserStatus(VELKLinkUser::UserStatusOffLine);
        flushDeletes();
        user->setUserStatus(VELKLinkUser::UserStatusOnLine);
        user->setUserCID(QString::fromLatin1(Me));
        sent = std::make_unique<QSignalSpy>(cloud, &VELKCloud::sendTcpMessage);
    }

    // Emits the facade's own signal, as if the frame had come from the connection. The tests check
    // the model on the next line, so they depend on the handlers running within the emit.
    void receive(const QByteArray &f) { emit cloud->tcpMessageReceived(f); }

    // Returns the message IDs in sending order and empties the spy. Read bodies before calling it;
    // a call whose result is ignored serves to discard earlier traffic.
    QList<quint16> sentIds()
    {
        QList<quint16> ids;
        for (const QList<QVariant> &args : *sent) {
            ids.append(VELKLinkMessageBase(args.at(0).toByteArray()).messageId);
        }
        sent->clear();
        return ids;
    }

    // Strips twelve bytes in front and four behind, hence size - 16. A request whose body is 10
    // bytes long is a 26-byte frame, and mid(12, 10) returns that body. Unlike sentIds(), this
    // leaves the spy filled.
    QList<QByteArray> sentBodies(quint16 id)
    {
        QList<QByteArray> bodies;
        for (const QList<QVariant> &args : *sent) {
            const QByteArray plain = args.at(0).toByteArray();
            if (VELKLinkMessageBase(plain).messageId == id) {
                bodies.append(plain.mid(12, plain.size() - 16));
            }
        }
        return bodies;
    }

    // A record is the team CID, a length byte and the name. The second 16-bit field is the size of
    // all records in bytes, not their number: one team called Hawks gives 20 + 1 + 5 = 26.
    QByteArray teamList(const QList<QPair<QByteArray, QByteArray>> &records, int offset = 0)
    {
        QByteArray list;
        for (const auto &r : records) {
            list += r.first + u8(r.second.size()) + r.second;
        }
        return frame(0x80D9, Ts + u16(offset) + u16(list.size()) + list);
    }

    // The items are tag, length and value in a row: 1 is the name, 2 the owner's CID, 3 the
    // owner's nickname, 4 and 5 are two-byte numbers. For Hawks owned by Alice they take 7 + 22 +
    // 7 + 4 + 4 = 44 bytes, which is the length written in front of them.
    static QByteArray teamInfo(const QByteArray &team, const QByteArray &name, const QByteArray &owner)
    {
        const QByteArray items = u8(1) + u8(name.size()) + name + u8(2) + u8(owner.size()) + owner + u8(3) +
                                 u8(5) + "Owner" + u8(4) + u8(2) + u16(2) + u8(5) + u8(2) + u16(1);
        return frame(0x80DA, Ts + team + u8(0) + u16(items.size()) + items);
    }

    VELKCloud *cloud = nullptr;
    VELKLinkUser *user = nullptr;
    VELKLinkTeamsManager *teams = nullptr;
    std::unique_ptr<QSignalSpy> sent;
};

TEST_F(TeamManager, TeamCountPages)
{
    // Pages hold ten teams, and a non-zero count asks for count / 10 + 1 of them. So 25 gives
    // offsets 0, 10 and 20, 3 gives just 0, and 20 also asks for offset 20, where no team is left.
    // Zero is the exception and asks for nothing.
    const struct
    {
        int count;
        QList<QByteArray> offsets;
    } cases[] = {{25, {u16(0), u16(10), u16(20)}}, {20, {u16(0), u16(10), u16(20)}}, {0, {}}, {3, {u16(0)}}};
    for (const auto &c : cases) {
        sentIds();
        receive(frame(0x80D8, Ts + u16(c.count)));
        QList<QByteArray> offsets;
        for (const QByteArray &body : sentBodies(0x00D9)) {
            // Behind the eight leading bytes the request consists of the offset alone.
            offsets << body.mid(8);
        }
        EXPECT_EQ(offsets, c.offsets) << c.count;
        // Compares the total as well, so that a request with another message ID would be noticed.
        EXPECT_EQ(sent->count(), c.offsets.size());
    }
}

TEST_F(TeamManager, InitialisationChainBuildsTheModel)
{
    QSignalSpy ready(user, &VELKLinkUser::teamInitializeDone);
    // Announces how many teams must deliver their information before the model counts as ready.
    // With 2, the reply for the first team must not trigger teamInitializeDone.
    user->setNumberOfInitializeTeam(2);
    sentIds();
    receive(teamList({{TeamA, "Hawks"}, {TeamB, "Eagles"}}));
    ASSERT_EQ(user->velkLinkTeams().size(), 2);
    // Each team named in the list is asked for its information, one request apiece.
    EXPECT_EQ(sentIds(), QList<quint16>({0x00DA, 0x00DA}));

    // A page naming a held team renames it in place.
    receive(teamList({{TeamA, "Hawks 2"}}));
    EXPECT_EQ(user->velkLinkTeams().size(), 2);
    EXPECT_EQ(user->velkLinkTeams().first()->name(), QStringLiteral("Hawks 2"));
    sentIds();

    // The information reply continues the chain with 0x00DC, whose answer gives the member count,
    // and 0x00B1. One of two teams has now answered.
    receive(teamInfo(TeamA, "Hawks", Me));
    EXPECT_EQ(sentIds(), QList<quint16>({0x00DC, 0x00B1}));
    EXPECT_EQ(ready.count(), 0);
    receive(teamInfo(TeamB, "Eagles", Bob));
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(user->teamInitDone());
    VELKLinkTeam *a = user->getVelkLinkTeamByTeamCID(TeamA);
    VELKLinkTeam *b = user->getVelkLinkTeamByTeamCID(TeamB);
    EXPECT_TRUE(a->isMine());
    EXPECT_FALSE(b->isMine());
    EXPECT_EQ(b->ownerNickname(), QStringLiteral("Owner"));
    sentIds();

    // A count of 2 fits one page, so a single member request with offset 0 follows. value(0)
    // yields an empty array when there is none, so the comparison fails instead of reading out of
    // range.
    receive(frame(0x80DC, Ts + TeamA + u16(2)));
    EXPECT_EQ(sentBodies(0x00DD).size(), 1);
    EXPECT_EQ(sentBodies(0x00DD).value(0).mid(8), TeamA + u16(0));
    // Bob is listed first on purpose. The owner's CID came with the team information earlier, so
    // Alice is moved to the front as she is added.
    const QByteArray members = Bob + u8(3) + "Bob" + Me + u8(5) + "Alice";
    receive(frame(0x80DD, Ts + TeamA + u16(0) + u16(members.size()) + members));
    EXPECT_EQ(cids(a->teamMembers()), QStringList({Me, Bob})); // the owner first

    // A team terminal comes through the terminals manager: role query follows.
    QSignalSpy observable(user, &VELKLinkUser::observableDeviceChanged);
    QSignalSpy transportable(user, &VELKLinkUser::transportableDeviceChanged);
    sentIds();
    user->addTerminal(TrmlX, "x", true, TeamA);
    EXPECT_EQ(sentIds(), QList<quint16>({0x01D0}));
    // The terminal can be observed at once, but it is not transportable until a role reply names
    // the signed-in user as its pilot.
    EXPECT_EQ(observable.count(), 1);
    EXPECT_EQ(transportable.count(), 0);
    EXPECT_EQ(user->observableDevice().size(), 1);
    EXPECT_EQ(user->transportableDevice().size(), 0);

    // 130 changes nothing; 129 sets manager and pilot (the signed-in user).
    receive(frame(0x81D0, Ts + TeamA + TrmlX + u8(130) + Bob + Me));
    EXPECT_TRUE(a->getTerminalByCID(TrmlX)->trmlPilotCID().isEmpty());
    receive(frame(0x81D0, Ts + TeamA + TrmlX + u8(129) + Bob + Me));
    EXPECT_EQ(a->getTerminalByCID(TrmlX)->trmlPilotNickname(), QStringLiteral("Alice"));
    ASSERT_EQ(transportable.count(), 1);
    // The second argument tells the direction: false when the terminal becomes transportable for
    // this user, true when it ceases to be, as after the role change below.
    EXPECT_FALSE(transportable.at(0).at(1).toBool());
    EXPECT_EQ(user->transportableDevice().size(), 1);
    EXPECT_EQ(user->velkLinkDevices(true, TeamA).size(), 1);
    // The user model and the team hand out the same object, so a change made through one is seen
    // through the other.
    EXPECT_EQ(user->getVelkLinkTerminalByCID(TrmlX), a->getTerminalByCID(TrmlX));

    // Role change: pilot passes to Bob.
    QSignalSpy role(teams, &VELKLinkTeamsManager::modifyTrmlRoleChanged);
    // Here the member stands before the terminal, the reverse of the role reply's pattern where
    // the terminal follows the team. The last two bytes are the role and the result.
    receive(frame(0x81D1, Ts + TeamA + Bob + TrmlX + u8(2) + u8(129)));
    ASSERT_EQ(role.count(), 1);
    EXPECT_TRUE(role.at(0).at(0).toBool());
    EXPECT_EQ(a->getTerminalByCID(TrmlX)->trmlPilotNickname(), QStringLiteral("Bob"));
    EXPECT_EQ(transportable.count(), 2);
    EXPECT_TRUE(transportable.at(1).at(1).toBool());
    // The result byte says 129, yet the change is reported as failed, because the team holds no
    // such terminal to apply it to. The next frame does the same with a member the team does not
    // have.
    receive(frame(0x81D1, Ts + TeamA + Bob + TrmlY + u8(2) + u8(129)));
    EXPECT_FALSE(role.at(1).at(0).toBool());
    EXPECT_EQ(role.at(1).at(1).toString(), VELKLinkTeamsManager::tr("修改终端接入角色失败，设备获取错误"));
    receive(frame(0x81D1, Ts + TeamA + Carol + TrmlX + u8(3) + u8(129)));
    EXPECT_EQ(role.at(2).at(1).toString(), VELKLinkTeamsManager::tr("修改终端接入角色失败，成员获取错误"));
    receive(frame(0x81D1, Ts + TeamA + Bob + TrmlX + u8(1) + u8(129)));
    EXPECT_TRUE(role.at(3).at(0).toBool());

    // Leaving removes the team before the signal.
    QSignalSpy left(teams, &VELKLinkTeamsManager::leaveTeamResultChanged);
    // The handler reads the model while the signal is being emitted; a spy inspected afterwards
    // could not tell which came first. The -1 would remain if the signal never came.
    int teamsWhenSignalled = -1;
    QObject::connect(teams, &VELKLinkTeamsManager::leaveTeamResultChanged,
                     [&] { teamsWhenSignalled = user->velkLinkTeams().size(); });
    receive(frame(0x80D6, Ts + TeamA + u8(129)));
    EXPECT_EQ(teamsWhenSignalled, 1);
    EXPECT_EQ(user->getVelkLinkTeamByTeamCID(TeamA), nullptr);

    // Sign-out clears teams and counters; the next sign-in is ready again.
    user->setUserStatus(VELKLinkUser::UserStatusOffLine);
    flushDeletes();
    EXPECT_TRUE(user->velkLinkTeams().isEmpty());
    EXPECT_EQ(user->numberOfInitializeTeam(), 0);
    user->setUserStatus(VELKLinkUser::UserStatusOnLine);
    ready.clear();
    user->setNumberOfInitializeTeam(1);
    EXPECT_FALSE(user->teamInitDone());
    // The model is empty after the sign-out and no list reply has named this team, yet its
    // information counts towards the announced number and completes the start.
    receive(teamInfo(TeamB, "Eagles", Bob));
    EXPECT_EQ(ready.count(), 1);
}

TEST_F(TeamManager, InvalidInformationAsksNothingWithoutATeam)
{
    sentIds();
    // Twenty bytes end before the leading eight and a twenty-character team CID are complete, so
    // no team can be read from the frame. It must neither create one nor start the follow-up
    // requests.
    receive(frame(0x80DA, QByteArray(20, '\0')));
    EXPECT_TRUE(sentIds().isEmpty());
    EXPECT_TRUE(user->velkLinkTeams().isEmpty());
}

TEST_F(TeamManager, ActionResults)
{
    user->addVelkLinkTeam(TeamA, "Hawks");
    QSignalSpy created(teams, &VELKLinkTeamsManager::createTeamResultChanged);
    QSignalSpy renamed(teams, &VELKLinkTeamsManager::modifyTeamNameResultChanged);
    QSignalSpy replied(teams, &VELKLinkTeamsManager::replyTeamInvitationsResultChanged);
    QSignalSpy removed(teams, &VELKLinkTeamsManager::removeMemberResultChanged);
    QSignalSpy dissolved(teams, &VELKLinkTeamsManager::dissolveTeamResultChanged);
    QSignalSpy invited(teams, &VELKLinkTeamsManager::addMemberResultChanged);

    sentIds();
    // A created team is not entered from this reply directly; success asks for the team count
    // again, which starts the list chain. A failure asks for nothing and carries a text for its
    // code.
    receive(frame(0x80D0, Ts + TeamB + u8(6) + "Eagles" + u8(129)));
    EXPECT_EQ(sentIds(), QList<quint16>({0x00D8}));
    EXPECT_TRUE(created.at(0).at(0).toBool());
    receive(frame(0x80D0, Ts + TeamB + u8(6) + "Eagles" + u8(1)));
    EXPECT_TRUE(sentIds().isEmpty());
    EXPECT_FALSE(created.at(1).at(0).toBool());
    EXPECT_EQ(created.at(1).at(1).toString(), VELKLinkCommonInterface::createTeamResultDescription(1));

    receive(frame(0x80D1, Ts + TeamA + u8(7) + "Falcons" + u8(129)));
    EXPECT_EQ(user->getVelkLinkTeamByTeamCID(TeamA)->name(), QStringLiteral("Falcons"));
    // Cut off right after the team CID, without name and result. The handler still answers with a
    // signal, so a caller is not left waiting.
    receive(frame(0x80D1, Ts + TeamA));
    EXPECT_EQ(renamed.at(1).at(1).toString(), QStringLiteral("message data error"));

    // Success and joined are separate: 129 is both, 130 is a reply that went through without
    // joining, and 4 is a failure.
    const struct
    {
        int result;
        bool success, joined;
    } answers[] = {{129, true, true}, {130, true, false}, {4, false, false}};
    for (const auto &a : answers) {
        replied.clear();
        sentIds();
        receive(frame(0x80D3, Ts + TeamA + u8(5) + "Hawks" + u8(a.result)));
        EXPECT_TRUE(sentIds().isEmpty()) << "the model changes by the member-joined notice";
        ASSERT_EQ(replied.count(), 1);
        EXPECT_EQ(replied.at(0).at(0).toBool(), a.success) << a.result;
        EXPECT_EQ(replied.at(0).at(2).toBool(), a.joined) << a.result;
        EXPECT_EQ(replied.at(0).at(4).toString(), QStringLiteral("Hawks"));
    }

    // The member is put in by hand, so the frames act on a known list. Result 1 must leave him
    // there, and 129 takes him out.
    user->getVelkLinkTeamByTeamCID(TeamA)->addMember(Bob, "Bob");
    receive(frame(0x80D5, Ts + TeamA + Bob + u8(1)));
    EXPECT_EQ(user->getVelkLinkTeamByTeamCID(TeamA)->teamMembers().size(), 1);
    // Drops the entry of the failed attempt, so index 0 is the successful removal and index 1 the
    // failure after it, whose text stays empty.
    removed.clear();
    receive(frame(0x80D5, Ts + TeamA + Bob + u8(129)));
    EXPECT_TRUE(user->getVelkLinkTeamByTeamCID(TeamA)->teamMembers().isEmpty());
    EXPECT_EQ(removed.at(0).at(1).toString(),
              VELKLinkTeamsManager::tr("成员%1被从团队%2中移除").arg(QString(Bob), QString(TeamA)));
    receive(frame(0x80D5, Ts + TeamA + Bob + u8(1)));
    EXPECT_TRUE(removed.at(1).at(1).toString().isEmpty());

    // The fields are found by position and length. The nickname's length byte sits at offset 92 (8
    // + 20 + 1 + 2 + 1 + 11 + 1 + 48), so a change to a field before it shifts the name and the
    // result.
    const QByteArray invite = Ts + TeamA + u8(1) + u16(86) + u8(11) + "13900000002" + u8(0) +
                              QByteArray(48, '\0') + u8(3) + "Bob" + u8(129);
    receive(frame(0x80D2, invite));
    EXPECT_EQ(invited.at(0).at(3).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(invited.at(0).at(5).toString(), QStringLiteral("13900000002"));

    receive(frame(0x80D7, Ts + TeamA + u8(129)));
    EXPECT_TRUE(dissolved.at(0).at(0).toBool());
    EXPECT_TRUE(user->velkLinkTeams().isEmpty());
}

TEST_F(TeamManager, RequestsAndRefusedNames)
{
    QSignalSpy created(teams, &VELKLinkTeamsManager::createTeamResultChanged);
    sentIds();
    // Names that are too short are refused locally: the return value is 0 and no frame leaves. The
    // third name has one character once its spaces are cut. The two creations also emit the result
    // signal, so a view listening to it learns of the refusal.
    EXPECT_EQ(teams->createTeam("x"), 0);
    EXPECT_EQ(teams->createTeam(QString()), 0);
    EXPECT_EQ(teams->modifyTeamName(TeamA, "  y  "), 0);
    EXPECT_TRUE(sentIds().isEmpty());
    ASSERT_EQ(created.count(), 2);
    EXPECT_EQ(created.at(0).at(1).toString(), QStringLiteral("团队名称指定长度有误"));

    // Zero is reserved for a refused request, and two equal requests still get different numbers,
    // so their answers can be told apart.
    const ushort first = teams->createTeam("Hawks");
    const ushort second = teams->createTeam("Hawks");
    EXPECT_NE(first, 0);
    EXPECT_NE(second, first);
    sent->clear();
    teams->leaveTeam("  " + TeamA + " ");
    teams->dissolveTeam(" " + TeamA);
    // leaveTeam trims the CID before sending, while dissolveTeam puts it into the body as given,
    // with the space.
    EXPECT_EQ(sentBodies(0x00D6).value(0).mid(8), TeamA);
    EXPECT_EQ(sentBodies(0x00D7).value(0).mid(8), " " + TeamA);
    sent->clear();
    teams->modifyTeamName(TeamA, QStringLiteral("  Falcons "));
    // The length byte is 7, counted after trimming; the spaces around the name are not sent.
    EXPECT_EQ(sentBodies(0x00D1).value(0).mid(8), TeamA + u8(7) + "Falcons");
    EXPECT_EQ(teams->replyTeamInvitations(nullptr, 129), 0);
}

TEST(TeamTexts, BothLanguages)
{
    VELKCloud *cloud = VELKCloud::instance();
    // The Chinese source texts are the lookup keys, so each key here must match the one in the
    // manager character for character. Placeholders are filled after the translation, which lets
    // each language arrange them freely.
    cloud->setLanguage(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(VELKLinkTeamsManager::tr("成员%1被从团队%2中移除").arg("B", "T"),
              QStringLiteral("Member B was removed from team T"));
    EXPECT_EQ(VELKLinkTeamsManager::tr("修改终端接入角色失败，设备获取错误"),
              QStringLiteral("Failed to modify the device access role: device not found"));
    EXPECT_EQ(VELKLinkTeamsManager::tr("消息错误"), QStringLiteral("Message error"));
    // In Chinese the key itself is the text. The language belongs to the process-wide facade, so
    // this last switch also decides what tests running afterwards see.
    cloud->setLanguage(QLocale(QStringLiteral("zh_CN")));
    EXPECT_EQ(VELKLinkTeamsManager::tr("修改终端接入角色失败，成员获取错误"),
              QStringLiteral("修改终端接入角色失败，成员获取错误"));
}
