// The MAVLink role policy: the document format, the allow rule and the
// policy shipped with the program.
#include "RoleMavlinkCommandController.h"

#include "qt_log_capture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using Support = RoleMavlinkCommandSupport;

// One question to a policy and the answer expected. The direction is not part of it, because
// expectAnswers() asks about sending.
struct Ask
{
    const char *role;
    const char *policy;
    uint id;
    bool allowed;
};

void expectAnswers(JsonRoleMavlinkCommandController &controller, std::initializer_list<Ask> asks)
{
    for (const Ask &a : asks) {
        // The row is printed on failure because every row fails at this same source line. EXPECT
        // lets the remaining rows run, so one changed rule shows its full effect.
        EXPECT_EQ(controller.isAllowed(Support::Send, QString::fromLatin1(a.role),
                                       QString::fromLatin1(a.policy), a.id),
                  a.allowed)
            << a.role << " " << a.policy << " " << a.id;
    }
}

TEST(JsonRoleMavlinkCommandController, ShippedPolicy)
{
    JsonRoleMavlinkCommandController controller;
    // Loads the real policy file, so an edit to that file can fail this test and the rows below
    // must change with it. Unknown roles, the empty role and unknown policy names are expected to
    // be refused, as nothing in the document speaks for them.
    ASSERT_TRUE(controller.loadFromFile(RoleMavlinkCommandController::shippedPolicyPath()));
    expectAnswers(controller, {
                                  {"user", "message", 0, true},    // HEARTBEAT
                                  {"user", "message", 1, true},    // SYS_STATUS
                                  {"user", "message", 2, true},    // SYSTEM_TIME
                                  {"user", "message", 4, true},    // PING
                                  {"user", "message", 20, true},   // PARAM_REQUEST_READ
                                  {"user", "message", 21, true},   // PARAM_REQUEST_LIST
                                  {"user", "message", 37, true},   // MISSION_REQUEST_PARTIAL_LIST
                                  {"user", "message", 43, true},   // MISSION_REQUEST_LIST
                                  {"user", "message", 23, false},  // PARAM_SET
                                  {"user", "message", 73, false},  // MISSION_ITEM_INT
                                  {"user", "command", 410, true},  // MAV_CMD_GET_HOME_POSITION
                                  {"user", "command", 400, false}, // MAV_CMD_COMPONENT_ARM_DISARM
                                  {"admin", "message", 73, true},
                                  {"admin", "message", 42001, true},
                                  {"admin", "command", 400, true},
                                  {"", "message", 0, false},
                                  {"observer", "message", 0, false},
                                  {"user", "mission", 0, false},
                              });
    // Only "send" lists are written: an empty "recv" include set allows every id.
    EXPECT_TRUE(controller.isAllowed(Support::Recv, QStringLiteral("user"), QStringLiteral("message"), 1000));
}

// Two defaults pull in opposite directions. A role and policy with no support are refused, but
// once a support exists, an empty include set allows every id that is not excluded. So a lone
// "recv" list opens sending of id 9, while an empty "send" object creates no support and id 0
// stays refused.
TEST(JsonRoleMavlinkCommandController, DocumentRules)
{
    // Exclusion wins over inclusion: with include [1,2] and exclude [2], id 1 passes, 2 is refused
    // although listed, and 3 is refused because a filled include set no longer means everything.
    // Entries for the same role and policy are merged, so an exclude in a later entry also narrows
    // an earlier include.
    struct Case
    {
        const char *name;
        // Malformed parts are skipped at the smallest level possible. In the include list
        // [1,"2",3.0] the string is dropped and 3.0 counts as 3, and an include of the wrong type
        // still leaves the exclude beside it in force: 0 passes, 4 does not.
        QByteArray json;
        // Tells whether the content parsed as a JSON array, not whether any entry in it was
        // usable; a document whose entries are partly skipped still counts as loaded.
        bool loaded;
        // The braces written inside cases keep these lists alive as long as cases itself. A Case
        // copied out of it would still refer to the same storage.
        std::initializer_list<Ask> asks;
    } cases[] = {
        {"empty include allows all",
         R"([{"roles":["user"],"policies":{"message":{"send":{"include":[]}}}}])",
         true,
         {{"user", "message", 0, true}, {"user", "message", 12345, true}, {"user", "command", 1, false}}},
        {"listed in include and exclude",
         R"([{"roles":["user"],"policies":{"message":{"send":{"include":[1,2],"exclude":[2]}}}}])",
         true,
         {{"user", "message", 1, true}, {"user", "message", 2, false}, {"user", "message", 3, false}}},
        {"recv lists do not judge sending",
         R"([{"roles":["user"],"policies":{"message":{"recv":{"exclude":[5]},"send":{"include":[5,6]}}}}])",
         true,
         {{"user", "message", 5, true}, {"user", "message", 7, false}}},
        {"recv alone gives a support that allows all sending",
         R"([{"roles":["user"],"policies":{"message":{"recv":{"include":[5]}}}}])",
         true,
         {{"user", "message", 9, true}}},
        {"both adds to send",
         R"([{"roles":["user"],"policies":{"command":{"both":{"exclude":[400]}}}}])",
         true,
         {{"user", "command", 400, false}, {"user", "command", 410, true}}},
        {"names are case-sensitive",
         R"([{"roles":["User"],"policies":{"Message":{"send":{"include":[]}}}}])",
         true,
         {{"user", "message", 0, false}, {"User", "message", 0, false}, {"User", "Message", 0, true}}},
        {"entries of one role and policy add up",
         R"([{"roles":["a","b"],"policies":{"message":{"send":{"include":[1]}}}},
             {"roles":["a"],"policies":{"message":{"send":{"exclude":[1]}}}}])",
         true,
         {{"a", "message", 1, false}, {"b", "message", 1, true}, {"b", "message", 2, false}}},
        {"wrong shapes are skipped, the rest counts",
         R"([7, "x", {"roles":[],"policies":{"message":{"send":{"include":[]}}}},
             {"roles":[3,""],"policies":{"message":{"send":{"include":[]}}}},
             {"roles":["a"],"policies":[1]},
             {"roles":["b"],"policies":{"message":5,"command":{"send":{"include":[1,"2",3.0]}}}},
             {"roles":["c"],"policies":{"message":{"send":7,"recv":{}}}},
             {"roles":["d"],"policies":{"message":{"send":{"include":{},"exclude":[4]}}}}])",
         true,
         {{"", "message", 0, false},
          {"a", "message", 0, false},
          {"b", "message", 0, false},
          {"b", "command", 1, true},
          {"b", "command", 2, false},
          {"b", "command", 3, true},
          {"c", "message", 0, false},
          {"d", "message", 0, true},
          {"d", "message", 4, false}}},
        {"byte-order mark",
         "\xEF\xBB\xBF[{\"roles\":[\"user\"],\"policies\":{\"message\":{\"send\":{}}}}]",
         true,
         {{"user", "message", 0, false}}},
        {"not an array", R"({"roles":["user"]})", false, {{"user", "message", 0, false}}},
        {"not JSON", "[{", false, {}},
        {"empty", "", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller per case, so that rules loaded for one cannot answer for another.
        JsonRoleMavlinkCommandController controller;
        EXPECT_EQ(controller.loadFromContent(c.json), c.loaded);
        // Asked after a failed load too, where the answer must be a refusal.
        expectAnswers(controller, c.asks);
    }
}

TEST(JsonRoleMavlinkCommandController, WarningsNameWhatWasSkipped)
{
    QtLogCapture log(QtWarningMsg);
    JsonRoleMavlinkCommandController controller;
    EXPECT_FALSE(controller.loadFromContent("[1,"));
    // The return value is left aside since the warnings are the subject. This document gives four
    // of them: one for policies being 3, then for the second entry the include of 9, the send of 2
    // and the message of 1. With the one from the broken text above that makes five.
    controller.loadFromContent(R"([{"roles":["a"],"policies":3},
        {"roles":["a"],"policies":{"message":1,"command":{"send":2,"recv":{"include":9}}}}])");
    const QStringList lines = log.messages();
    // Has to be an ASSERT, because the lines are indexed up to 4 below.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    // Only the start is compared, as the rest of the line varies with the parse error.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Failed to load json from content: ")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Failed to parse mavlink command policy name"));
    // QJsonObject keeps its keys sorted: "command" comes before "message", "recv" before "send".
    EXPECT_EQ(lines[2],
              QStringLiteral(
                  "Failed to parse mavlink command control include or exclude field, type must be a array"));
    EXPECT_EQ(lines[3],
              QStringLiteral("Failed to parse mavlink command support object, type must be a object"));
    EXPECT_EQ(lines[4],
              QStringLiteral(
                  "Failed to parse mavlink command policy object, type must be a object, key = \"message\""));
}

TEST(JsonRoleMavlinkCommandController, MissingFileLoadsNothing)
{
    JsonRoleMavlinkCommandController controller;
    EXPECT_FALSE(controller.loadFromFile(QStringLiteral("/nonexistent/policy.json")));
    // The failed load must leave no support behind, not even for the admin role. Without a support
    // there is nothing that could allow an id.
    EXPECT_EQ(controller.support(QStringLiteral("admin"), QStringLiteral("message")), nullptr);
}

TEST(RoleMavlinkCommandSupport, Directions)
{
    Support s;
    // Both writes to the send and the receive set at once, whereas the next line excludes the id
    // for receiving alone. That is why the same id is then allowed in one direction and refused in
    // the other.
    s.addInclude(Support::Both, 1);
    s.addExclude(Support::Recv, 1);
    EXPECT_TRUE(s.isAllowed(Support::Send, 1));
    EXPECT_FALSE(s.isAllowed(Support::Recv, 1));
    EXPECT_FALSE(s.isAllowed(Support::Both, 1)); // never allowed for an undivided direction
    // Questions about Both get the refusing answer whatever the sets hold: 2 was never excluded
    // and still counts as excluded, and 1 was included for Both and still does not count as
    // included.
    EXPECT_TRUE(s.isExcluded(Support::Both, 2));
    EXPECT_FALSE(s.isIncluded(Support::Both, 1));
    // Removing the last id widens the rule instead of closing it: the send set goes from just 1 to
    // empty, and empty means every id, 99 among them.
    EXPECT_TRUE(s.removeInclude(Support::Send, 1));
    EXPECT_TRUE(s.isIncluded(Support::Send, 99)); // the set is empty again
    // Succeeds although the id was excluded for receiving only, so one direction holding it is
    // enough.
    EXPECT_TRUE(s.removeExclude(Support::Both, 1));
    EXPECT_TRUE(s.isAllowed(Support::Recv, 1));
    // A value outside the enum matches no set, so nothing is removed and the result is false.
    EXPECT_FALSE(s.removeInclude(Support::Direction(7), 1));
}

} // namespace
