// Teams end to end against the cloud simulator, with two accounts. The facade
// is one per process: Alice is signed in here, Bob in a second run of this
// program (the child), which signs in, takes commands on standard input and
// answers each "snapshot" with one JSON line describing its team model.
//
// Alice creates a team, the simulator binds a terminal to it, Alice invites
// Bob, Bob accepts through the invitation in his inbox; both models then show
// the team, its members and its terminal. A rename, a role change, Bob's
// removal and, after a second invitation, the dissolution reach both models:
// Alice's through the answers, Bob's through the pushed notices.
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkMessage.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "stretched_wait.h"

#include "child_run.h"
#include "qt_printers.h"
#include "test_outcome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Bounds one wait, not the whole test. signIn() alone can use it up twice, first for the
// connection and then for the login.
constexpr int WaitMs = 15000;
// The accounts' CIDs must equal those the simulator assigns, since the models are compared against
// them. The relay's CID is chosen here and handed to the simulator with team_device.
const QByteArray Alice("U-DEMO-ALICE-0000001");
const QByteArray Bob("U-DEMO-BOB-000000002");
const QByteArray Relay("D-TEAM-RELAY-0000001");

// Both tests call this before they first ask for VELKCloud::instance(), so the facade starts with
// the simulator's ports and these timings. The two processes differ in where the ports come from:
// the simulator object here, environment variables in the child.
void configure(quint16 tcpPort, quint16 udpPort)
{
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ8FE6MQ8JG4B8IB5FYO");
    config.tcpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = tcpPort;
    config.udpHost = QStringLiteral("127.0.0.1");
    config.udpPort = udpPort;
    VELKCloud::setGlobalConfig(config);
    VELKCloud::LinkTimings timings;
    timings.heartbeatInterval = 1000;
    timings.tcpRetryStep = 100;
    timings.udpKeyExchangeMinimum = 400;
    VELKCloud::setLinkTimings(timings);
}

// Runs the event loop until `ok` holds; false when the time is up. (Qt Test's
// QTRY macros cannot be used here: under GoogleTest a failed one only returns.)
bool waitUntil(const std::function<bool()> &ok, int ms = WaitMs)
{
    return kestrow_test::waitFor(ok, ms);
}

// Works in two steps: wait for the connection to reach the Exchanged state, then log in and wait
// for the result. It returns false on a timeout as well as on a refused login.
bool signIn(const QString &account, const QString &password)
{
    VELKCloud *cloud = VELKCloud::instance();
    VELKLinkUser *user = cloud->velkLinkUserInstance();
    QElapsedTimer clock;
    clock.start();
    // The loop also ends when the time is up; the login is then tried anyway and its own wait
    // decides. qWait keeps the event loop running, without which the connection could make no
    // progress.
    while (cloud->tcpConnectivityState() != int(VELKLinkClientTcp::Exchanged) && clock.elapsed() < WaitMs) {
        QTest::qWait(20);
    }
    // Created before the request goes out, so the answer cannot slip past. The spy's first entry
    // is read after wait() has reported a signal, never from an empty list.
    QSignalSpy login(user->velkLinkUserManagerInstance(), &VELKLinkUserManager::loginResultChanged);
    user->velkLinkUserManagerInstance()->login(account, password, 1, 0);
    return login.wait(WaitMs) && login.at(0).at(0).toBool();
}

// The team model as plain data, the same form in both processes.
QJsonObject snapshot(VELKLinkUser *user)
{
    QJsonArray teams;
    for (VELKLinkTeam *team : user->velkLinkTeams()) {
        QJsonArray members;
        for (VELKLinkTeamMember *m : team->teamMembers()) {
            // CID and nickname are joined into one string, so a single list comparison covers
            // identity, name and order.
            members.append(m->memberCID() + QLatin1Char('/') + m->memberNickname());
        }
        QJsonArray devices;
        for (VELKLinkTerminal *t : team->teamDevices()) {
            devices.append(QJsonObject{{QStringLiteral("cid"), t->cid()},
                                       {QStringLiteral("remark"), t->remark()},
                                       {QStringLiteral("pilot"), t->trmlPilotCID()},
                                       {QStringLiteral("pilotNickname"), t->trmlPilotNickname()},
                                       {QStringLiteral("manager"), t->managerCID()}});
        }
        teams.append(QJsonObject{{QStringLiteral("cid"), team->cid()},
                                 {QStringLiteral("name"), team->name()},
                                 {QStringLiteral("owner"), team->ownerCID()},
                                 {QStringLiteral("isMine"), team->isMine()},
                                 {QStringLiteral("members"), members},
                                 {QStringLiteral("devices"), devices}});
    }
    QJsonArray invitations;
    for (VELKLinkMessage *m : user->velkLinkMessages()) {
        // Invitations already answered are left out. The test depends on this to recognise a fresh
        // invitation after an earlier one was accepted or refused.
        if (m->messageType() == VELKLinkDataStruct::MessageTypeNotcieTeamInvitation && !m->submitted()) {
            invitations.append(QString::number(m->messageID()));
        }
    }
    // Two plain counts that are read against each other: equal when the account pilots no team
    // terminal, and transportable one higher when it pilots the relay.
    return {{QStringLiteral("teams"), teams},
            {QStringLiteral("invitations"), invitations},
            {QStringLiteral("transportable"), user->transportableDevice().size()},
            {QStringLiteral("personal"), user->devices().size()}};
}

// Returns an empty object unless there is exactly one team. Lookups in an empty object give empty
// values, so a polling condition can go through this at any moment without checking first.
QJsonObject onlyTeam(const QJsonObject &model)
{
    const QJsonArray teams = model.value(QStringLiteral("teams")).toArray();
    return teams.size() == 1 ? teams.at(0).toObject() : QJsonObject();
}

// An empty team gives an empty list, so this can be chained onto onlyTeam() while the model is
// still being filled.
QStringList members(const QJsonObject &team)
{
    QStringList out;
    for (const QJsonValue &v : team.value(QStringLiteral("members")).toArray()) {
        out << v.toString();
    }
    return out;
}

// Like onlyTeam(): anything but exactly one terminal gives an empty object, and a condition on its
// pilot simply does not hold yet.
QJsonObject device(const QJsonObject &team)
{
    const QJsonArray devices = team.value(QStringLiteral("devices")).toArray();
    return devices.size() == 1 ? devices.at(0).toObject() : QJsonObject();
}

// ---- Bob: the second process ----------------------------------------------------------

constexpr const char *ChildVariable = "KESTROW_TEAMS_PEER_CHILD";

// Tells the two roles of this program apart by an environment variable. Each of the two tests
// below skips itself in the process meant for the other.
bool childMode()
{
    return childrun::isChild(ChildVariable);
}

TEST(TeamsPeerChild, Bob)
{
    if (!childMode()) {
        SKIP_RUNS_ELSEWHERE("runs as the second account of TeamsPeer.TwoAccounts");
    }
    // The parent passes the ports when it starts the child. A variable that is not set reads as 0.
    configure(quint16(qEnvironmentVariableIntValue("KESTROW_SIM_TCP")),
              quint16(qEnvironmentVariableIntValue("KESTROW_SIM_UDP")));
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    VELKLinkTeamsManager *teams = user->velkLinkTeamsManagerInstance();
    ASSERT_TRUE(signIn(QStringLiteral("bob@example.com"), QStringLiteral("bob-pass-2")));
    // Said after the login has succeeded. Bobs::start() waits for exactly this line, so the parent
    // does not go on with an account that is still signing in.
    childrun::say("ready");
    // Handles one command at a time and writes one reply for each of snapshot, accept, reject and
    // leave. A new command needs a reply too, because the parent waits for it. Returning false, on
    // quit, ends the loop.
    childrun::serve([&](const QByteArray &command) {
        if (command == "snapshot") {
            // The compact form contains no line breaks, which keeps the whole model on the one
            // line the parent reads.
            childrun::say(QJsonDocument(snapshot(user)).toJson(QJsonDocument::Compact));
        } else if (command == "accept" || command == "reject") {
            // The open invitation of the inbox, answered as its buttons do.
            const uchar operation = command == "accept"
                                        ? VELKLinkDataStruct::TeamInvitationReplyOperationAgress
                                        : VELKLinkDataStruct::TeamInvitationReplyOperationRejection;
            for (VELKLinkMessage *m : user->velkLinkMessages()) {
                if (m->messageType() == VELKLinkDataStruct::MessageTypeNotcieTeamInvitation &&
                    !m->submitted()) {
                    teams->replyTeamInvitations(m, operation);
                    // Marks the invitation as answered, which takes it out of the snapshot.
                    // Without this a later accept would pick the same message again, and the
                    // parent would mistake it for a new invitation. The break limits a command to
                    // one invitation.
                    m->setSubmitted(true);
                    break;
                }
            }
            // Confirms that the command was handled, not that the cloud has agreed. The parent
            // therefore watches the models for the effect.
            childrun::say("answered");
        } else if (command.startsWith("leave ")) {
            // Six is the length of "leave " with its space; the rest of the command is the team
            // CID.
            teams->leaveTeam(command.mid(6));
            childrun::say("left");
        }
        return command != "quit";
    });
}

// ---- Alice: the test ------------------------------------------------------------------

class Bobs
{
public:
    // True once the child runs and has reported its login. Reading the ready line here also keeps
    // it from being taken for the reply to the first command.
    bool start(CloudSimulator &sim)
    {
        return run.start(ChildVariable, "TeamsPeerChild.Bob",
                         {{QStringLiteral("KESTROW_SIM_TCP"), QString::number(sim.tcpPort())},
                          {QStringLiteral("KESTROW_SIM_UDP"), QString::number(sim.udpPort())}},
                         WaitMs) &&
               line() == "ready";
    }

    QByteArray line() { return run.line(WaitMs); }

    // Asks the child for a fresh snapshot each time, so two calls can give different models while
    // notices are still arriving.
    QJsonObject model() { return QJsonDocument::fromJson(run.ask("snapshot", WaitMs)).object(); }

    // Polls Bob's model until `ok` holds or the time is up; the last model read.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &ok)
    {
        // Reads the model at least once and returns the last one even if the condition was never
        // met. Callers must check the result themselves, and can print it in the failure message.
        QElapsedTimer clock;
        clock.start();
        QJsonObject m = model();
        while (!ok(m) && clock.elapsed() < WaitMs) {
            QTest::qWait(50);
            m = model();
        }
        return m;
    }

    // Waits for the child's reply and drops it. On return the request has been issued in the
    // child, but its effect on either model may still be on the way.
    void send(const QByteArray &command) { (void)run.ask(command, WaitMs); }

private:
    childrun::ChildRun run;
};

// Timestamps go to stderr, which shows in a slow or hanging run which stage took the time.
void stage(QElapsedTimer &clock)
{
    std::fprintf(stderr, "stage at %lld ms\n", static_cast<long long>(clock.elapsed()));
}

QString json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TEST(TeamsPeer, TwoAccounts)
{
    if (childMode()) {
        SKIP_RUNS_ELSEWHERE("the second account's process runs TeamsPeerChild.Bob only");
    }
    QElapsedTimer clock;
    clock.start();
    CloudSimulator sim;
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    // The ports are known once the simulator has started, so the configuration has to follow
    // start() and precede the first use of the facade.
    configure(sim.tcpPort(), sim.udpPort());
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    VELKLinkTeamsManager *teams = user->velkLinkTeamsManagerInstance();
    ASSERT_TRUE(signIn(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));
    // Waits for the initial team load to finish, so that its replies do not mix with those of the
    // team created below. An account without teams becomes ready too.
    ASSERT_TRUE(waitUntil([&] { return user->teamInitDone(); }));

    Bobs bob;
    ASSERT_TRUE(bob.start(sim)) << "the second account did not sign in";
    ASSERT_TRUE(bob.model().value(QStringLiteral("teams")).toArray().isEmpty());

    stage(clock);
    // ---- Alice creates a team; the simulator binds a terminal to it
    QSignalSpy created(teams, &VELKLinkTeamsManager::createTeamResultChanged);
    EXPECT_EQ(teams->createTeam(QStringLiteral("x")), 0) << "one byte is not a team name";
    ASSERT_NE(teams->createTeam(QStringLiteral("Hawks")), 0);
    ASSERT_TRUE(created.wait(WaitMs));
    ASSERT_TRUE(created.last().at(0).toBool()) << qPrintable(created.last().at(1).toString());
    // The new team's CID is the third argument of the result signal, and the rest of the test
    // addresses the team by it.
    const QByteArray teamCID = created.last().at(2).toString().toLatin1();
    // The creation signal comes before the team is complete: the team list, its information and
    // its members arrive through further replies. The condition therefore checks for the team, its
    // owner and its one member in turn.
    ASSERT_TRUE(waitUntil([&] {
        return user->getVelkLinkTeamByTeamCID(teamCID) && user->getVelkLinkTeamByTeamCID(teamCID)->isMine() &&
               user->getVelkLinkTeamByTeamCID(teamCID)->teamMembers().size() == 1;
    }));
    // This pointer is used up to the last invitation. Dissolving the team removes it from the
    // model, and after that the test looks at the user model instead.
    VELKLinkTeam *team = user->getVelkLinkTeamByTeamCID(teamCID);
    EXPECT_EQ(team->name(), QStringLiteral("Hawks"));
    EXPECT_EQ(team->ownerNickname(), QStringLiteral("Alice"));

    sim.command(QStringLiteral("team_device"), {{QStringLiteral("team"), QString::fromLatin1(teamCID)},
                                                {QStringLiteral("cid"), QString::fromLatin1(Relay)},
                                                {QStringLiteral("remark"), QStringLiteral("Relay")}});
    teams->queryTeamByTeamCID(teamCID); // as the team view's refresh does
    // The terminal and its roles come with separate replies, so waiting for the terminal alone
    // could read the pilot too early.
    ASSERT_TRUE(waitUntil([&] {
        return team->getTerminalByCID(Relay) &&
               team->getTerminalByCID(Relay)->trmlPilotCID() == QString::fromLatin1(Alice);
    }));
    EXPECT_EQ(team->getTerminalByCID(Relay)->remark(), QStringLiteral("Relay"));
    EXPECT_EQ(team->getTerminalByCID(Relay)->trmlPilotNickname(), QStringLiteral("Alice"));
    // Alice pilots the relay, so it counts on top of her personal devices.
    ASSERT_TRUE(waitUntil([&] { return user->transportableDevice().size() == user->devices().size() + 1; }))
        << user->transportableDevice().size();

    stage(clock);
    // ---- Alice invites Bob; Bob accepts through his inbox
    QSignalSpy invited(teams, &VELKLinkTeamsManager::addMemberResultChanged);
    // The spaces around the account must not keep the invitation from reaching Bob. Later rounds
    // invite him by phone number, the other form of account.
    teams->addTeamMember(QStringLiteral(" bob@example.com "), teamCID);
    ASSERT_TRUE(invited.wait(WaitMs));
    EXPECT_TRUE(invited.last().at(0).toBool()) << qPrintable(invited.last().at(1).toString());
    EXPECT_EQ(invited.last().at(3).toString(), QStringLiteral("Bob"));
    // The accept command answers an invitation that is already in the inbox, so the test has to
    // see it there before sending the command.
    QJsonObject b = bob.waitFor(
        [](const QJsonObject &m) { return !m.value(QStringLiteral("invitations")).toArray().isEmpty(); });
    ASSERT_EQ(b.value(QStringLiteral("invitations")).toArray().size(), 1) << qPrintable(json(b));
    bob.send("accept");
    // The order matters: the owner comes first in both models, although Bob's own process holds
    // Bob as the signed-in user.
    const QStringList both = {QString::fromLatin1(Alice) + "/Alice", QString::fromLatin1(Bob) + "/Bob"};
    // Waits for the pilot as well as for the members, since the checks below read both and they
    // need not arrive together.
    b = bob.waitFor([&](const QJsonObject &m) {
        return members(onlyTeam(m)) == both &&
               !device(onlyTeam(m)).value(QStringLiteral("pilot")).toString().isEmpty();
    });
    QJsonObject t = onlyTeam(b);
    EXPECT_EQ(t.value(QStringLiteral("cid")).toString(), QString::fromLatin1(teamCID)) << qPrintable(json(b));
    EXPECT_EQ(t.value(QStringLiteral("name")).toString(), QStringLiteral("Hawks"));
    EXPECT_FALSE(t.value(QStringLiteral("isMine")).toBool());
    EXPECT_EQ(members(t), both);
    EXPECT_EQ(device(t).value(QStringLiteral("cid")).toString(), QString::fromLatin1(Relay));
    EXPECT_EQ(device(t).value(QStringLiteral("pilotNickname")).toString(), QStringLiteral("Alice"));
    // Bob sees the relay in the team, but it does not count as transportable for him while Alice
    // is its pilot.
    EXPECT_EQ(b.value(QStringLiteral("transportable")).toInt(), b.value(QStringLiteral("personal")).toInt())
        << "Bob does not pilot the relay";
    // Alice learns of the answer by a push.
    ASSERT_TRUE(waitUntil([&] { return team->teamMembers().size() == 2; })) << team->teamMembers().size();
    EXPECT_EQ(members(onlyTeam(snapshot(user))), both);

    stage(clock);
    // ---- rename
    QSignalSpy renamed(teams, &VELKLinkTeamsManager::modifyTeamNameResultChanged);
    // The outer spaces are dropped and the inner one stays. The name mixes Chinese and Latin
    // characters, so it also has to survive encoding on the way to both accounts.
    teams->modifyTeamName(teamCID, QStringLiteral(" 猎鹰 Falcons "));
    ASSERT_TRUE(renamed.wait(WaitMs));
    EXPECT_TRUE(renamed.last().at(0).toBool());
    EXPECT_EQ(team->name(), QStringLiteral("猎鹰 Falcons"));
    b = bob.waitFor([](const QJsonObject &m) {
        return onlyTeam(m).value(QStringLiteral("name")).toString() == QStringLiteral("猎鹰 Falcons");
    });
    EXPECT_EQ(onlyTeam(b).value(QStringLiteral("name")).toString(), QStringLiteral("猎鹰 Falcons"))
        << qPrintable(json(b));

    stage(clock);
    // ---- role change: Bob becomes the relay's pilot
    QSignalSpy role(teams, &VELKLinkTeamsManager::modifyTrmlRoleChanged);
    // Set up before the request, because the model changes and emits while the answer is handled.
    // When role.wait() returns, the signal for the relay has already been recorded.
    QSignalSpy transportable(user, &VELKLinkUser::transportableDeviceChanged);
    teams->modifyTrmlRole(teamCID, Bob, Relay, VELKLinkDataStruct::TeamTrmlAccessRolePilot);
    ASSERT_TRUE(role.wait(WaitMs));
    EXPECT_TRUE(role.last().at(0).toBool()) << qPrintable(role.last().at(1).toString());
    EXPECT_EQ(team->getTerminalByCID(Relay)->trmlPilotNickname(), QStringLiteral("Bob"));
    ASSERT_GE(transportable.count(), 1);
    EXPECT_EQ(transportable.last().at(0).toByteArray(), Relay);
    // True as second argument means that the terminal was lost to this user.
    EXPECT_TRUE(transportable.last().at(1).toBool()) << "Alice no longer pilots it";
    b = bob.waitFor([](const QJsonObject &m) {
        return device(onlyTeam(m)).value(QStringLiteral("pilotNickname")).toString() == QStringLiteral("Bob");
    });
    EXPECT_EQ(device(onlyTeam(b)).value(QStringLiteral("pilot")).toString(), QString::fromLatin1(Bob))
        << qPrintable(json(b));
    // The mirror image of the check after Bob joined: the relay now counts for him, one above his
    // personal devices.
    EXPECT_EQ(b.value(QStringLiteral("transportable")).toInt(),
              b.value(QStringLiteral("personal")).toInt() + 1);

    stage(clock);
    // ---- removal
    QSignalSpy removed(teams, &VELKLinkTeamsManager::removeMemberResultChanged);
    teams->removeTeamMember(teamCID, Bob);
    ASSERT_TRUE(removed.wait(WaitMs));
    EXPECT_TRUE(removed.last().at(0).toBool());
    // Alice's model is read right after the result signal, without polling: the answer has taken
    // the member out by then. Bob's process learns of it by a notice, hence the wait below.
    EXPECT_EQ(members(onlyTeam(snapshot(user))), QStringList({QString::fromLatin1(Alice) + "/Alice"}));
    b = bob.waitFor(
        [](const QJsonObject &m) { return m.value(QStringLiteral("teams")).toArray().isEmpty(); });
    EXPECT_TRUE(b.value(QStringLiteral("teams")).toArray().isEmpty()) << qPrintable(json(b));

    stage(clock);
    // ---- invited again: Bob refuses, then joins and leaves
    auto invite = [&] {
        // Clearing makes last() refer to this invitation and not to the one of an earlier round.
        invited.clear();
        teams->addTeamMember(QStringLiteral("13900000002"), teamCID);
        if (!invited.wait(WaitMs) || !invited.last().at(0).toBool()) {
            return false;
        }
        // A non-empty list means a new invitation here, because the child has marked each earlier
        // one as answered. The lambda returns false if the invitation is refused or does not show
        // up in time.
        const QJsonObject m = bob.waitFor(
            [](const QJsonObject &m) { return !m.value(QStringLiteral("invitations")).toArray().isEmpty(); });
        return !m.value(QStringLiteral("invitations")).toArray().isEmpty();
    };
    ASSERT_TRUE(invite());
    bob.send("reject");
    // A refusal changes neither team model, so there is nothing in them to wait for. The
    // simulator's list of open invitations becoming empty shows that the answer has arrived, and
    // both models can then be checked as unchanged.
    ASSERT_TRUE(waitUntil([&] {
        return sim.command(QStringLiteral("teams")).value(QStringLiteral("invitations")).toArray().isEmpty();
    }));
    EXPECT_TRUE(bob.model().value(QStringLiteral("teams")).toArray().isEmpty());
    EXPECT_EQ(team->teamMembers().size(), 1);
    ASSERT_TRUE(invite());
    bob.send("accept");
    ASSERT_TRUE(waitUntil([&] { return team->teamMembers().size() == 2; }));
    b = bob.waitFor([&](const QJsonObject &m) { return members(onlyTeam(m)).size() == 2; });
    ASSERT_EQ(members(onlyTeam(b)).size(), 2) << qPrintable(json(b));
    // The child replies as soon as it has sent the request, so the departure is awaited in Bob's
    // model first and then in Alice's.
    bob.send("leave " + teamCID);
    b = bob.waitFor(
        [](const QJsonObject &m) { return m.value(QStringLiteral("teams")).toArray().isEmpty(); });
    EXPECT_TRUE(b.value(QStringLiteral("teams")).toArray().isEmpty()) << qPrintable(json(b));
    ASSERT_TRUE(waitUntil([&] { return team->teamMembers().size() == 1; }))
        << "Alice learns of the departure";

    stage(clock);
    // ---- invited once more, then the team is dissolved
    ASSERT_TRUE(invite());
    bob.send("accept");
    b = bob.waitFor([&](const QJsonObject &m) { return members(onlyTeam(m)).size() == 2; });
    ASSERT_EQ(members(onlyTeam(b)).size(), 2) << qPrintable(json(b));
    // Both sides must show two members before the team is dissolved; otherwise Bob's empty list
    // afterwards could stem from a join that had not yet arrived.
    ASSERT_TRUE(waitUntil([&] { return team->teamMembers().size() == 2; })) << team->teamMembers().size();

    QSignalSpy dissolved(teams, &VELKLinkTeamsManager::dissolveTeamResultChanged);
    teams->dissolveTeam(teamCID);
    ASSERT_TRUE(dissolved.wait(WaitMs));
    EXPECT_TRUE(dissolved.last().at(0).toBool());
    // The team is gone from Alice's model by the time the result signal has been received. Bob's
    // model follows by a notice, and the simulator is asked last to confirm that the team no
    // longer exists there.
    EXPECT_TRUE(user->velkLinkTeams().isEmpty());
    b = bob.waitFor(
        [](const QJsonObject &m) { return m.value(QStringLiteral("teams")).toArray().isEmpty(); });
    EXPECT_TRUE(b.value(QStringLiteral("teams")).toArray().isEmpty()) << qPrintable(json(b));
    EXPECT_TRUE(sim.command(QStringLiteral("teams")).value(QStringLiteral("teams")).toArray().isEmpty());

    stage(clock);
    // ---- sign-out leaves nothing; the next sign-in is ready again
    QSignalSpy ready(user, &VELKLinkUser::teamInitializeDone);
    user->velkLinkUserManagerInstance()->logout();
    // Checked directly after logout() without waiting: clearing the teams and the counter does not
    // depend on an answer from the cloud.
    EXPECT_TRUE(user->teams().isEmpty());
    EXPECT_EQ(user->numberOfInitializeTeam(), 0);
    ASSERT_TRUE(signIn(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));
    // The signal may already have come while signIn() was running the event loop. wait() reacts to
    // a new signal, not to one recorded earlier, so the count is looked at first.
    ASSERT_TRUE(ready.count() > 0 || ready.wait(WaitMs));
    EXPECT_TRUE(user->teams().isEmpty());
}

} // namespace
