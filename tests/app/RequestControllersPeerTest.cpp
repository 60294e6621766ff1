// The device, team and personal-centre controllers against the cloud
// simulator, in Chinese and in English: every operation with its success and
// the failures the cloud and the input checks give, the device lists as
// terminals come and go, and how replies are matched (the answered serial in
// flag word A). The pilot is signed in here; Bob, the second account, runs
// in a second run of this program (the facade is one per process) and
// answers invitations and leaves teams through his own team controller.
#include "whole_stacks.h"
#include "ControllerTestSupport.h"
#include "DeviceController.h"
#include "PersonalCenterController.h"
#include "QmlHarness.h"
#include "ShellPeer.h"
#include "ShellTestSupport.h"
#include "TeamController.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkMessage.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "Validator.h"

#include "child_run.h"
#include "qt_printers.h"
#include "qt_wait.h"
#include "test_outcome.h"

#include <QtQml>
#include <gtest/gtest.h>

using namespace controllertest;
using namespace shellpeer;
using VCI = VELKLinkCommonInterface;

namespace {

// The identities here, for accounts and terminals alike, are exactly 20 bytes long.
// DeviceController refuses other lengths before sending, as the bind with the first 19 bytes of
// Free shows, so a new constant must be padded to 20.
const QByteArray PilotCID("U-PILOT-000000000001");
const QByteArray BobCID("U-BOB-00000000000002");
const QByteArray Online("T-PILOT-ONLINE-00001");
const QByteArray Offline("T-PILOT-OFFLINE-0001");
const QByteArray BobsTerminal("T-BOB-TERMINAL-00001");
const QByteArray Free("T-FREE-TERMINAL-0001");
const QByteArray ForTeams("T-TEAM-TERMINAL-0001");
// Has the right length but is absent from the simulator's list in sim(), so requests with it pass
// the input check and are refused by the cloud.
const QByteArray Unknown("T-NOBODY-KNOWS-00001");

// One entry of the simulator's terminal list. The remark is the first eight bytes of the CID, so
// Online and Offline both start out as "T-PILOT-"; tell terminals apart by CID, not by remark.
QJsonObject terminal(const QByteArray &cid, const QString &owner, bool online)
{
    QJsonObject t{{QStringLiteral("cid"), QString::fromLatin1(cid)},
                  {QStringLiteral("remark"), QString::fromLatin1(cid.left(8))},
                  {QStringLiteral("online"), online}};
    // An unbound terminal has no owner key at all, rather than an empty one.
    if (!owner.isEmpty()) {
        t.insert(QStringLiteral("owner"), owner);
    }
    return t;
}

// The simulator with its opening stock: two terminals of the pilot's, one of them online, one of
// Bob's, and two without an owner. Tests share it through this function, so what a test binds,
// renames or dissolves stays for the next one unless it is put back.
CloudSimulator &sim()
{
    return simulator({{QStringLiteral("terminals"),
                       QJsonArray{terminal(Online, Pilot, true), terminal(Offline, Pilot, false),
                                  terminal(BobsTerminal, Bob, true), terminal(Free, QString(), true),
                                  terminal(ForTeams, QString(), true)}}});
}

VELKLinkUser *user()
{
    return VELKCloud::instance()->velkLinkUserInstance();
}

// Waits for a responser's answer.
::testing::AssertionResult waitAnswer(VELKResponser *r, int ms = WaitMs)
{
    // Reported as a failed assertion, because the wait below would dereference the pointer.
    if (!r) {
        return ::testing::AssertionFailure() << "no responser";
    }
    // qWaitFor runs the event loop while it waits, which lets replies and time-outs be handled. An
    // answer that is already there returns at once, so waiting a second time on the same responser
    // is harmless.
    if (!QTest::qWaitFor([r] { return r->state() != VELKResponser::NotAnswered; }, ms)) {
        return ::testing::AssertionFailure() << "no answer within " << ms << " ms";
    }
    return ::testing::AssertionSuccess();
}

// Whether the simulator received a TCP frame with this id after `since`.
bool received(int since, quint16 id)
{
    // Take `since` from lastSeq() just before the action under test. With an older value, an
    // earlier request with the same id would count as well.
    for (const QJsonValue &f : sim().receivedFrames(since)) {
        if (f.toObject().value(QStringLiteral("id")).toInt() == id) {
            return true;
        }
    }
    return false;
}

// The mark for received(): the number of the simulator's latest frame at this moment.
int lastSeq()
{
    return sim().status().value(QStringLiteral("lastSeq")).toInt();
}

// The cloud's own record of a terminal, so a test can check what really arrived there and not just
// what the client believes. An unknown CID gives an empty object, whose values read as empty
// strings.
QJsonObject simTerminal(const QByteArray &cid)
{
    for (const QJsonValue &t :
         sim().command(QStringLiteral("terminals")).value(QStringLiteral("terminals")).toArray()) {
        if (t.toObject().value(QStringLiteral("cid")).toString() == QString::fromLatin1(cid)) {
            return t.toObject();
        }
    }
    return {};
}

// Looked up by name because the CID of a new team is not known beforehand; TeamOperations learns
// it from here. The first match wins, and no match gives an empty object.
QJsonObject simTeam(const QString &name)
{
    for (const QJsonValue &t :
         sim().command(QStringLiteral("teams")).value(QStringLiteral("teams")).toArray()) {
        if (t.toObject().value(QStringLiteral("name")).toString() == name) {
            return t.toObject();
        }
    }
    return {};
}

bool signIn(const QString &account, const QString &password)
{
    // A login needs a usable link, and right after the start or a sign-out the connection may
    // still be under way.
    if (!QTest::qWaitFor([] { return linkUsable(); }, WaitMs)) {
        return false;
    }
    // The spy is connected before login() is called so that the result cannot slip by. wait()
    // counts emissions that come while it runs; the first argument of the first one tells whether
    // the login succeeded.
    QSignalSpy login(users(), &VELKLinkUserManager::loginResultChanged);
    users()->login(account, password, 1, 0);
    return login.wait(WaitMs) && login.at(0).at(0).toBool();
}

// The stand-in for the Application: the link's state is the library's.
FakeShellHost &host()
{
    // Made once and not deleted, as are the suite's static controllers that are given its address.
    // Its two callbacks can be replaced by a test, which affects every controller built on this
    // host until they are set back.
    static FakeShellHost *h = [] {
        auto *made = new FakeShellHost;
        made->connectivity = [] { return VELKCloud::instance()->tcpConnectivityState(); };
        made->connected = [] { return linkUsable(); };
        return made;
    }();
    return *h;
}

// ---- Bob: the second process ---------------------------------------------------------------

constexpr const char *ChildVariable = "KESTROW_CONTROLLERS_PEER_CHILD";

// True in the process that SecondAccount starts. The fixtures ask this first and skip, so the
// child does not run the pilot's tests.
bool childMode()
{
    return childrun::isChild(ChildVariable);
}

// Waits for the answer and packs it into one line for the parent. Compact JSON contains no line
// breaks, those within strings being escaped, so one answer stays one line of the exchange.
// "answered" tells a time-out from a real answer.
QByteArray answerLine(VELKResponser *r)
{
    const bool got = waitAnswer(r);
    const Answer a = answerOf(r);
    return QJsonDocument(QJsonObject{{QStringLiteral("answered"), got},
                                     {QStringLiteral("state"), a.state},
                                     {QStringLiteral("message"), a.message},
                                     {QStringLiteral("data"), a.data.toString()}})
        .toJson(QJsonDocument::Compact);
}

VELKLinkMessage *openInvitation()
{
    VELKLinkMessage *found = nullptr;
    // The result of the wait is not needed: when the time runs out, `found` is still null and that
    // is what the caller gets. Skipping submitted invitations matters because the test invites Bob
    // several times, and an invitation he has answered may still be in the list.
    QTest::qWaitFor(
        [&] {
            for (VELKLinkMessage *m : user()->velkLinkMessages()) {
                if (m->messageType() == VELKLinkDataStruct::MessageTypeNotcieTeamInvitation &&
                    !m->submitted()) {
                    found = m;
                    return true;
                }
            }
            return false;
        },
        WaitMs);
    return found;
}

// The body of the second process. It signs Bob in, says "ready", then carries out one command per
// line until "quit": lang, accept, reject or leave. SecondAccount::start() picks this test by its
// name, so renaming it here means renaming it there too.
TEST(ControllersPeerChild, Bob)
{
    if (!childMode()) {
        SKIP_RUNS_ELSEWHERE("runs as the second account of the team tests");
    }
    // The ports come from the parent through the environment, so both accounts meet in the same
    // simulator. They have to be set before signIn(), which waits for the link to that cloud.
    configureCloud(quint16(qEnvironmentVariableIntValue("KESTROW_SIM_TCP")),
                   quint16(qEnvironmentVariableIntValue("KESTROW_SIM_UDP")));
    ASSERT_TRUE(signIn(Bob, BobPassword));
    TeamController teams(&host());
    std::unique_ptr<Language> language;
    // The parent's start() waits for this word. It is said after the sign-in and once the
    // controller exists, so the first command finds everything in place; when the sign-in fails it
    // is not said.
    childrun::say("ready");
    childrun::serve([&](const QByteArray &command) {
        if (command.startsWith("lang ")) {
            // The old language goes before the new one is made. Plain assignment would construct
            // the new object first and destroy the old one last, letting the old one's clean-up
            // run over the new one's set-up.
            language.reset();
            language = std::make_unique<Language>(QString::fromLatin1(command.mid(5)));
            childrun::say("ok");
        } else if (command == "accept" || command == "reject") {
            // Waits here if need be, since the invitation may reach this process a little after
            // the pilot's own request was answered.
            VELKLinkMessage *invitation = openInvitation();
            VELKResponser *r = teams.replyTeamInvitations(
                invitation, command == "accept" ? VELKLinkDataStruct::TeamInvitationReplyOperationAgress
                                                : VELKLinkDataStruct::TeamInvitationReplyOperationRejection);
            if (invitation) {
                // Marks it as dealt with, so that the next accept or reject finds the newer
                // invitation and not this one.
                invitation->setSubmitted(true);
            }
            childrun::say(answerLine(r));
        } else if (command.startsWith("leave ")) {
            // "leave " is six bytes long; the rest of the command is the team's CID.
            childrun::say(answerLine(teams.leaveTeam(command.mid(6))));
        }
        return command != "quit";
    });
}

// Bob, as the pilot's tests see him.
class SecondAccount
{
public:
    // Starts this program again, limited to the one test, and succeeds when the child's first line
    // is "ready". The ports are read from the running simulator and passed as decimal text.
    bool start()
    {
        return run.start(ChildVariable, "ControllersPeerChild.Bob",
                         {{QStringLiteral("KESTROW_SIM_TCP"), QString::number(sim().tcpPort())},
                          {QStringLiteral("KESTROW_SIM_UDP"), QString::number(sim().udpPort())}}) &&
               run.line() == "ready";
    }
    QByteArray ask(const QByteArray &command) { return run.ask(command); }
    QJsonObject answer(const QByteArray &command)
    {
        // A reply that is not a JSON object comes out as an empty one, in which "answered" reads
        // as false and the texts as empty, so the checks on it fail rather than crash.
        return QJsonDocument::fromJson(run.ask(command)).object();
    }

private:
    childrun::ChildRun run;
};

// ---- the pilot: the tests ------------------------------------------------------------------

class ControllersPeer : public ::testing::TestWithParam<const char *>
{
protected:
    // The three controllers are made once and serve both languages, so their state carries over
    // between the tests. In the second process nothing is made and the pointers stay null, which
    // is why SetUp() has to skip there.
    static void SetUpTestSuite()
    {
        if (childMode()) {
            return;
        }
        ASSERT_TRUE(sim().isRunning());
        // Online states are asked for at every refresh.
        user()->velkLinkDevicesManagerInstance()->setRefreshInterval(200);
        devices = new DeviceController(&host());
        teams = new TeamController(&host());
        personal = new PersonalCenterController(&host());
        // The controllers exist before the sign-in and take up the user's data as it arrives.
        // Waiting for the teams as well keeps the first test from working on half-loaded data.
        ASSERT_TRUE(signIn(Pilot, PilotPassword));
        ASSERT_EVENTUALLY(user()->teamInitDone(), WaitMs);
    }

    void SetUp() override
    {
        if (childMode()) {
            SKIP_RUNS_ELSEWHERE("the second account's process runs ControllersPeerChild.Bob only");
        }
        // Faults and scripted answers live in the shared simulator. Clearing both here keeps a
        // test that stopped half-way from spoiling the next one.
        ASSERT_TRUE(sim().resetFaults());
        sim().command(QStringLiteral("script"), {{QStringLiteral("clear"), true}});
        ASSERT_EVENTUALLY(linkUsable(), WaitMs);
        // The fixture signs in once for the suite; this covers the case that the pilot has since
        // gone offline.
        if (user()->userStatus() != VELKLinkUser::UserStatusOnLine) {
            ASSERT_TRUE(signIn(Pilot, PilotPassword));
        }
        // Set last, when the link and the sign-in are settled. From here on tr() in the tests and
        // the controllers' messages are in the same language, which the comparisons of texts rely
        // on.
        language = std::make_unique<Language>(QString::fromLatin1(GetParam()));
    }
    // Lets go of the language before the next test makes its own, so two do not overlap.
    void TearDown() override { language.reset(); }

    // Usable once SetUp() has got through; before that `language` is null.
    bool english() const { return language->english; }

    // Sends, waits for the answer and checks it.
    ::testing::AssertionResult expect(VELKResponser *r, int state, const QString &message,
                                      const QVariant &data = QVariant())
    {
        // A request refused before it is sent has a result without a parent,
        // which QML would take over; here the check frees it.
        const std::unique_ptr<VELKResponser> refused(r && !r->parent() ? r : nullptr);
        // A null responser passes through the line above unharmed and is reported here as "no
        // responser".
        const auto got = waitAnswer(r);
        if (!got) {
            return got;
        }
        return answered(r, state, message, english(), data);
    }

    // A scripted answer to the next request with that id.
    void script(quint16 request, const QJsonArray &answers)
    {
        // The list holds the replies to send, made with scripted(). An empty list means that the
        // request is taken and not answered, which is how the time-out of bind() is brought about.
        sim().command(QStringLiteral("script"),
                      {{QStringLiteral("request"), request}, {QStringLiteral("answers"), answers}});
    }
    // One reply for script(). The body is sent as hex because JSON cannot carry raw bytes. With
    // `serial` left at "request" the reply bears the serial of the request it answers; "other"
    // gives it a different one, so it matches nothing.
    static QJsonObject scripted(quint16 id, const QByteArray &body, const char *serial = "request")
    {
        return {{QStringLiteral("id"), id},
                {QStringLiteral("body"), QString::fromLatin1(body.toHex())},
                {QStringLiteral("serial"), QString::fromLatin1(serial)}};
    }

    static DeviceController *devices;
    static TeamController *teams;
    static PersonalCenterController *personal;
    std::unique_ptr<Language> language;
};
DeviceController *ControllersPeer::devices = nullptr;
TeamController *ControllersPeer::teams = nullptr;
PersonalCenterController *ControllersPeer::personal = nullptr;

// Keeps the order of the list, so comparing the result with a QStringList checks the sorting as
// well as the contents. Each entry must hold a live terminal, since the pointer is used without a
// check.
QStringList cidsOf(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &v : list) {
        out << v.value<VELKLinkTerminal *>()->cid();
    }
    return out;
}

TEST_P(ControllersPeer, DeviceOperations)
{
    // bind
    int since = lastSeq();
    // 19 bytes instead of 20: the controller's own check refuses it.
    EXPECT_TRUE(expect(devices->bind(Free.left(19), 1), Failure,
                       tr("DeviceController", "设备CID格式错误, 请重新输入")));
    // The number picks the expected text by the cloud's result code. For binding, 129 is success;
    // the same terminal again gives 1, one that belongs to Bob 4, and one the cloud does not know
    // 5.
    EXPECT_TRUE(expect(devices->bind(Free, 1), Success, VCI::bindingDeviceResultDescription(129)));
    EXPECT_EQ(simTerminal(Free).value(QStringLiteral("owner")).toString(), Pilot);
    EXPECT_TRUE(expect(devices->bind(Free, 1), Failure, VCI::bindingDeviceResultDescription(1)));
    EXPECT_TRUE(expect(devices->bind(BobsTerminal, 1), Failure, VCI::bindingDeviceResultDescription(4)));
    EXPECT_TRUE(expect(devices->bind(Unknown, 1), Failure, VCI::bindingDeviceResultDescription(5)));

    // rename
    const QString name = english() ? QStringLiteral("Survey one") : QStringLiteral("八个汉字的名字呀");
    // The Chinese name is at the limit: eight characters of three UTF-8 bytes make 24. With the
    // three spaces around it there would be 27, so its success shows that the length is measured
    // after trimming. The answer's data is the CID of the renamed terminal.
    EXPECT_TRUE(expect(devices->rename(Free, QStringLiteral("  ") + name + QStringLiteral(" ")), Success,
                       tr("DeviceController", "修改终端备注成功"), QString::fromLatin1(Free)));
    EXPECT_EQ(simTerminal(Free).value(QStringLiteral("remark")).toString(), name) << "sent trimmed";
    EXPECT_TRUE(
        expect(devices->rename(BobsTerminal, name), Failure, tr("DeviceController", "修改终端备注失败")));
    // A fresh mark, because the renames above did reach the cloud and would make the check below
    // fail.
    since = lastSeq();
    // Nine characters are 27 bytes in UTF-8, over the limit of 24, though far fewer than 24
    // characters. The three spaces after it trim down to nothing and miss the lower limit of 1.
    EXPECT_TRUE(expect(devices->rename(Free, QStringLiteral("九个汉字的名字呀呀")), Failure,
                       tr("DeviceController", "设备名称长度不符合,长度在1-24位之间")));
    EXPECT_TRUE(expect(devices->rename(Free, QStringLiteral("   ")), Failure,
                       tr("DeviceController", "设备名称长度不符合,长度在1-24位之间")));

    // unbind
    EXPECT_TRUE(expect(devices->unbind(QByteArray()), Failure, tr("QObject", "未知错误")));
    // Covers the three refusals since the mark: 0x00A5 is the rename request and 0x00A4 the
    // unbinding.
    EXPECT_FALSE(received(since, 0x00A5) || received(since, 0x00A4)) << "refused here, nothing sent";
    // Besides testing the operation this returns Free to having no owner, which the run in the
    // other language needs for its first bind.
    EXPECT_TRUE(expect(devices->unbind(Free), Success, VCI::disbindingDeviceResultDescription(129)));
    // A terminal without an owner may lack the key or hold null; either counts as unbound.
    EXPECT_FALSE(simTerminal(Free).contains(QStringLiteral("owner")) &&
                 !simTerminal(Free).value(QStringLiteral("owner")).isNull());
    // The codes belong to each operation: here a foreign terminal gives 2 and an unknown one 1,
    // where bind() gave 4 and 5.
    EXPECT_TRUE(expect(devices->unbind(BobsTerminal), Failure, VCI::disbindingDeviceResultDescription(2)));
    EXPECT_TRUE(expect(devices->unbind(Unknown), Failure, VCI::disbindingDeviceResultDescription(1)));

    // no answer, an unreadable answer
    script(0x00A2, {});
    // The limit of 300 ms is what ends this request, so the test need not sit through the default
    // one.
    EXPECT_TRUE(expect(devices->bind(Free, 1, QByteArray(), 300), Failure, tr("QObject", "操作超时")));
    // The reply has the id that belongs to the request, 0x00A4 with the top bit set, and the right
    // serial, so it is matched. Its five zero bytes cannot be read as an answer, hence a parse
    // failure and not a time-out.
    script(0x00A4, {scripted(0x80A4, QByteArray(5, '\0'))});
    EXPECT_TRUE(expect(devices->unbind(Free), Failure, tr("QObject", "消息解析失败")));
}

TEST_P(ControllersPeer, TeamOperations)
{
    SecondAccount bob;
    ASSERT_TRUE(bob.start()) << "the second account did not sign in";
    // Bob's messages are made in his process but compared with texts made in this one, so both
    // must use the same language.
    ASSERT_EQ(bob.ask("lang " + QByteArray(GetParam())), QByteArray("ok")) << "the child's language";

    const QString name = english() ? QStringLiteral("Hawks") : QStringLiteral("鹰队");
    int since = lastSeq();
    EXPECT_TRUE(
        expect(teams->createTeam(QStringLiteral(" \t ")), Failure, tr("TeamController", "团队名称不能为空")));
    EXPECT_FALSE(received(since, 0x00D0));
    // Waited for separately, before expect(), because the expected data is the new team's CID,
    // which can be looked up once the cloud has created the team. The later expect() finds the
    // answer already there.
    VELKResponser *created = teams->createTeam(QStringLiteral("  ") + name + QStringLiteral("\t"));
    ASSERT_TRUE(waitAnswer(created));
    const QByteArray team = simTeam(name).value(QStringLiteral("cid")).toString().toLatin1();
    // A team stored under the untrimmed name would not be found, and the CID would then be empty
    // instead of 20 bytes long.
    ASSERT_EQ(team.size(), 20) << "created under its trimmed name";
    // The answer names the new team, for the view to show it.
    EXPECT_TRUE(expect(created, Success, VCI::createTeamResultDescription(129), QString::fromLatin1(team)));
    // Refused because the name is taken, so both runs need their team gone at the end.
    EXPECT_TRUE(expect(teams->createTeam(name), Failure, VCI::createTeamResultDescription(1)));

    const QString renamed = name + QStringLiteral("2");
    EXPECT_TRUE(
        expect(teams->rename(team, QStringLiteral(" ")), Failure, tr("TeamController", "团队名称不能为空")));
    EXPECT_TRUE(expect(teams->rename(team, renamed), Success, VCI::modifyTeamNameResultDescription(129)));
    // Unknown is no team's CID. The name differs from the one just given, "Hawks2x" against
    // "Hawks2", so a clash of names cannot be the cause of the refusal.
    EXPECT_TRUE(expect(teams->rename(Unknown, renamed + QStringLiteral("x")), Failure,
                       VCI::modifyTeamNameResultDescription(2)));

    // invitations: refused, then joined
    since = lastSeq();
    // Neither an e-mail address nor a mobile number, so it is refused here and no 0x00D2 request
    // goes out.
    EXPECT_TRUE(expect(teams->inviteMember(team, QStringLiteral("bob")), Failure,
                       tr("TeamController", "账号格式错误，请重新输入")));
    EXPECT_FALSE(received(since, 0x00D2));
    EXPECT_TRUE(expect(teams->inviteMember(team, BobPhone), Success, VCI::invitationResultDescription(129)));
    // The first invitation is still open, which gives 3. An address without an account gives 1.
    // Bob must not answer before this line, or the second invitation would be a new one.
    EXPECT_TRUE(expect(teams->inviteMember(team, BobPhone), Failure, VCI::invitationResultDescription(3)));
    EXPECT_TRUE(expect(teams->inviteMember(team, QStringLiteral("nobody@example.com")), Failure,
                       VCI::invitationResultDescription(1)));
    const QJsonObject rejected = bob.answer("reject");
    EXPECT_TRUE(rejected.value(QStringLiteral("answered")).toBool());
    EXPECT_EQ(rejected.value(QStringLiteral("state")).toInt(), Success);
    // Turning an invitation down is a successful operation too: the state is Success and the code
    // 130, against 129 for joining.
    EXPECT_EQ(rejected.value(QStringLiteral("message")).toString(),
              VCI::replyTeamInvitationsResultDescription(130));
    // The data is the team's name at this time, so "Hawks2" and not the "Hawks" it was created
    // with.
    EXPECT_EQ(rejected.value(QStringLiteral("data")).toString(), renamed);

    // Goes through because the rejection closed the earlier invitation. This time the account is
    // given as Bob's sign-in name rather than his phone number.
    EXPECT_TRUE(expect(teams->inviteMember(team, Bob), Success, VCI::invitationResultDescription(129)));
    const QJsonObject joined = bob.answer("accept");
    EXPECT_EQ(joined.value(QStringLiteral("state")).toInt(), Success);
    EXPECT_EQ(joined.value(QStringLiteral("message")).toString(),
              VCI::replyTeamInvitationsResultDescription(129));
    EXPECT_EQ(joined.value(QStringLiteral("data")).toString(), renamed);
    const QJsonObject left = bob.answer("leave " + team);
    EXPECT_EQ(left.value(QStringLiteral("state")).toInt(), Success);
    EXPECT_EQ(left.value(QStringLiteral("message")).toString(), VCI::leaveTeamResultDescriptioon(129));

    // members
    EXPECT_TRUE(expect(teams->inviteMember(team, Bob), Success, VCI::invitationResultDescription(129)));
    EXPECT_EQ(bob.answer("accept").value(QStringLiteral("state")).toInt(), Success);
    // Bob joined again just above so that there is a member to remove. The second removal fails
    // because he is no longer in the team.
    EXPECT_TRUE(expect(teams->removeMember(team, BobCID), Success, tr("TeamController", "成员移除成功")));
    EXPECT_TRUE(expect(teams->removeMember(team, BobCID), Failure, tr("TeamController", "成员移除失败")));

    // a team terminal: its roles, and the device lists
    sim().command(QStringLiteral("team_device"), {{QStringLiteral("team"), QString::fromLatin1(team)},
                                                  {QStringLiteral("cid"), QString::fromLatin1(ForTeams)},
                                                  {QStringLiteral("operator"), Bob}});
    // The terminal was put into the team directly in the simulator, not through a controller, so
    // the client is made to ask for the team again. It then shows among the pilot's devices
    // although he has not bound it.
    user()->velkLinkTeamsManagerInstance()->queryTeamByTeamCID(team);
    ASSERT_EVENTUALLY(cidsOf(devices->observableDevices()).contains(QString::fromLatin1(ForTeams)), WaitMs);
    EXPECT_TRUE(
        expect(teams->setDeviceRole(team, PilotCID, ForTeams, VELKLinkDataStruct::TeamTrmlAccessRolePilot),
               Success, VCI::modifyTrmlRoleResultDescription(129)));
    EXPECT_TRUE(expect(teams->setDeviceRole(team, PilotCID, Unknown, 2), Failure,
                       VCI::modifyTrmlRoleResultDescription(2)));
    // The pilot created the team, and the cloud does not let him leave it; dissolving it is his
    // way out.
    EXPECT_TRUE(expect(teams->leaveTeam(team), Failure, VCI::leaveTeamResultDescriptioon(2)));

    EXPECT_TRUE(expect(teams->dissolveTeam(team), Success, VCI::dissolveTeamResultDescription(129)));
    // With the team goes its terminal, which has to vanish from the device list by itself. That
    // also restores the list for the tests that follow.
    ASSERT_EVENTUALLY(!cidsOf(devices->observableDevices()).contains(QString::fromLatin1(ForTeams)), WaitMs);
    EXPECT_TRUE(simTeam(renamed).isEmpty());
    EXPECT_TRUE(expect(teams->dissolveTeam(team), Failure, VCI::dissolveTeamResultDescription(1)));
}

TEST_P(ControllersPeer, PersonalCentreOperations)
{
    // nickname
    const QString nickname = english() ? QString(24, QLatin1Char('n')) : QStringLiteral("八个汉字的昵称呀");
    EXPECT_TRUE(expect(personal->modifyNickname(nickname), Success,
                       tr("PersonalCenterController", "修改用户信息成功")));
    // The answer alone does not prove that the user object was updated, so its nickname is awaited
    // separately.
    ASSERT_EVENTUALLY(user()->nickname() == nickname, WaitMs);
    int since = lastSeq();
    EXPECT_TRUE(expect(personal->modifyNickname(nickname + QStringLiteral("n")), Failure,
                       tr("PersonalCenterController", "昵称长度超过限制,最长为%1").arg(24)));
    EXPECT_TRUE(expect(personal->modifyNickname(QStringLiteral(" ")), Failure,
                       tr("PersonalCenterController", "昵称不能为空")));
    EXPECT_FALSE(received(since, 0x00A1));
    // A general response, id 0x8081, whose body begins with the id of the request it answers,
    // 00a1. It is therefore accepted as the answer to this request, and its result is a refusal.
    script(0x00A1, {scripted(0x8081, QByteArray::fromHex("00a1010000"))});
    EXPECT_TRUE(expect(personal->modifyNickname(QStringLiteral("Pilot")), Failure,
                       tr("PersonalCenterController", "修改用户信息失败")));

    // verification codes
    const QString badMail = tr("PersonalCenterController", "邮箱格式错误，请重新输入");
    const QString badMobile = tr("PersonalCenterController", "手机号码格式错误，请重新输入");
    since = lastSeq();
    // The type decides which form of account is asked for: 130 wants an e-mail address and gets a
    // phone number, 1 wants a mobile number and gets an address. requestAccountCaptcha() goes by
    // the account's form instead, and "pilot" has neither.
    EXPECT_TRUE(expect(personal->requestCaptcha(PilotPhone, 130), Failure, badMail));
    EXPECT_TRUE(expect(personal->requestCaptcha(Pilot, 1), Failure, badMobile));
    EXPECT_TRUE(expect(personal->requestAccountCaptcha(QStringLiteral("pilot"), 0), Failure,
                       tr("PersonalCenterController", "账号格式错误，请重新输入")));
    EXPECT_FALSE(received(since, 0x0099));
    EXPECT_TRUE(expect(personal->requestAccountCaptcha(QStringLiteral("new@example.com"),
                                                       PersonalCenterController::CaptchaTypeBind),
                       Success, VCI::applyCaptchaDescription(130)));
    // The caller gave only the purpose, binding; the controller worked out from the address that
    // the type to send is 130.
    EXPECT_EQ(sim().command(QStringLiteral("captcha")).value(QStringLiteral("type")).toInt(), 130);
    // The phone number already belongs to an account, so registering it is refused with 2.
    EXPECT_TRUE(
        expect(personal->requestAccountCaptcha(PilotPhone, PersonalCenterController::CaptchaTypeRegister),
               Failure, VCI::applyCaptchaDescription(2)));
    // Makes the simulator answer with result 6, which the request would not otherwise get. It has
    // to be taken back before the loop below, which depends on real codes.
    ASSERT_TRUE(sim().setFaults({{QStringLiteral("captcha_result"), 6}}));
    EXPECT_TRUE(expect(personal->requestCaptcha(Pilot, 132), Failure, VCI::applyCaptchaDescription(6)));
    ASSERT_TRUE(sim().resetFaults());

    // the e-mail address and the mobile number: unbound and bound again with codes
    struct Name
    {
        QString account;
        std::function<VELKResponser *(quint32)> unbind;
        std::function<VELKResponser *(quint32)> bind;
    };
    // Two accounts with the same steps, so the loop can treat them alike. The lambdas need no
    // capture because `personal` is a static member.
    const Name names[] = {
        {Pilot, [](quint32 c) { return personal->unbindingEmail(Pilot, c); },
         [](quint32 c) { return personal->bindingEmail(Pilot, c); }},
        {PilotPhone, [](quint32 c) { return personal->unbindingMobile(PilotPhone, c); },
         [](quint32 c) { return personal->bindingMobile(PilotPhone, c); }},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.account.toStdString());
        // The description tells where the code went: 130 for the e-mail address, 129 for the
        // mobile number.
        EXPECT_TRUE(
            expect(personal->requestAccountCaptcha(n.account, PersonalCenterController::CaptchaTypeUnbind),
                   Success, VCI::applyCaptchaDescription(Validator::isEmail(n.account) ? 130 : 129)));
        // Read from the simulator, in place of the mail or text message a user would get. Stopping
        // when there is none avoids trying codes derived from a value that is not one.
        const qint64 code = sim().lastVerificationCode(n.account);
        ASSERT_GT(code, 0);
        // One above the real code is certain to be wrong. The real one succeeds right after it, so
        // a wrong try must not use the code up.
        EXPECT_TRUE(expect(n.unbind(quint32(code + 1)), Failure, VCI::universalResponseDescription(1)))
            << "a wrong code";
        EXPECT_TRUE(expect(n.unbind(quint32(code)), Success, VCI::universalResponseDescription(129)));
        // Binding needs a code of its own, asked for with its own purpose. Each name is bound
        // again before the next is unbound, so the account keeps one of them throughout.
        EXPECT_TRUE(
            expect(personal->requestAccountCaptcha(n.account, PersonalCenterController::CaptchaTypeBind),
                   Success, VCI::applyCaptchaDescription(Validator::isEmail(n.account) ? 130 : 129)));
        EXPECT_TRUE(expect(n.bind(quint32(sim().lastVerificationCode(n.account))), Success,
                           VCI::universalResponseDescription(129)));
    }
    // Later tests sign in with Pilot, so both names have to be back before going on.
    ASSERT_EVENTUALLY(user()->mobileNumber() == PilotPhone && user()->emailAddress() == Pilot, WaitMs);
    since = lastSeq();
    // The forms are swapped on purpose, a phone number for the address and the reverse. Neither
    // 0x00A6 nor 0x00A7 may leave.
    EXPECT_TRUE(expect(personal->bindingEmail(PilotPhone, 1), Failure, badMail));
    EXPECT_TRUE(expect(personal->unbindingMobile(Pilot, 1), Failure, badMobile));
    EXPECT_FALSE(received(since, 0x00A6) || received(since, 0x00A7));

    // A general response under this request's serial that names another
    // request does not answer it.
    script(0x00A7, {scripted(0x8081, QByteArray::fromHex("00a6810000"))});
    // This fails with a message of its own as soon as the reply comes, unlike a reply with a
    // foreign serial, which leaves the request waiting until it times out.
    EXPECT_TRUE(expect(personal->unbindingAccount(Pilot, 1), Failure, tr("QObject", "匹配错误")));
    // The link not usable: nothing leaves.
    host().connected = [] { return false; };
    since = lastSeq();
    EXPECT_TRUE(expect(personal->requestCaptcha(Pilot, 130), Failure, tr("QObject", "服务器连接中")));
    // The host is shared, so without this the controllers would go on refusing requests in the
    // tests that follow. The check before it is an EXPECT, which does not return early and skip
    // this line.
    host().connected = [] { return linkUsable(); };
    EXPECT_FALSE(received(since, 0x0099));
}

// Replies are matched on flag word A, which the simulator fills with the
// serial the reply answers (and, by default, also the reply's own serial
// word). With the serial only in flag word A the reply is still matched;
// with it only in the serial word, nothing answers the request. An answer
// that comes after the time-out is still applied and told.
TEST_P(ControllersPeer, RepliesAreMatchedOnTheAnsweredSerialInFlagWordA)
{
    ASSERT_TRUE(sim().setFaults({{QStringLiteral("serial_words"), QStringLiteral("flag")}}));
    EXPECT_TRUE(expect(devices->rename(Online, QStringLiteral("flag A")), Success,
                       tr("DeviceController", "修改终端备注成功"), QString::fromLatin1(Online)));
    ASSERT_TRUE(sim().setFaults({{QStringLiteral("serial_words"), QStringLiteral("serial")}}));
    // The short limit of 500 ms is there because the time-out is the expected outcome.
    EXPECT_TRUE(expect(devices->rename(Online, QStringLiteral("serial word"), 500), Failure,
                       tr("QObject", "操作超时")));
    ASSERT_TRUE(sim().resetFaults());
    // Another serial in flag word A, and an answer after the time-out.
    script(0x00A5, {scripted(0x80A5, timestamp8() + Online + QByteArray(1, '\1'), "other")});
    // The scripted reply carries the right id and the CID of the terminal being renamed; the
    // serial is what keeps it from being matched.
    EXPECT_TRUE(
        expect(devices->rename(Online, QStringLiteral("other"), 500), Failure, tr("QObject", "操作超时")));
    // The cloud keeps the answer until the time-out has been told. An
    // answer only sent later than the time limit is not sure to come after
    // it: a busy machine may take the answer and the time-out in one turn
    // of its event loop, and the answer, there when the program looks, is
    // told as the answer.
    sim().command(QStringLiteral("script"),
                  {{QStringLiteral("request"), 0x00A5}, {QStringLiteral("hold"), true}});
    // Taken after the hold is set and before the request, so the wait below sees this rename and
    // not one of the three above.
    const int since = lastSeq();
    VELKResponser *late = devices->rename(Online, QStringLiteral("late"), 300);
    // `late` is used again after this. That works because a request that was sent has a parent, so
    // expect() does not free it.
    EXPECT_TRUE(expect(late, Failure, tr("QObject", "操作超时")));
    EXPECT_TRUE(late->lateAnswerAwaited());
    // The release answers requests the cloud is holding, so the request has to be there first;
    // otherwise the count below would not be 1.
    ASSERT_EVENTUALLY(received(since, 0x00A5), WaitMs) << "the request never reached the cloud";
    EXPECT_EQ(sim()
                  .command(QStringLiteral("script"), {{QStringLiteral("release"), 0x00A5}})
                  .value(QStringLiteral("answered"))
                  .toInt(),
              1);
    // A time-out is not the final state: the same responser goes from failure to success when the
    // answer arrives.
    ASSERT_EVENTUALLY(late->state() == VELKResponser::AnsweredSuccess, WaitMs)
        << "the late answer is not told";
    EXPECT_EQ(late->lastSuccess().message(), tr("DeviceController", "修改终端备注成功"));
}

// Both languages run in one process against one simulator, which is why each test undoes its
// changes. The parameter is also the end of the test's name, where googletest allows letters,
// digits and underscores, so "zh_CN" will do and "zh-CN" would not.
INSTANTIATE_TEST_SUITE_P(Languages, ControllersPeer, ::testing::Values("zh_CN", "en_US"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// ---- the device lists ----------------------------------------------------------------------

class DeviceLists : public ::testing::Test
{
protected:
    // Prepares the link but neither signs in nor sets a language: each test sees to its own
    // sign-in, and the messages appear in the Chinese of the source. The refresh interval is set
    // again because this suite can be run without the one above.
    void SetUp() override
    {
        if (childMode()) {
            SKIP_RUNS_ELSEWHERE("the second account's process runs ControllersPeerChild.Bob only");
        }
        ASSERT_TRUE(sim().isRunning());
        user()->velkLinkDevicesManagerInstance()->setRefreshInterval(200);
        ASSERT_EVENTUALLY(linkUsable(), WaitMs);
    }
};

TEST_F(DeviceLists, OnlineFirstEachCIDOnceAndEmptiedAtSignOut)
{
    // A controller made before the sign-in, as the program's is.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            // Waits for a settled state, since a sign-in or sign-out may be in progress and the
            // decision below needs to know which way it ended.
            return user()->userStatus() == VELKLinkUser::UserStatusOffLine ||
                   user()->userStatus() == VELKLinkUser::UserStatusOnLine;
        },
        WaitMs));
    if (user()->userStatus() == VELKLinkUser::UserStatusOnLine) {
        signOut();
        ASSERT_EVENTUALLY(user()->devices().isEmpty(), WaitMs);
    }
    // Set explicitly, because this test later brings the terminal online and leaves it so; a
    // repeated run would otherwise start from the wrong state.
    sim().command(QStringLiteral("terminal_online"),
                  {{QStringLiteral("cid"), QString::fromLatin1(Offline)}, {QStringLiteral("online"), false}});
    DeviceController lists(&host());
    QSignalSpy observable(&lists, &DeviceController::observableDevicesChanged);
    QSignalSpy online(&lists, &DeviceController::onlineObservableDevicesChanged);
    ASSERT_TRUE(signIn(Pilot, PilotPassword));
    const QString on = QString::fromLatin1(Online);
    const QString off = QString::fromLatin1(Offline);
    // Compared with the order included: the online terminal comes first in the full list, and the
    // other list holds it alone.
    ASSERT_EVENTUALLY(cidsOf(lists.observableDevices()) == (QStringList{on, off}) &&
                          cidsOf(lists.onlineObservableDevices()) == QStringList{on},
                      WaitMs);
    EXPECT_EQ(observable.size(), online.size()) << "each change emits both lists";
    EXPECT_EQ(cidsOf(observable.last().at(0).toList()), cidsOf(lists.observableDevices()));

    // The offline one comes online: first of all, last of the online ones.
    observable.clear();
    online.clear();
    sim().command(QStringLiteral("terminal_online"),
                  {{QStringLiteral("cid"), off}, {QStringLiteral("online"), true}});
    ASSERT_EVENTUALLY(cidsOf(lists.onlineObservableDevices()) == (QStringList{on, off}), WaitMs);
    // The same change has a different effect on each list: in the full one the terminal moves to
    // the front, giving off, on; in the online one it is appended, giving on, off.
    EXPECT_EQ(cidsOf(lists.observableDevices()), (QStringList{off, on}));
    // The state is asked for every 200 ms, so this also shows that a refresh without news does not
    // emit.
    EXPECT_EQ(observable.size(), 1);
    EXPECT_EQ(online.size(), 1);

    // Bound, unbound and bound again: listed once, followed once.
    TeamController unused(&host());
    // The first round binds and unbinds, the second binds and leaves it bound. Should anything of
    // the first binding still be connected, the change below would be told twice.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitAnswer(lists.bind(Free, 1)));
        // The answer to the request and the change of the lists are separate events, so the list
        // is awaited even after a success.
        ASSERT_EVENTUALLY(cidsOf(lists.onlineObservableDevices()).contains(QString::fromLatin1(Free)),
                          WaitMs);
        if (round == 0) {
            ASSERT_TRUE(waitAnswer(lists.unbind(Free)));
            ASSERT_EVENTUALLY(!cidsOf(lists.observableDevices()).contains(QString::fromLatin1(Free)), WaitMs);
        }
    }
    observable.clear();
    sim().command(QStringLiteral("terminal_online"),
                  {{QStringLiteral("cid"), QString::fromLatin1(Free)}, {QStringLiteral("online"), false}});
    ASSERT_EVENTUALLY(!cidsOf(lists.onlineObservableDevices()).contains(QString::fromLatin1(Free)), WaitMs);
    // Leaves time for a surplus emission to show up; counting at once would miss one that comes
    // late.
    QTest::qWait(200);
    EXPECT_EQ(observable.size(), 1) << "one change, one emission";
    // The pilot's two terminals, both online by now, and Free, which went offline and so stands
    // last.
    EXPECT_EQ(lists.observableDevices().size(), 3);
    EXPECT_EQ(cidsOf(lists.observableDevices()).last(), QString::fromLatin1(Free));
    EXPECT_EQ(cidsOf(lists.onlineObservableDevices()), (QStringList{on, off}));
    // Returns Free to having no owner, as the tests that bind it expect.
    ASSERT_TRUE(waitAnswer(lists.unbind(Free)));
    ASSERT_EVENTUALLY(lists.observableDevices().size() == 2, WaitMs);

    // Sign-out: the library deletes its terminals; the lists let go of them.
    signOut();
    ASSERT_EVENTUALLY(lists.observableDevices().isEmpty() && lists.onlineObservableDevices().isEmpty(),
                      WaitMs);
    ASSERT_TRUE(signIn(Pilot, PilotPassword));
    // The same controller fills its lists again for the new sign-in, without being made anew.
    // Being signed in with the teams loaded is also a settled state to leave behind.
    ASSERT_EVENTUALLY(lists.observableDevices().size() == 2, WaitMs);
    ASSERT_EVENTUALLY(user()->teamInitDone(), WaitMs);
}

// ---- from QML against the simulator -------------------------------------------------------

TEST_F(DeviceLists, FromQml)
{
    // Static because the QML type is registered for the whole process and must outlive any one
    // engine. The inner lambda names the variable while it is still being initialised, but it runs
    // later, when an engine first asks for the singleton. C++ ownership keeps the engine from
    // deleting the object when it goes.
    static DeviceController *qmlDevices = [] {
        auto *d = new DeviceController(&host());
        qmlRegisterSingletonType<DeviceController>(
            "View.Controller", 1, 0, "DeviceController", [](QQmlEngine *, QJSEngine *) -> QObject * {
                QQmlEngine::setObjectOwnership(qmlDevices, QQmlEngine::CppOwnership);
                return qmlDevices;
            });
        return d;
    }();
    // Signed in already if the test above ran before this one, but not when this one is run alone.
    if (user()->userStatus() != VELKLinkUser::UserStatusOnLine) {
        ASSERT_TRUE(signIn(Pilot, PilotPassword));
    }
    // The document hands the controller's responser to createCallback() with one function for
    // success and one for failure. Each adds a line to `calls`, its parts divided by "|", which
    // the test reads back. `count` reads the device list as QML sees it.
    QmlDocument doc(R"(
import QtQml 2.15
import VELK.Async 1.0
import View.Controller 1.0
QtObject {
    property var calls: []
    function rename(cid, name) {
        VELKJSResponserHelper.createCallback(DeviceController.rename(cid, name),
            function(v) { calls.push("success|" + v.message + "|" + v.data) },
            function(e) { calls.push("error|" + e.message) })
    }
    function count() { return DeviceController.observableDevices.length }
}
)");
    doc.call("rename", QString::fromLatin1(Online), QStringLiteral("from QML"));
    ASSERT_EVENTUALLY(doc.calls().size() == 1, WaitMs);
    EXPECT_EQ(doc.calls().at(0), QStringLiteral("success|修改终端备注成功|") + QString::fromLatin1(Online));
    EXPECT_EQ(simTerminal(Online).value(QStringLiteral("remark")).toString(), QStringLiteral("from QML"));
    doc.call("rename", QString::fromLatin1(BobsTerminal), QStringLiteral("not mine"));
    // Two entries in total, so each of the two renames called back exactly once up to here, and
    // through the function that fits its result.
    ASSERT_EVENTUALLY(doc.calls().size() == 2, WaitMs);
    EXPECT_EQ(doc.calls().at(1), QStringLiteral("error|修改终端备注失败"));
    // deleteLater() takes effect when such events are delivered. Sending them by hand makes the
    // check below independent of whether the event loop has already got round to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(qmlDevices->findChildren<VELKResponser *>().isEmpty()) << "answered and released";
}

} // namespace
