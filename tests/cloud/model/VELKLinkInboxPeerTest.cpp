// The inbox end to end against the cloud simulator with two accounts: Alice
// creates a team and invites Bob; Bob, signed in later, finds the invitation
// in his inbox with its texts in Chinese and English and accepts it; live
// notices of every kind reach him while signed in; the inbox paging, unread
// counts and read marks match the simulator's inbox; the filter hides the
// kinds it excludes; signing out leaves nothing behind.
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkMessage.h"
#include "VELKLinkMessageManager.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 15000;

const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");

class InboxPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        config.tcpHost = QStringLiteral("127.0.0.1");
        config.tcpPort = sim.tcpPort();
        config.udpHost = QStringLiteral("127.0.0.1");
        config.udpPort = sim.udpPort();
        VELKCloud::setGlobalConfig(config);
        VELKCloud::LinkTimings timings;
        timings.tcpRetryStep = 100;
        timings.udpKeyExchangeMinimum = 400;
        VELKCloud::setLinkTimings(timings);
        cloud = VELKCloud::instance();
        user = cloud->velkLinkUserInstance();
        inbox = user->velkLinkMessageManagerInstance();
        teams = user->velkLinkTeamsManagerInstance();
        ASSERT_EVENTUALLY_EQ(cloud->tcpConnectivityState(), int(VELKLinkClientTcp::Exchanged), WaitMs);
    }

    void signIn(const QString &account, const QString &password)
    {
        QSignalSpy result(user->velkLinkUserManagerInstance(), &VELKLinkUserManager::loginResultChanged);
        user->velkLinkUserManagerInstance()->login(account, password, 1, 0);
        ASSERT_EVENTUALLY(result.count() > 0, WaitMs);
        ASSERT_TRUE(result.at(0).at(0).toBool()) << result.at(0).at(1).toString().toStdString();
        ASSERT_EVENTUALLY_EQ(user->userStatus(), int(VELKLinkUser::UserStatusOnLine), WaitMs);
        ASSERT_EVENTUALLY(!user->userCID().isEmpty(), WaitMs);
    }

    void signOut()
    {
        user->velkLinkUserManagerInstance()->logout();
        ASSERT_EVENTUALLY_EQ(user->userStatus(), int(VELKLinkUser::UserStatusOffLine), WaitMs);
    }

    QJsonObject simInbox(const QString &account)
    {
        return sim.command(QStringLiteral("inbox"), {{QStringLiteral("account"), account}});
    }

    // Fetches the whole inbox the way the program does once the link is up.
    void loadInbox()
    {
        quint64 from = inbox->lastTimestamp();
        from = 0;
        inbox->requestRecieveMessageList(0, &from, 2);
    }

    // The client's messages agree with the simulator's inbox: ids, types and
    // read marks.
    void expectMatchesSimulator(const QString &account)
    {
        const QJsonArray notices = simInbox(account).value(QStringLiteral("notices")).toArray();
        ASSERT_EVENTUALLY_EQ(user->messages().size(), notices.size(), WaitMs);
        for (const QJsonValue &v : notices) {
            const QJsonObject n = v.toObject();
            const quint64 id = quint64(n.value(QStringLiteral("id")).toDouble());
            VELKLinkMessage *m = find(id);
            ASSERT_NE(m, nullptr) << "message " << id;
            EXPECT_EQ(m->messageType(), n.value(QStringLiteral("type")).toInt()) << id;
            EXPECT_EQ(m->timestamp(), quint64(n.value(QStringLiteral("timestamp")).toDouble())) << id;
            ASSERT_EVENTUALLY_EQ(m->read(), n.value(QStringLiteral("read")).toBool(), WaitMs);
        }
    }

    VELKLinkMessage *find(quint64 id)
    {
        for (VELKLinkMessage *m : user->velkLinkMessages()) {
            if (m->messageID() == id) {
                return m;
            }
        }
        return nullptr;
    }

    QSet<int> filteredTypes()
    {
        QSet<int> types;
        for (const QVariant &v : user->filteredMessages()) {
            types.insert(v.value<VELKLinkMessage *>()->messageType());
        }
        return types;
    }

    CloudSimulator sim;
    VELKCloud *cloud = nullptr;
    VELKLinkUser *user = nullptr;
    VELKLinkMessageManager *inbox = nullptr;
    VELKLinkTeamsManager *teams = nullptr;
};

TEST_F(InboxPeer, InvitationPagingCountsReadMarksAndFilters)
{
    // Alice creates a team and invites Bob, who is not signed in.
    ASSERT_NO_FATAL_FAILURE(signIn(Alice, QStringLiteral("alice-pass")));
    QSignalSpy created(teams, &VELKLinkTeamsManager::createTeamResultChanged);
    teams->createTeam(QStringLiteral("巡检队"));
    ASSERT_TRUE(created.wait(WaitMs));
    ASSERT_TRUE(created.at(0).at(0).toBool()) << created.at(0).at(1).toString().toStdString();
    const QByteArray teamCID = created.at(0).at(2).toString().toUtf8();
    QSignalSpy invited(teams, &VELKLinkTeamsManager::addMemberResultChanged);
    teams->addTeamMember(Bob, teamCID);
    ASSERT_TRUE(invited.wait(WaitMs));
    ASSERT_TRUE(invited.at(0).at(0).toBool()) << invited.at(0).at(1).toString().toStdString();
    ASSERT_NO_FATAL_FAILURE(signOut());
    EXPECT_TRUE(user->messages().isEmpty());

    // Bob pages his inbox in: the invitation, with its texts.
    ASSERT_NO_FATAL_FAILURE(signIn(Bob, QStringLiteral("bob-pass-2")));
    QSignalSpy unreadChanged(inbox, &VELKLinkMessageManager::unReadMessageCountChanged);
    inbox->requestUnreadingMessageCount();
    ASSERT_EVENTUALLY_EQ(user->filteredMessages().size(), 1, WaitMs);
    auto *invitation = user->filteredMessages().at(0).value<VELKLinkMessage *>();
    EXPECT_EQ(invitation->messageType(), VELKLinkDataStruct::MessageTypeNotcieTeamInvitation);
    ASSERT_EVENTUALLY_EQ(invitation->notificationType(), QStringLiteral("团队邀请通知"), WaitMs);
    EXPECT_EQ(invitation->content(), QStringLiteral("你收到来自\"Alice\"的邀请，请加入\"巡检队\"团队！"));
    EXPECT_EQ(invitation->acceptedLabel(), QStringLiteral("确认加入"));
    EXPECT_EQ(invitation->rejectedLabel(), QStringLiteral("拒绝加入"));
    EXPECT_EQ(invitation->teamCID(), QString::fromUtf8(teamCID));
    EXPECT_EQ(inbox->unReadMessageCount(), 1);
    EXPECT_EQ(inbox->unReadFilteredMessageCount(), 1);
    cloud->setLanguage(QLocale(QStringLiteral("en_US")));
    invitation->resetMessageContent();
    EXPECT_EQ(invitation->notificationType(), QStringLiteral("Team invitation notice"));
    EXPECT_EQ(invitation->content(), QStringLiteral("[Alice] Invited you to join the team [巡检队]"));
    EXPECT_EQ(invitation->acceptedLabel(), QStringLiteral("Join"));
    EXPECT_EQ(invitation->rejectedLabel(), QStringLiteral("Refuse"));
    cloud->setLanguage(QLocale(QStringLiteral("zh_CN")));
    invitation->resetMessageContent();

    // Bob accepts; the team arrives in his model.
    QSignalSpy replied(teams, &VELKLinkTeamsManager::replyTeamInvitationsResultChanged);
    invitation->setSubmitted(true);
    teams->replyTeamInvitations(invitation, VELKLinkDataStruct::TeamInvitationReplyOperationAgress);
    ASSERT_TRUE(replied.wait(WaitMs));
    EXPECT_TRUE(replied.at(0).at(0).toBool()) << replied.at(0).at(1).toString().toStdString();
    ASSERT_EVENTUALLY(user->getVelkLinkTeamByTeamCID(teamCID) != nullptr, WaitMs);

    // Live notices of every kind while Bob is signed in. Alice binds a
    // terminal to the team through the simulator (0x0108 to every member).
    const QJsonObject bound = sim.command(QStringLiteral("team_device"),
                                          {{QStringLiteral("team"), QString::fromUtf8(teamCID)},
                                           {QStringLiteral("cid"), QStringLiteral("D-INBOX-PEER-0000001")},
                                           {QStringLiteral("remark"), QStringLiteral("机库 1")},
                                           {QStringLiteral("operator"), Alice}});
    ASSERT_TRUE(bound.value(QStringLiteral("ok")).toBool())
        << bound.value(QStringLiteral("error")).toString().toStdString();
    // The live 0x0108 put the terminal into Bob's team; its roles arrive after.
    VELKLinkTeam *joined = user->getVelkLinkTeamByTeamCID(teamCID);
    ASSERT_NE(joined, nullptr);
    ASSERT_EVENTUALLY(joined->getTerminalByCID(QByteArray("D-INBOX-PEER-0000001")) != nullptr, WaitMs);
    VELKLinkTerminal *terminal = joined->getTerminalByCID(QByteArray("D-INBOX-PEER-0000001"));
    ASSERT_EVENTUALLY(!terminal->trmlPilotCID().isEmpty(), WaitMs);
    const QString team = QString::fromUtf8(teamCID);
    const QString bobCID = user->userCID();
    // The role change pushed below is made at the server first: the library
    // asks for the terminal's roles again after its details arrive, and that
    // answer may come after the push.
    const QJsonObject role = sim.command(QStringLiteral("team_role"),
                                         {{QStringLiteral("team"), team},
                                          {QStringLiteral("cid"), QStringLiteral("D-INBOX-PEER-0000001")},
                                          {QStringLiteral("role"), QStringLiteral("pilot")},
                                          {QStringLiteral("member"), Bob}});
    ASSERT_TRUE(role.value(QStringLiteral("ok")).toBool())
        << role.value(QStringLiteral("error")).toString().toStdString();
    const QList<QPair<int, QJsonObject>> kinds = {
        {0x0101, {{"teamCID", "T-INBOX-OTHER-000001"}, {"teamName", "Other"}, {"operatorNickname", "Carol"}}},
        {0x0102, {{"teamCID", team}, {"teamName", "巡检队"}, {"inviteeNickname", "Dave"}, {"result", 1}}},
        {0x0103, {{"teamCID", team}, {"teamName", "巡检队"}, {"memberCID", "U-INBOX-NOBODY-00001"}}},
        {0x0104, {{"teamCID", team}, {"teamName", "巡检队"}, {"memberCID", "U-INBOX-NOBODY-00002"}}},
        {0x0105,
         {{"teamCID", team},
          {"teamName", "巡检队"},
          {"terminalCID", "D-INBOX-PEER-0000001"},
          {"role", 2},
          {"newMemberCID", bobCID}}},
        {0x0106, {{"teamCID", "T-INBOX-OTHER-000002"}, {"teamName", "Gone"}}},
        {0x0107, {{"teamCID", "T-INBOX-OTHER-000003"}, {"teamName", "Old"}, {"newTeamName", "New"}}},
        {0x0108, {{"teamCID", "T-INBOX-OTHER-000003"}, {"teamName", "Old"}}},
        {0x0109, {{"teamCID", "T-INBOX-OTHER-000003"}, {"teamName", "Old"}}},
        {0x010A, {{"teamCID", "T-INBOX-OTHER-000003"}, {"teamName", "Old"}}},
        {0x010B,
         {{"teamCID", "T-INBOX-OTHER-000003"}, {"teamName", "Old"}, {"memberCID", "U-INBOX-NOBODY-00003"}}},
    };
    QSignalSpy pushed(user, &VELKLinkUser::newMessage);
    for (const auto &k : kinds) {
        const QJsonObject answer =
            sim.command(QStringLiteral("inbox_push"), {{QStringLiteral("account"), Bob},
                                                       {QStringLiteral("type"), k.first},
                                                       {QStringLiteral("fields"), k.second}});
        ASSERT_TRUE(answer.value(QStringLiteral("ok")).toBool())
            << answer.value(QStringLiteral("error")).toString().toStdString();
    }
    ASSERT_EVENTUALLY(pushed.count() >= kinds.size(), WaitMs);
    // The pushed role change reached the team's terminal.
    EXPECT_EQ(terminal->trmlPilotCID(), bobCID);
    const int unreadOnServer = simInbox(Bob).value(QStringLiteral("unread")).toInt();
    ASSERT_NO_FATAL_FAILURE(expectMatchesSimulator(Bob));
    // Pushes count up from the server's count of one (the invitation).
    EXPECT_EQ(inbox->unReadMessageCount(), unreadOnServer);

    // The filter: renames, bindings, remarks and new members never show;
    // departures and removals in a team Bob does not own, and a role he did
    // not touch, do not show either.
    const QSet<int> shown = filteredTypes();
    EXPECT_TRUE(shown.contains(0x0101));
    EXPECT_TRUE(shown.contains(0x0102));
    EXPECT_TRUE(shown.contains(0x0105));
    EXPECT_TRUE(shown.contains(0x0106));
    for (int hidden : {0x0103, 0x0104, 0x0107, 0x0108, 0x0109, 0x010A, 0x010B}) {
        EXPECT_FALSE(shown.contains(hidden)) << hidden;
    }
    EXPECT_EQ(filteredTypes().size(), user->filteredMessages().size() - 1)
        << "two invitations, one of each other";

    // A read mark reaches the server and comes back.
    VELKLinkMessage *first = user->velkLinkMessages().last();
    QSignalSpy read(first, &VELKLinkMessage::readChanged);
    inbox->remarkReadingMessage(first);
    ASSERT_TRUE(read.wait(WaitMs));
    EXPECT_TRUE(first->read());
    EXPECT_EQ(inbox->unReadMessageCount(), unreadOnServer - 1);
    ASSERT_NO_FATAL_FAILURE(expectMatchesSimulator(Bob));

    // Sign-out clears the inbox; paging in again with pages of 3 gives the
    // same inbox and the server's count.
    ASSERT_NO_FATAL_FAILURE(signOut());
    EXPECT_TRUE(user->messages().isEmpty());
    EXPECT_TRUE(user->filteredMessages().isEmpty());
    EXPECT_EQ(inbox->unReadMessageCount(), 0);
    EXPECT_EQ(inbox->unReadFilteredMessageCount(), 0);
    ASSERT_TRUE(sim.command(QStringLiteral("inbox_mode"), {{QStringLiteral("page"), 3}})
                    .value(QStringLiteral("ok"))
                    .toBool());
    ASSERT_NO_FATAL_FAILURE(signIn(Bob, QStringLiteral("bob-pass-2")));
    QSignalSpy chain(inbox, &VELKLinkMessageManager::requestMessageListNumberChanged);
    inbox->requestUnreadingMessageCount();
    // Pages of 3, then the empty page that ends the chain.
    const int notices = simInbox(Bob).value(QStringLiteral("notices")).toArray().size();
    ASSERT_EVENTUALLY(!chain.isEmpty() && chain.last().at(0).toInt() == 0, WaitMs);
    EXPECT_EQ(chain.count(), (notices + 2) / 3 + 1);
    ASSERT_NO_FATAL_FAILURE(expectMatchesSimulator(Bob));
    ASSERT_EVENTUALLY_EQ(int(inbox->unReadMessageCount()),
                         simInbox(Bob).value(QStringLiteral("unread")).toInt(), WaitMs);

    // A server whose cursor does not move: paging stops after one page.
    ASSERT_TRUE(
        sim.command(QStringLiteral("inbox_mode"), {{QStringLiteral("cursor"), QStringLiteral("stuck")}})
            .value(QStringLiteral("ok"))
            .toBool());
    QSignalSpy pages(inbox, &VELKLinkMessageManager::requestMessageListNumberChanged);
    loadInbox();
    ASSERT_TRUE(pages.wait(WaitMs));
    EXPECT_FALSE(pages.wait(500)) << "a second page for the same cursor";
    EXPECT_EQ(pages.count(), 1);

    // Mark all read: every message and both counts follow the server.
    QSignalSpy filteredCount(inbox, &VELKLinkMessageManager::unReadFilteredMessageCountChanged);
    inbox->remarkReadingAllMessages();
    ASSERT_EVENTUALLY_EQ(int(inbox->unReadMessageCount()), 0, WaitMs);
    EXPECT_EQ(inbox->unReadFilteredMessageCount(), 0);
    EXPECT_EQ(simInbox(Bob).value(QStringLiteral("unread")).toInt(), 0);
    ASSERT_NO_FATAL_FAILURE(expectMatchesSimulator(Bob));
    ASSERT_NO_FATAL_FAILURE(signOut());
}

} // namespace
