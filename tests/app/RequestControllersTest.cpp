// The request table and the device, team and personal-centre controllers
// without a cloud: the link's state comes from a stand-in for the
// Application, requests go to the library (which drops them, having no
// link), and replies are frames handed to the table. Every reply handler,
// in both languages, from C++ and from QML.
#include "Controller.h"
#include "ControllerTestSupport.h"
#include "DeviceController.h"
#include "PersonalCenterController.h"
#include "QmlHarness.h"
#include "ShellTestSupport.h"
#include "TeamController.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkMessage.h"
#include "VELKLinkTeam.h"
#include "VELKLinkUser.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <QtQml>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace controllertest;

namespace {

// ---- the request table ---------------------------------------------------------------------

class RequestTable : public ::testing::Test
{
protected:
    // The link state is handed over as a function that reads the member `state` at the moment of a
    // call, not as a copy. A test can therefore change `state` after the table exists, and the
    // next request sees the new value.
    void SetUp() override
    {
        closedCloudUser();
        host.connectivity = [this] { return state; };
        table = std::make_unique<Controller>(&host, nullptr);
    }

    // A request whose "send" hands out `serial` and counts the calls.
    VELKResponser *file(quint16 replyId, quint16 serial, int timeout = 5000)
    {
        // Files a request straight into the table, without a controller or the library. The first
        // function plays the library's send and returns the serial, which together with the reply
        // id becomes the key a reply must carry; a serial of 0 plays a send the library refused.
        // The second is the reply handler: it keeps the frame and ends the result as a success, so
        // a test can check both that the handler ran and what the result then told.
        return table->request(
            replyId,
            [this, serial] {
                ++sends;
                return serial;
            },
            [this](VELKResponser *r, const QByteArray &frame) {
                handled.append(frame);
                r->responseSuccess(QStringLiteral("handled"));
            },
            timeout);
    }

    // 3 is the link state in which the table takes requests; the states 0, 1, 2, 4 and 5 are each
    // refused in a test below.
    int state = 3;
    int sends = 0;
    QList<QByteArray> handled;
    FakeShellHost host;
    // Declared after `host`, so it is destroyed before it: the table is built with a pointer to
    // the host and must not outlive it.
    std::unique_ptr<Controller> table;
};

// The reply is delivered from the event loop while the request's own timer runs, so the test
// covers the race between the two: reply at about 200 ms, time-out due at 400 ms.
TEST_F(RequestTable, TheMatchingReplyGoesToTheHandlerOnceAndTheTimerIsStopped)
{
    VELKResponser *r = file(0x80A2, 0x1234, 400);
    EXPECT_EQ(r->state(), VELKResponser::NotAnswered);
    EXPECT_EQ(r->parent(), table.get());
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(table->pendingCount(), 1);
    const QByteArray frame = reply(0x80A2, 0x1234, QByteArray(30, '\1'));
    // The table is the timer's context object, so the call would be dropped if the table went away
    // first. The lambda borrows `frame`, which lives to the end of the test.
    QTimer::singleShot(200, table.get(), [&] { table->recvTcpMessage(frame); });
    ASSERT_EVENTUALLY(handled.size() == 1, 5000);
    EXPECT_EQ(handled.at(0), frame);
    EXPECT_EQ(table->pendingCount(), 0);
    // The reply came at about 200 ms, so after this wait some 600 ms have passed since the filing.
    // A timer still running would have fired at 400 ms and turned the success checked below into a
    // time-out error.
    QTest::qWait(400); // past the time-out: the stopped timer does nothing
    EXPECT_EQ(r->lastSuccess().message(), QStringLiteral("handled"));
    EXPECT_EQ(r->state(), VELKResponser::AnsweredSuccess);
    table->recvTcpMessage(frame);
    EXPECT_EQ(handled.size(), 1) << "a second copy finds no request";
}

// The cloud may carry out a request whose time ran out, and answer it: the
// answer is still applied (the handler runs) and told as a second answer.
TEST_F(RequestTable, NoReplyTimesOutAndALateReplyIsStillApplied)
{
    VELKResponser *r = file(0x80D0, 0x2222, 150);
    QSignalSpy errors(r, &VELKResponser::error);
    QSignalSpy gone(r, &VELKResponser::lateAnswerGone);
    bool awaitedWhenTold = false;
    // The flag is read inside the signal because a listener decides there and then whether to keep
    // the result for a late answer. Reading it after the wait would not show that it was already
    // set when the error was told.
    QObject::connect(r, &VELKResponser::error, [&] { awaitedWhenTold = r->lateAnswerAwaited(); });
    ASSERT_TRUE(errors.wait(5000));
    EXPECT_EQ(r->lastError().message(), QStringLiteral("操作超时"));
    EXPECT_FALSE(r->lastError().data().isValid());
    EXPECT_TRUE(awaitedWhenTold) << "the time-out is told as one whose answer may still come";
    // The request has moved from the pending ones to the late ones, so the two counts change
    // together: from 1 and 0 to 0 and 1.
    EXPECT_EQ(table->pendingCount(), 0);
    EXPECT_EQ(table->lateCount(), 1);
    const QByteArray frame = reply(0x80D0, 0x2222, QByteArray(30, '\1'));
    table->recvTcpMessage(frame);
    EXPECT_EQ(handled, QList<QByteArray>{frame});
    // The late answer replaces the state the time-out had set: the same result goes from
    // AnsweredError to AnsweredSuccess.
    EXPECT_EQ(r->state(), VELKResponser::AnsweredSuccess);
    EXPECT_EQ(r->lastSuccess().message(), QStringLiteral("handled"));
    EXPECT_FALSE(r->lateAnswerAwaited());
    // lateAnswerGone tells of a wait that ended without an answer, so it stays silent when the
    // answer did come.
    EXPECT_EQ(gone.size(), 0);
    EXPECT_EQ(table->lateCount(), 0);
    table->recvTcpMessage(frame);
    EXPECT_EQ(handled.size(), 1) << "a second copy finds no request";
    // The time-out was told once, and neither the late success nor the second copy of the frame
    // raised another error.
    EXPECT_EQ(errors.size(), 1);
    // A negative time counts as none: the request fails at the next turn.
    VELKResponser *now = file(0x80D0, 0x2223, -1);
    ASSERT_EVENTUALLY(now->state() == VELKResponser::AnsweredError, 1000);
}

// The wait for a late answer ends: at the end of the late window, when the
// link goes down (an answer never comes on another connection), when the
// link went down and came back before the time ran out, when the late
// requests are too many (the oldest), and when a request of the same key
// is filed (the serial went round). Each says so once, and an answer that
// comes after is not applied.
TEST_F(RequestTable, TheWaitForALateAnswerEnds)
{
    // The first request is the same in every row; this picks what is done to it. LinkWasDown and
    // NoWindow are the two cases in which no wait for a late answer begins at all, so there is
    // nothing to end and nothing to announce.
    enum How { WindowOver, LinkDown, LinkWasDown, TooMany, SameKey, NoWindow };
    struct Row
    {
        const char *what;
        How how;
    };
    const Row rows[] = {{"the late window over", WindowOver},
                        {"the link down", LinkDown},
                        {"the link down and back before the time ran out", LinkWasDown},
                        {"too many late requests", TooMany},
                        {"the same key filed again", SameKey},
                        {"no late window", NoWindow}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new table for each row starts with no late requests and with its own late window. The
        // host is kept, so `host.drops` keeps its value from earlier rows; what matters to a
        // request is a change of that count after it was filed, not the count itself.
        table = std::make_unique<Controller>(&host, nullptr);
        handled.clear();
        // With 60000 ms the window cannot close during the test, so in the rows for other causes
        // the wait is ended by the cause under test. With 100 ms it closes by itself, and 0 means
        // that no late answer is waited for.
        table->setLateWindow(row.how == WindowOver ? 100 : row.how == NoWindow ? 0 : 60000);
        // A time-out of 0 fails the request at a later turn of the event loop, not inside the
        // call, so the spy on the next line is attached in time. The LinkWasDown row needs 300 ms
        // instead, because the drop must be counted while the request is still pending.
        VELKResponser *r = file(0x80D5, 0x3000, row.how == LinkWasDown ? 300 : 0);
        QSignalSpy gone(r, &VELKResponser::lateAnswerGone);
        if (row.how == LinkWasDown) {
            ++host.drops; // and back: the host's state is usable again
        }
        ASSERT_EVENTUALLY(r->state() == VELKResponser::AnsweredError, 5000);
        // For these two rows the result must already say at its time-out that no answer is
        // awaited, and the table must not keep it among the late ones.
        const bool waits = row.how != LinkWasDown && row.how != NoWindow;
        EXPECT_EQ(r->lateAnswerAwaited(), waits);
        EXPECT_EQ(table->lateCount(), waits ? 1 : 0);
        switch (row.how) {
        case WindowOver:
            ASSERT_TRUE(gone.wait(5000));
            break;
        case LinkDown:
            // The count is raised before the signal goes out, so that whoever reacts to the signal
            // already finds the new value. `state` stays 3 throughout: the drop is told by the
            // count and the signal alone.
            ++host.drops;
            emit VELKCloud::instance()->tcpConnectivityStateChanged(4);
            ASSERT_TRUE(gone.wait(5000));
            break;
        case TooMany:
            // The first request is late already, so MaxLate more make one too many, and the
            // oldest, which is the first, has to go. The serials run up from 0x4000, which keeps
            // the keys distinct: a repeated key would end a wait for a different reason, the one
            // of the SameKey row.
            for (int n = 0; n < Controller::MaxLate; ++n) {
                file(0x80A2, quint16(0x4000 + n), 0);
            }
            ASSERT_EVENTUALLY(table->pendingCount() == 0, 5000);
            EXPECT_EQ(table->lateCount(), Controller::MaxLate);
            break;
        case SameKey:
            // Reply id and serial are those of the first request. The long time-out keeps this one
            // pending until the reply below arrives.
            file(0x80D5, 0x3000, 60000);
            break;
        case LinkWasDown:
        case NoWindow:
            break;
        }
        // A wait that took place is announced as ended exactly once; the rows without a wait must
        // hear nothing.
        EXPECT_EQ(gone.size(), waits ? 1 : 0);
        EXPECT_FALSE(r->lateAnswerAwaited());
        // The frame fits the first request's key in every row. Only in the SameKey row is a
        // request filed under that key at this point, and the frame must go to that newer one
        // while the older result keeps its error.
        table->recvTcpMessage(reply(0x80D5, 0x3000, QByteArray(30, '\1')));
        if (row.how == SameKey) {
            EXPECT_EQ(handled.size(), 1) << "the new request's answer";
            EXPECT_EQ(r->state(), VELKResponser::AnsweredError) << "told to the old request";
        } else {
            EXPECT_TRUE(handled.isEmpty()) << "an answer after the wait was applied";
            EXPECT_EQ(r->state(), VELKResponser::AnsweredError);
        }
    }
}

// Requests of the same intent (what they act on): the user asks again for
// what a request whose time ran out asked for, or asks twice while the
// first is awaited. The first success of the intent is the answer of every
// request of it, whatever the cloud then answers the others ("no such
// team": the first one dissolved it); a late request asked for again tells
// nothing more itself, but its answer is still applied. Other intents, and
// requests without one, keep their own answers.
TEST_F(RequestTable, RequestsOfOneIntentShareTheirFirstSuccess)
{
    // One answer of the cloud: the serial says which request it is for, 0x10 for the first and
    // 0x11 for the second, and `success` becomes the one body byte the handler reads.
    struct Reply
    {
        quint16 serial;
        bool success;
    };
    struct Row
    {
        const char *what;
        bool firstTimesOut;
        QByteArray secondIntent; // the first's is "team-A"
        QList<Reply> replies;    // in the order they come
        int firstState, secondState;
        QString secondTold;
        int handledCount;
        bool firstGone; // the first's responser heard its late answer was gone
    };
    const QByteArray A("team-A");
    const QString ok = QStringLiteral("done"), no = QStringLiteral("refused");
    // Take the first row. Request 0x10 times out, and filing 0x11 with the same intent ends the
    // first result's wait. The late success of 0x10 then makes the second result a success, and
    // the refusal of 0x11 reaches no handler, so one answer was applied. In the second row the
    // late refusal of 0x10 settles nothing, 0x11 gets its own success, and two answers were
    // applied.
    const Row rows[] = {
        {"asked again after the time ran out, both answers", true, A, {{0x10, true}, {0x11, false}},
         Failure, Success, ok, 1, true},
        {"asked again after the time ran out, the first refused", true, A, {{0x10, false}, {0x11, true}},
         Failure, Success, ok, 2, true},
        {"asked again after the time ran out, the first lost", true, A, {{0x11, false}}, Failure, Failure, no,
         1, true},
        {"asked twice in time", false, A, {{0x10, true}, {0x11, false}}, Success, Success, ok, 1, false},
        {"asked twice in time, the second first", false, A, {{0x11, true}, {0x10, false}}, Success, Success, ok,
         1, false},
        {"another intent", true, QByteArray("team-B"), {{0x10, true}, {0x11, false}}, Success, Failure, no, 2,
         false},
        {"no intent", true, QByteArray(), {{0x10, true}, {0x11, false}}, Success, Failure, no, 2, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        table = std::make_unique<Controller>(&host, nullptr);
        handled.clear();
        // The reply id is the same for both requests, so serial and intent are what tells them
        // apart. An empty intent ties a request to no other, as the last row shows.
        const auto fileWithIntent = [&](quint16 serial, const QByteArray &intent, int timeout) {
            return table->request(
                0x80D7, [serial] { return serial; },
                [this](VELKResponser *r, const QByteArray &frame) {
                    handled.append(frame);
                    // The first byte after the header decides the outcome, so a row can make
                    // either request succeed or fail through the same handler.
                    const bool success = frame.at(VELKLinkMessageBase::HeaderSize) == '\1';
                    r->response(success, success ? QStringLiteral("done") : QStringLiteral("refused"));
                },
                timeout, intent);
        };
        // With 0 the first request is late before the second is filed; with 60000 it is still
        // pending beside it. These are the two situations in which an intent can be shared.
        VELKResponser *first = fileWithIntent(0x10, A, row.firstTimesOut ? 0 : 60000);
        QSignalSpy firstGone(first, &VELKResponser::lateAnswerGone);
        if (row.firstTimesOut) {
            ASSERT_EVENTUALLY(first->state() == VELKResponser::AnsweredError, 5000);
        }
        VELKResponser *second = fileWithIntent(0x11, row.secondIntent, 60000);
        // Checked before a reply is delivered: the first result is told that its wait is over by
        // the filing of the second request, not by an answer. With another intent, or none, it
        // goes on waiting and later turns into a success by its own late answer.
        EXPECT_EQ(firstGone.size(), row.firstGone ? 1 : 0);
        for (const Reply &r : row.replies) {
            table->recvTcpMessage(reply(0x80D7, r.serial, QByteArray(1, r.success ? '\1' : '\0')));
        }
        EXPECT_EQ(first->state(), row.firstState);
        EXPECT_EQ(second->state(), row.secondState);
        // The text is kept separately for success and for error, so the state reached decides
        // which of the two to compare.
        EXPECT_EQ(second->state() == Success ? second->lastSuccess().message() : second->lastError().message(),
                  row.secondTold);
        EXPECT_EQ(handled.size(), row.handledCount) << "answers applied";
        // A request settled through the other one's success must leave the table as well; if it
        // stayed, its timer could still report a time-out for something already told as done.
        EXPECT_EQ(table->pendingCount(), 0) << "a request still awaits its answer";
    }
}

TEST_F(RequestTable, WithTheLinkNotUsableNothingIsSentAndTheResultHasFailedAlready)
{
    struct Row
    {
        int state;
        const char *text;
    };
    const Row rows[] = {{0, "服务器连接中"},
                        {1, "服务器连接中"},
                        {2, "服务器连接中"},
                        {4, "服务器连接中"},
                        {5, "连接已经关闭，无法发送消息"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.state);
        state = row.state;
        // The result comes back already failed. No event loop runs between this call and the
        // checks, so a caller has to look at the state as well as connect to the signals, or it
        // would miss the error.
        VELKResponser *r = file(0x80A2, 0x10);
        EXPECT_EQ(r->state(), VELKResponser::AnsweredError);
        EXPECT_EQ(r->lastError().message(), QString::fromUtf8(row.text));
        EXPECT_EQ(sends, 0) << "refused before anything leaves";
        EXPECT_EQ(table->pendingCount(), 0);
    }
}

TEST_F(RequestTable, ARequestTheLibraryRefusesFailsAtOnce)
{
    // Serial 0 is how the send reports that the library did not take the message. Unlike a request
    // refused for the link's state, the send was called once here, but with no serial there is no
    // key to file, so the result fails inside the call.
    VELKResponser *r = file(0x80D0, 0);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(r->lastError().message(), QStringLiteral("未知错误"));
    EXPECT_EQ(table->pendingCount(), 0);
}

TEST_F(RequestTable, FramesThatAnswerNothingPendingAreIgnored)
{
    // The pending key is reply id 0x80A2 with serial 0x0100. Every frame below misses it or is
    // malformed, and must leave the request as it was, neither answered nor failed.
    VELKResponser *r = file(0x80A2, 0x0100);
    // Starts from a frame with the right key and an empty body, then cuts it to 11 bytes, so its
    // length is the one thing wrong with it.
    QByteArray shortFrame = reply(0x80A2, 0x0100, QByteArray()).left(11);
    QByteArray badIdent = reply(0x80A2, 0x0100, QByteArray(30, '\1'));
    // This frame and the two after it differ from a matching frame in a single byte: the first,
    // the fourth or the last. Each check of the frame is thus tried alone, since a frame wrong in
    // two places could be rejected by either check.
    badIdent[0] = '\x12';
    QByteArray badLength = reply(0x80A2, 0x0100, QByteArray(30, '\1'));
    badLength[3] = '\x10';
    QByteArray badEnd = reply(0x80A2, 0x0100, QByteArray(30, '\1'));
    badEnd[badEnd.size() - 1] = 0;
    const QByteArray frames[] = {
        reply(0x80A2, 0x0101, QByteArray(30, '\1')),    // another serial
        reply(0x80A4, 0x0100, QByteArray(30, '\1')),    // another reply id
        reply(0x80A2, 0, QByteArray(30, '\1'), 0x0100), // the serial only in the reply's own serial word
        shortFrame,
        badIdent,
        badLength,
        badEnd,
        QByteArray(),
    };
    for (const QByteArray &f : frames) {
        table->recvTcpMessage(f);
    }
    EXPECT_TRUE(handled.isEmpty());
    EXPECT_EQ(r->state(), VELKResponser::NotAnswered);
    // The request is still filed and can still be answered: a bad frame costs it nothing.
    EXPECT_EQ(table->pendingCount(), 1);
}

TEST_F(RequestTable, RequestsWithTheSameReplyIdAreMatchedBySerial)
{
    VELKResponser *first = file(0x8081, 0x0A01);
    VELKResponser *second = file(0x8081, 0x0A02);
    // The later request is answered first. If the table matched by reply id alone, or by order of
    // filing, this frame would go to `first`.
    table->recvTcpMessage(reply(0x8081, 0x0A02, QByteArray(5, '\0')));
    EXPECT_EQ(second->state(), VELKResponser::AnsweredSuccess);
    EXPECT_EQ(first->state(), VELKResponser::NotAnswered);
    table->recvTcpMessage(reply(0x8081, 0x0A01, QByteArray(5, '\0')));
    EXPECT_EQ(first->state(), VELKResponser::AnsweredSuccess);
    EXPECT_EQ(handled.size(), 2);
}

TEST_F(RequestTable, AResponserDestroyedWhilePendingLeavesTheTable)
{
    QPointer<VELKResponser> r = file(0x80A2, 0x0300, 100);
    // The owner may delete a result whose answer is still due. The table has to forget it at once,
    // because both the reply on the next lines and the 100 ms timer would otherwise reach a
    // deleted object; the 200 ms wait covers the timer.
    delete r.data();
    EXPECT_EQ(table->pendingCount(), 0);
    table->recvTcpMessage(reply(0x80A2, 0x0300, QByteArray(30, '\1')));
    QTest::qWait(200);
    EXPECT_TRUE(handled.isEmpty());
}

// The second filing takes over the key, and the first result stays unanswered for good. At 300 ms
// the first one's 100 ms timer would have fired; if it looked its request up by key alone, it
// would fail the new request after 100 ms instead of 5000.
TEST_F(RequestTable, TheSameKeyFiledAgainIsNotTimedOutByTheOldTimer)
{
    VELKResponser *old = file(0x80A2, 0x0400, 100);
    VELKResponser *again = file(0x80A2, 0x0400, 5000);
    QTest::qWait(300);
    EXPECT_EQ(again->state(), VELKResponser::NotAnswered);
    EXPECT_EQ(old->state(), VELKResponser::NotAnswered);
    table->recvTcpMessage(reply(0x80A2, 0x0400, QByteArray(30, '\1')));
    EXPECT_EQ(again->state(), VELKResponser::AnsweredSuccess);
}

// ---- the controllers' replies, in both languages ------------------------------------------

// One controller of each kind for the whole process (the QML types point at
// them), with a stand-in host whose link state the tests set.
struct Controllers
{
    int state = 3;
    // Separate from `state`: the requests for a verification code are refused when this is false
    // even though `state` is 3.
    bool connected = true;
    // The controllers keep a pointer to this host and its functions read the two values above, so
    // the tests steer all three controllers through one object.
    FakeShellHost host;
    DeviceController *devices = nullptr;
    TeamController *teams = nullptr;
    PersonalCenterController *personal = nullptr;
};

Controllers &controllers()
{
    // Built on the first call and not destroyed, so the controllers outlive every test and every
    // QML engine. The type registrations belong to the process and are made once here. Their
    // callbacks call controllers() again, which is sound because an engine runs them later, when
    // it first needs the singleton; a call during this initialisation would re-enter the static
    // being built.
    static Controllers *c = [] {
        closedCloudUser();
        auto *made = new Controllers;
        // The functions capture `made`, which lives on the heap, and not the static reference,
        // which has no value until this lambda returns.
        made->host.connectivity = [made] { return made->state; };
        made->host.connected = [made] { return made->connected; };
        made->devices = new DeviceController(&made->host);
        made->teams = new TeamController(&made->host);
        made->personal = new PersonalCenterController(&made->host);
        VELKCloud::instance()->registerCustomQmlType();
        qmlRegisterSingletonType<DeviceController>(
            "View.Controller", 1, 0, "DeviceController", [](QQmlEngine *, QJSEngine *) -> QObject * {
                // Without this the engine would own the object its callback returns and delete it
                // when the engine ends. Many tests build an engine of their own, so the next one
                // would be handed a deleted controller. The other two registrations do the same
                // for the same reason.
                QQmlEngine::setObjectOwnership(controllers().devices, QQmlEngine::CppOwnership);
                return controllers().devices;
            });
        qmlRegisterSingletonType<TeamController>(
            "View.Controller", 1, 0, "TeamController", [](QQmlEngine *, QJSEngine *) -> QObject * {
                QQmlEngine::setObjectOwnership(controllers().teams, QQmlEngine::CppOwnership);
                return controllers().teams;
            });
        qmlRegisterSingletonType<PersonalCenterController>(
            "View.Controller", 1, 0, "PersonalCenterController", [](QQmlEngine *, QJSEngine *) -> QObject * {
                QQmlEngine::setObjectOwnership(controllers().personal, QQmlEngine::CppOwnership);
                return controllers().personal;
            });
        return made;
    }();
    return *c;
}

QByteArray u8(quint8 v)
{
    // The conversion keeps the bits: 129 becomes the byte 0x81, whether or not char is signed.
    return QByteArray(1, char(v));
}

QByteArray named(const QByteArray &name)
{
    // The length in front counts bytes, not characters: "Hawks" gets 5, and a name of two Chinese
    // characters gets 6 in UTF-8. It is one byte, so the name may have at most 255.
    return u8(quint8(name.size())) + name;
}

class ControllerReplies : public ::testing::TestWithParam<const char *>
{
protected:
    // The controllers are shared by the whole process, so the link's state is put back here: a
    // test that left it down must not spoil the next one. The language is set for each test from
    // its parameter.
    void SetUp() override
    {
        c = &controllers();
        c->state = 3;
        c->connected = true;
        language = std::make_unique<Language>(QString::fromLatin1(GetParam()));
    }
    void TearDown() override
    {
        // Frees the results this test took over before the language is put back.
        refused.clear();
        language.reset();
    }

    bool english() const { return language->english; }

    // A request refused before it is sent has a result without a parent,
    // which QML would take over; the test frees it after the test.
    ::testing::AssertionResult answered(VELKResponser *r, int state, const QString &message, bool english,
                                        const QVariant &data = QVariant())
    {
        // Takes ownership of a result that has no parent. A result may be checked more than once,
        // so the search keeps it from being stored twice, which would delete it twice. Results
        // with a parent are left to the controller that holds them.
        if (r && !r->parent() &&
            std::none_of(refused.begin(), refused.end(), [r](const auto &kept) { return kept.get() == r; })) {
            refused.emplace_back(r);
        }
        return controllertest::answered(r, state, message, english, data);
    }

    // Answers the last request the library was handed with a reply frame.
    void answer(quint16 replyId, const QByteArray &body)
    {
        // A copy, taken before the reply is delivered: a handler may itself send a request, as the
        // answer to an invitation does when it reads the notice again, and sent.last() would then
        // name that one. The frame is offered to all three tables so that a test need not say
        // which controller asked; a table without this reply id and serial ignores it.
        const auto last = sent.last();
        for (Controller *table : std::initializer_list<Controller *>{c->devices, c->teams, c->personal}) {
            table->recvTcpMessage(reply(replyId, last.serial, body));
        }
    }

    Controllers *c = nullptr;
    std::unique_ptr<Language> language;
    SentFrames sent;
    std::vector<std::unique_ptr<VELKResponser>> refused;
};

// The identifiers are 20 bytes long. The checks that cut bodies by position rely on this, such as
// the one that takes 21 bytes for an identifier and the byte after it.
const QByteArray Terminal = cid20("T-UNIT-TERMINAL");
const QByteArray Team = cid20("G-UNIT-TEAM");
const QByteArray Member = cid20("U-UNIT-MEMBER");

// The cloud answers the inbox's request for the content of the invitation
// notice `id` (of the team `team`, named 鹰队): its state now, `state`
// (0 open, 1 joined, 2 refused, 3 withdrawn).
void cloudNoticeSays(quint64 id, const QByteArray &team, quint8 state)
{
    // The content holds the team's identifier, its name, the operator's identifier and nickname,
    // an empty text and the state as the last byte. Each text has its length in front, so the
    // empty one still takes a byte, and leaving it out would shift the state.
    const QByteArray content =
        team + named(QStringLiteral("鹰队").toUtf8()) + Member + named("Bob") + named(QByteArray()) + u8(state);
    // Around the content go the timestamp, the notice's id, the message type, a result byte, ten
    // zero bytes and the content's length in two bytes. The length is taken from the finished
    // content, so it must be appended after that is built.
    QByteArray body = timestamp8();
    VELKLinkBytes::appendU64(body, id);
    VELKLinkBytes::appendU16(body, VELKLinkDataStruct::MessageTypeNotcieTeamInvitation);
    body += u8(130) + QByteArray(10, '\0'); // got it; no extra fields
    VELKLinkBytes::appendU16(body, quint16(content.size()));
    body += content;
    // Delivered through the cloud's own signal and not through one table, and with a fixed serial
    // that is not taken from the request sent.
    emit VELKCloud::instance()->tcpMessageReceived(reply(0x80E5, 0x6543, body));
}

TEST_P(ControllerReplies, DeviceRequests)
{
    const QString cidText = QString::fromLatin1(Terminal);
    // bind
    VELKResponser *r = c->devices->bind(Terminal.left(19), 1);
    EXPECT_TRUE(answered(r, Failure, tr("DeviceController", "设备CID格式错误, 请重新输入"), english()));
    // Refused before anything was sent, so the result has no parent; answered() has taken it over
    // and frees it after the test.
    EXPECT_EQ(r->parent(), nullptr);
    EXPECT_EQ(sent.count(), 0);
    // For binding, the results from 128 upwards count as success, not just 129: 200 is here to
    // show it. The values 1, 4 and 5 are failures, each told with its own text.
    for (quint8 result : {quint8(129), quint8(1), quint8(4), quint8(5), quint8(200)}) {
        SCOPED_TRACE(int(result));
        r = c->devices->bind(Terminal, 1);
        EXPECT_EQ(sent.last().id, 0x00A2);
        // The first 8 bytes of a body are the timestamp and differ from call to call, so the
        // comparison starts after them: 20 bytes of identifier and one of type.
        EXPECT_EQ(sent.last().body.mid(8, 21), Terminal + u8(1));
        answer(0x80A2, timestamp8() + Terminal + u8(1) + u8(result));
        EXPECT_TRUE(answered(r, result >= 128 ? Success : Failure,
                             VELKLinkCommonInterface::bindingDeviceResultDescription(result), english()));
    }
    r = c->devices->bind(Terminal, 2, Team);
    // When a team was given, the reply has its identifier between the type and the result. The
    // handler must find the result byte after it, 20 bytes further on than in the replies above.
    answer(0x80A2, timestamp8() + Terminal + u8(2) + Team + u8(129));
    EXPECT_TRUE(
        answered(r, Success, VELKLinkCommonInterface::bindingDeviceResultDescription(129), english()));
    r = c->devices->bind(Terminal, 1);
    // The body ends after the identifier, with no type and no result. The request is matched by
    // its key all the same, so it ends with a parse error and does not wait for its time-out.
    answer(0x80A2, timestamp8() + Terminal); // too short
    EXPECT_TRUE(answered(r, Failure, tr("QObject", "消息解析失败"), english()));

    // unbind
    for (quint8 result : {quint8(129), quint8(1), quint8(2)}) {
        r = c->devices->unbind(Terminal);
        EXPECT_EQ(sent.last().id, 0x00A4);
        answer(0x80A4, timestamp8() + Terminal + u8(1) + u8(result));
        EXPECT_TRUE(answered(r, result == 129 ? Success : Failure,
                             VELKLinkCommonInterface::disbindingDeviceResultDescription(result), english()));
    }
    sent.clear();
    r = c->devices->unbind(QByteArray());
    EXPECT_TRUE(answered(r, Failure, tr("QObject", "未知错误"), english())) << "a null device";
    EXPECT_EQ(sent.count(), 0);

    // rename
    r = c->devices->rename(Terminal, QStringLiteral("  八个汉字的名字呀  "));
    EXPECT_EQ(sent.last().id, 0x00A5);
    // Eight Chinese characters are 24 bytes, exactly the limit. With the four spaces around them
    // the text has 28, so the name must be trimmed before it is measured, not just before it is
    // sent.
    EXPECT_TRUE(sent.last().body.endsWith(QStringLiteral("八个汉字的名字呀").toUtf8())) << "sent trimmed";
    answer(0x80A5, timestamp8() + Terminal + u8(1));
    // A success carries the terminal's identifier as text, so that a view can tell which device
    // was renamed. The failures carry no data.
    EXPECT_TRUE(answered(r, Success, tr("DeviceController", "修改终端备注成功"), english(), cidText));
    r = c->devices->rename(Terminal, QStringLiteral("x"));
    answer(0x80A5, timestamp8() + Terminal + u8(0x81)); // only 1 is success
    EXPECT_TRUE(answered(r, Failure, tr("DeviceController", "修改终端备注失败"), english()));
    r = c->devices->rename(Terminal, QStringLiteral("x"));
    // A right reply has 8 + 20 + 1 = 29 bytes. One more byte makes it unreadable, even though the
    // result in its place says success.
    answer(0x80A5, timestamp8() + Terminal + u8(1) + u8(0)); // 30 bytes
    EXPECT_TRUE(answered(r, Failure, tr("QObject", "消息解析失败"), english()));
    sent.clear();
    // Blank text trims to 0 bytes, nine Chinese characters make 27, and 25 letters make 25. All
    // lie outside 1 to 24 and are refused before a request goes out.
    for (const QString &bad :
         {QStringLiteral("  \t "), QStringLiteral("九个汉字的名字呀呀"), QString(25, QLatin1Char('a'))}) {
        r = c->devices->rename(Terminal, bad);
        EXPECT_TRUE(
            answered(r, Failure, tr("DeviceController", "设备名称长度不符合,长度在1-24位之间"), english()));
    }
    EXPECT_EQ(sent.count(), 0);
}

TEST_P(ControllerReplies, TeamRequests)
{
    using VCI = VELKLinkCommonInterface;
    const QByteArray head = timestamp8() + Team;
    // One team request, with all that is needed to play it through: how to ask, the ids of request
    // and reply, a function that builds the reply's body for a given result, and the one that
    // gives the text to expect. `call` is a function because every result needs a fresh request:
    // an answered one has left the table.
    struct Row
    {
        const char *name;
        std::function<VELKResponser *()> call;
        quint16 requestId;
        quint16 replyId;
        std::function<QByteArray(quint8)> body;
        QString (*describe)(uchar);
        QVariant createdData; // a success's data
    };
    const Row rows[] = {
        {"create", [&] { return c->teams->createTeam(QStringLiteral("  Hawks  ")); }, 0x00D0, 0x80D0,
         [&](quint8 r) { return head + named("Hawks") + u8(r); }, &VCI::createTeamResultDescription,
         QString::fromLatin1(Team)}, // the new team, for the view to show it
        {"rename", [&] { return c->teams->rename(Team, QStringLiteral("Falcons")); }, 0x00D1, 0x80D1,
         [&](quint8 r) { return head + named("Falcons") + u8(r); }, &VCI::modifyTeamNameResultDescription},
        {"dissolve", [&] { return c->teams->dissolveTeam(Team); }, 0x00D7, 0x80D7,
         [&](quint8 r) { return head + u8(r); }, &VCI::dissolveTeamResultDescription},
        {"leave", [&] { return c->teams->leaveTeam(Team); }, 0x00D6, 0x80D6,
         [&](quint8 r) { return head + u8(r); }, &VCI::leaveTeamResultDescriptioon},
        {"invite", [&] { return c->teams->inviteMember(Team, QStringLiteral("13900000022")); }, 0x00D2,
         0x80D2,
         [&](quint8 r) {
             // The reply repeats the account with its length, 11, in front, and ends with the
             // nickname and then the result. The handler has to step over the texts by their
             // lengths to reach that last byte.
             return head + u8(1) + QByteArray("\x00\x56", 2) + u8(11) + QByteArray("13900000022") + u8(0) +
                    QByteArray(48, ' ') + named("Bob") + u8(r);
         },
         &VCI::invitationResultDescription},
        {"role", [&] { return c->teams->setDeviceRole(Team, Member, Terminal, 2); }, 0x01D1, 0x81D1,
         [&](quint8 r) { return head + Member + Terminal + u8(2) + u8(r); },
         &VCI::modifyTrmlRoleResultDescription},
    };
    for (const Row &row : rows) {
        for (quint8 result : {quint8(129), quint8(1), quint8(2)}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(result));
            VELKResponser *r = row.call();
            EXPECT_EQ(sent.last().id, row.requestId);
            answer(row.replyId, row.body(result));
            // The expected data applies to the success alone. Rows that give none leave an invalid
            // value, so the same comparison also shows that those requests add no data.
            EXPECT_TRUE(answered(r, result == 129 ? Success : Failure, row.describe(result), english(),
                                 result == 129 ? row.createdData : QVariant()));
        }
        SCOPED_TRACE(row.name);
        VELKResponser *r = row.call();
        // A body of 8 bytes has a timestamp and no team. Each kind of reply must notice that it is
        // too short and fail the request with the same parse error.
        answer(row.replyId, timestamp8());
        EXPECT_TRUE(answered(r, Failure, tr("QObject", "消息解析失败"), english()));
    }

    // The name goes out trimmed.
    c->teams->createTeam(QStringLiteral(" \tHawks \n"));
    // Compares the whole rest of the body after the timestamp, so it also shows that nothing
    // follows the name.
    EXPECT_EQ(sent.last().body.mid(8), named("Hawks"));

    // remove member: texts of its own
    for (quint8 result : {quint8(129), quint8(3)}) {
        VELKResponser *r = c->teams->removeMember(Team, Member);
        EXPECT_EQ(sent.last().id, 0x00D5);
        answer(0x80D5, head + Member + u8(result));
        EXPECT_TRUE(answered(r, result == 129 ? Success : Failure,
                             result == 129 ? tr("TeamController", "成员移除成功")
                                           : tr("TeamController", "成员移除失败"),
                             english()));
    }

    // input checks: nothing sent
    sent.clear();
    // A blank name gets the text about being empty and not the one about the length, although 0
    // bytes would break that rule too; the check for emptiness has to come first.
    for (const QString &blank : {QString(), QStringLiteral(" \t  ")}) {
        EXPECT_TRUE(answered(c->teams->createTeam(blank), Failure, tr("TeamController", "团队名称不能为空"),
                             english()));
        EXPECT_TRUE(answered(c->teams->rename(Team, blank), Failure, tr("TeamController", "团队名称不能为空"),
                             english()));
    }
    // The second one has eleven digits but is no mobile number, so counting digits is not enough;
    // the third has an @ but is no complete mail address.
    for (const QString &bad :
         {QStringLiteral("bob"), QStringLiteral("12345678901"), QStringLiteral("bob@x")}) {
        EXPECT_TRUE(answered(c->teams->inviteMember(Team, bad), Failure,
                             tr("TeamController", "账号格式错误，请重新输入"), english()));
    }
    EXPECT_TRUE(
        answered(c->teams->replyTeamInvitations(nullptr, 129), Failure, tr("QObject", "未知错误"), english()))
        << "a null notice";
    EXPECT_TRUE(answered(c->teams->setDeviceRole(Team, Member, QByteArray(), 2), Failure,
                         tr("QObject", "未知错误"), english()))
        << "a null device";
    EXPECT_EQ(sent.count(), 0);

    // A name the cloud would not take (2 to 24 bytes of UTF-8, trimmed) is
    // refused with that rule, never cut to fit nor left unsent without a
    // word; names at the limits are sent whole.
    const QString lengthRule =
        tr("TeamController", "团队名称长度不符合，应为%1-%2字节（一个汉字计3字节）").arg(2).arg(24);
    // The limits are just missed on both sides: "x" and the trimmed " y" have 1 byte, the 25
    // letters have 25, nine Chinese characters 27, and eight of them with an "a" 24 + 1 = 25.
    // Counted in characters that last but one would pass with 9, so the length must be taken in
    // UTF-8 bytes.
    for (const QString &bad :
         {QStringLiteral("x"), QStringLiteral(" y\t"), QString(25, QLatin1Char('a')),
          QStringLiteral("九个汉字的团队名呀"), QStringLiteral("八个汉字团队名呀a"),
          QStringLiteral("Northern-Highlands-Aerial-Survey-and-Mapping-Team-Operations!")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_TRUE(answered(c->teams->createTeam(bad), Failure, lengthRule, english()));
        EXPECT_TRUE(answered(c->teams->rename(Team, bad), Failure, lengthRule, english()));
    }
    EXPECT_EQ(sent.count(), 0);
    // At or within the limits: 2 bytes, 3 bytes for a single Chinese character, 24 letters, and
    // eight Chinese characters that come to 24 bytes once the spaces are gone.
    for (const QString &good : {QStringLiteral("ab"), QStringLiteral("队"), QString(24, QLatin1Char('a')),
                                QStringLiteral(" 八个汉字团队名呀 ")}) {
        SCOPED_TRACE(good.toStdString());
        c->teams->createTeam(good);
        ASSERT_EQ(sent.count(), 1);
        EXPECT_EQ(sent.last().body.mid(8), named(good.trimmed().toUtf8()));
        c->teams->rename(Team, good);
        ASSERT_EQ(sent.count(), 2);
        // In a rename the team's identifier comes before the name, so the end of the body is
        // compared here and not the part after the timestamp.
        EXPECT_TRUE(sent.last().body.endsWith(named(good.trimmed().toUtf8())));
        sent.clear();
    }
}

// The cloud refuses some requests with its general response (0x8081), which
// names the request and carries its serial: the request ends at once with
// the cloud's reason, not with "操作超时" long after. Its own reply, or a
// general response to another request, leaves it waiting.
TEST_P(ControllerReplies, GeneralRefusalsEndTheRequestWithTheirReason)
{
    using VCI = VELKLinkCommonInterface;
    struct Row
    {
        const char *name;
        std::function<VELKResponser *()> call;
        quint16 requestId;
    };
    const Row rows[] = {
        {"device rename", [&] { return c->devices->rename(Terminal, QStringLiteral("Relay")); }, 0x00A5},
        {"device unbind", [&] { return c->devices->unbind(Terminal, Team); }, 0x00A4},
        {"role", [&] { return c->teams->setDeviceRole(Team, Member, Terminal, 2); }, 0x01D1},
        {"dissolve", [&] { return c->teams->dissolveTeam(Team); }, 0x00D7},
    };
    for (const Row &row : rows) {
        for (quint8 result : {quint8(5), quint8(2), quint8(3)}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(result));
            VELKResponser *r = row.call();
            ASSERT_EQ(sent.last().id, row.requestId);
            // Kept before frames are delivered, since the wrong serial below is derived from it.
            const quint16 serial = sent.last().serial;
            // A refusal of another request with this serial, and one of this
            // request under another serial, are not its answer.
            for (Controller *table : std::initializer_list<Controller *>{c->devices, c->teams}) {
                // The body of a general response is the request's id in two bytes, the result and
                // two more bytes. Here it names 0x00B2, a request not asked, with result 5 under
                // the right serial. Matching by serial alone would end the wrong request.
                table->recvTcpMessage(reply(0x8081, serial, QByteArray::fromHex("00b2050000")));
                table->recvTcpMessage(reply(0x8081, quint16(serial + 1),
                                            QByteArray(1, char(row.requestId >> 8)) +
                                                QByteArray(1, char(row.requestId)) +
                                                QByteArray::fromHex("050000")));
            }
            EXPECT_EQ(r->state(), VELKResponser::NotAnswered);
            // Now id and serial both fit. The id goes out high byte first: 0x01D1 becomes 01 and
            // D1. The request ends at once with the general text for this result, not with the
            // text of its own kind of reply.
            answer(0x8081, QByteArray(1, char(row.requestId >> 8)) + QByteArray(1, char(row.requestId)) +
                               u8(result) + QByteArray(2, '\0'));
            EXPECT_TRUE(answered(r, Failure, VCI::universalResponseDescription(result), english()));
        }
    }
    // A general response that reports success is no answer to a request
    // that has a reply of its own.
    VELKResponser *r = c->devices->rename(Terminal, QStringLiteral("Relay"));
    // The body says 129, a success, for 0x00A5. It must not be told as done, because the reply
    // that follows carries what the handler needs, here the terminal's identifier and its own
    // result.
    answer(0x8081, QByteArray::fromHex("00a5810000"));
    EXPECT_EQ(r->state(), VELKResponser::NotAnswered);
    answer(0x80A5, timestamp8() + Terminal + u8(1));
    EXPECT_EQ(r->state(), VELKResponser::AnsweredSuccess);
}

// An invitation once answered says what became of it and offers no answer
// any more; one the cloud may still take (the team full) stays open.
TEST_P(ControllerReplies, AnAnsweredInvitationSaysItsAnswer)
{
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    // One answer to an invitation: what the user chose, what the cloud replied, and what the
    // notice must look like afterwards. An open row has no sentence, because its content is not
    // compared.
    struct Row
    {
        quint8 operation, result;
        QString title, sentence;
        bool open;
        int inbox = -1; // what the cloud's notice says, read again (-1: not asked)
    };
    // The third and fourth rows end with the same texts by different ways. On result 4 the cloud's
    // notice is read again before the user is told anything; on result 1 the refusal is taken as
    // final at once.
    const Row rows[] = {
        {129, 129, tr("VELKLinkMessage", "成功加入团队通知"),
         tr("VELKLinkMessage", "恭喜你，已成功加入\"%1\"团队").arg(QStringLiteral("鹰队")), false},
        {1, 130, tr("VELKLinkMessage", "拒绝团队邀请通知"),
         tr("VELKLinkMessage", "已拒绝加入\"%1\"团队").arg(QStringLiteral("鹰队")), false},
        {129, 4, tr("VELKLinkMessage", "加入团队失败通知"),
         tr("VELKLinkMessage", "已经取消邀请您加入\"%1\"团队").arg(QStringLiteral("鹰队")), false, 3},
        {129, 1, tr("VELKLinkMessage", "加入团队失败通知"),
         tr("VELKLinkMessage", "已经取消邀请您加入\"%1\"团队").arg(QStringLiteral("鹰队")), false},
        {129, 2, tr("VELKLinkMessage", "团队邀请通知"), QString(), true},
    };
    quint64 id = english() ? 6000 : 5000; // notices of their own in each language
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.result));
        auto *notice = user->addVelkLinkMessage(
            1700000000002ULL + id, ++id, VELKLinkDataStruct::MessageTypeNotcieTeamInvitation, 1, false);
        VELKLinkDataStruct::MessageContent0x0101 content;
        content.teamCID = Team;
        content.teamName = QStringLiteral("鹰队");
        content.operatorCID = Member;
        content.operatorNickname = QStringLiteral("Bob");
        notice->setMessageContent0x0101(content, false);
        // Without this the check below that an answered notice offers no answer could pass on a
        // notice that had offered none from the start.
        ASSERT_FALSE(notice->acceptedLabel().isEmpty());
        VELKResponser *r = c->teams->replyTeamInvitations(notice, row.operation);
        answer(0x80D3, timestamp8() + Team + named(QStringLiteral("鹰队").toUtf8()) + u8(row.result));
        if (row.inbox >= 0) {
            // The reply has arrived, but the result must stay open until the notice is read;
            // telling a failure here would be wrong where the notice turns out to say "joined".
            EXPECT_EQ(r->state(), VELKResponser::NotAnswered) << "told before the cloud's notice said";
            cloudNoticeSays(id, Team, quint8(row.inbox));
        }
        EXPECT_NE(r->state(), VELKResponser::NotAnswered);
        EXPECT_EQ(notice->notificationType(), row.title);
        // Both labels follow the same rule: empty once the invitation is settled, kept when it may
        // still be accepted, as with result 2.
        EXPECT_EQ(notice->acceptedLabel().isEmpty(), !row.open) << "offers its answer";
        EXPECT_EQ(notice->rejectedLabel().isEmpty(), !row.open);
        if (!row.open) {
            EXPECT_EQ(notice->content(), row.sentence);
        }
    }
}

// "No such invitation" is also the cloud's word for an answer that came after
// the invitation was used up (two answers on their way, or the first one's
// reply lost): the invitation keeps the answer it had, and an answer asked
// for again is told as the cloud holds it. One answered by nothing this
// program heard is known as joined by the team the user's list holds, or
// else by the cloud's notice of it, read again (withdrawn when it does not
// come in time).
TEST_P(ControllerReplies, ALaterNoSuchInvitationUndoesNoAnswer)
{
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    const QString name = QStringLiteral("鹰队");
    // A team the user's list does not hold. With it the answer cannot be learnt from the list,
    // which leaves the notice's earlier answer or the cloud's notice.
    const QByteArray Unknown = cid20("G-UNIT-NO-TEAM");
    // Operations and results are separate sets of numbers that overlap: 1 is a refusal as an
    // operation but a missing team as a result, and 129 is used in both. The names keep the rows
    // from mixing them up.
    constexpr quint8 Agree = 129, Refuse = 1;
    constexpr quint8 Joined = 129, Refused = 130, TeamGone = 1, NoSuchInvitation = 4, Full = 2;
    struct Row
    {
        const char *what;
        QList<QPair<quint8, quint8>> earlier; // (operation, result) answered before
        bool member;                          // the user's list holds the team
        quint8 operation, result;             // the answer, and the cloud's reply to it
        int state;
        quint8 told; // the result whose text is told
        QString title;
        int inbox = -1; // the cloud's notice, read again, says (-1: not asked; 99: asked, no answer)
    };
    const QString joinedTitle = tr("VELKLinkMessage", "成功加入团队通知");
    const QString refusedTitle = tr("VELKLinkMessage", "拒绝团队邀请通知");
    const QString failedTitle = tr("VELKLinkMessage", "加入团队失败通知");
    // "Accepted, then refused": the notice already holds Joined, so the cloud's 4 does not undo
    // it. The user is told the text for Joined, but as a failure, since a refusal was asked for.
    // In "a refusal that may pass first" the earlier result, Full, settled nothing, so the notice
    // is read again; it says 3, withdrawn, and the answer fails with the text of result 4.
    const Row rows[] = {
        {"accepted twice", {{Agree, Joined}}, true, Agree, NoSuchInvitation, Success, Joined, joinedTitle},
        {"accepted, then refused", {{Agree, Joined}}, true, Refuse, NoSuchInvitation, Failure, Joined,
         joinedTitle},
        {"refused twice", {{Refuse, Refused}}, false, Refuse, NoSuchInvitation, Success, Refused, refusedTitle},
        {"refused, then accepted", {{Refuse, Refused}}, false, Agree, NoSuchInvitation, Failure, Refused,
         refusedTitle},
        {"accepted, then its team dissolved", {{Agree, Joined}}, false, Agree, TeamGone, Failure, TeamGone,
         joinedTitle},
        {"the first reply lost, the team listed", {}, true, Agree, NoSuchInvitation, Success, Joined, joinedTitle},
        {"a refusal that may pass first", {{Agree, Full}}, false, Agree, NoSuchInvitation, Failure,
         NoSuchInvitation, failedTitle, 3},
        {"nothing before, the notice says withdrawn", {}, false, Agree, NoSuchInvitation, Failure,
         NoSuchInvitation, failedTitle, 3},
        {"the first reply lost, the notice says joined", {}, false, Agree, NoSuchInvitation, Success, Joined,
         joinedTitle, 1},
        {"a refusal's reply lost, the notice says refused", {}, false, Refuse, NoSuchInvitation, Success,
         Refused, refusedTitle, 2},
        {"accepted, the notice says refused", {}, false, Agree, NoSuchInvitation, Failure, Refused,
         refusedTitle, 2},
        {"the notice not read in time", {}, false, Agree, NoSuchInvitation, Failure, NoSuchInvitation,
         failedTitle, 99},
    };
    quint64 id = english() ? 7000 : 7500;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray team = row.member ? Team : Unknown;
        ++id;
        auto *notice = user->addVelkLinkMessage(1700000000003ULL + id, id,
                                                VELKLinkDataStruct::MessageTypeNotcieTeamInvitation, 1, false);
        VELKLinkDataStruct::MessageContent0x0101 content;
        content.teamCID = team;
        content.teamName = name;
        content.operatorCID = Member;
        notice->setMessageContent0x0101(content, false);
        // The user's model is shared by all tests, so the team is added for this row and removed
        // at its end. Left in place, it would make later rows look joined.
        if (row.member) {
            user->addVelkLinkTeam(Team, name);
        }
        for (const auto &earlier : row.earlier) {
            VELKResponser *r = c->teams->replyTeamInvitations(notice, earlier.first);
            answer(0x80D3, timestamp8() + team + named(name.toUtf8()) + u8(earlier.second));
            // An earlier answer must be finished before the next is given; otherwise the row would
            // test two answers under way at once and not one after the other.
            ASSERT_NE(r->state(), VELKResponser::NotAnswered);
        }
        // The cloud names no team in its "no such invitation".
        const int contents = sent.count(0x00E5);
        // In the row 99 the notice is not sent, so that answer is given 100 ms instead of 15000
        // and the test need not wait long for its end.
        VELKResponser *r = c->teams->replyTeamInvitations(notice, row.operation, row.inbox == 99 ? 100 : 15000);
        // The reply has a zero identifier and an empty name, yet the result below must carry the
        // team's name as its data. It has to come from the notice and not from this reply.
        answer(0x80D3, timestamp8() + QByteArray(20, '\0') + named(QByteArray()) + u8(row.result));
        EXPECT_EQ(sent.count(0x00E5), contents + (row.inbox >= 0 ? 1 : 0)) << "the cloud's notice asked for";
        if (row.inbox >= 0) {
            EXPECT_EQ(r->state(), VELKResponser::NotAnswered) << "told before the cloud's notice said";
        }
        if (row.inbox == 99) {
            ASSERT_EVENTUALLY(r->state() != VELKResponser::NotAnswered, 5000);
        } else if (row.inbox >= 0) {
            cloudNoticeSays(id, team, quint8(row.inbox));
        }
        // `told` can differ from the result the cloud just sent: after a 4 the text may be that of
        // 129 or 130, as the answer really in force.
        EXPECT_TRUE(answered(r, row.state, VELKLinkCommonInterface::replyTeamInvitationsResultDescription(row.told),
                             english(), name));
        // However it was found out, the matter is settled in every row, even where the notice
        // could not be read in time.
        EXPECT_TRUE(notice->acceptedLabel().isEmpty()) << "the invitation still offers an answer";
        EXPECT_EQ(notice->notificationType(), row.title);
        if (row.member) {
            user->removeVelkLinkTeam(Team);
        }
    }
}

// A team action asked for again after the first one's time ran out: the
// first one's late success is the answer of both, whatever the cloud
// answers the second ("no such team": the first one dissolved it). When
// the first one's answer was lost, the cloud's "nothing to act on" to the
// second is what the first did: the user's model follows it and the action
// is told as done. Asked once only, the same answer is a failure.
TEST_P(ControllerReplies, ATeamActionAskedAgainIsToldAsTheFirstOneDid)
{
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    enum Action { Dissolve, Leave, RemoveMember, Join };
    // What became of an earlier request for the same action: it timed out and its success comes
    // late, it timed out and its answer is lost, or there was none.
    enum First { TimedOutThenDone, TimedOutAndLost, NotAskedBefore };
    struct Row
    {
        const char *what;
        Action action;
        First first;
        int state;
        QString told;
        bool modelChanged; // the team (or the member) gone from the user's model
    };
    const QString dissolved = VELKLinkCommonInterface::dissolveTeamResultDescription(129);
    const QString left = VELKLinkCommonInterface::leaveTeamResultDescriptioon(129);
    const QString removed = tr("TeamController", "成员移除成功");
    const QString joined = VELKLinkCommonInterface::replyTeamInvitationsResultDescription(129);
    // Compare the rows for dissolving. With a late success the second result is told as done and
    // the team stays in the model; with the first answer lost, result 1 to the second is told as
    // done and the team is taken out. Without an earlier request, the same result 1 is a failure
    // and the model is left alone.
    const Row rows[] = {
        {"dissolved by the first, late", Dissolve, TimedOutThenDone, Success, dissolved, false},
        {"dissolved by the first, its answer lost", Dissolve, TimedOutAndLost, Success, dissolved, true},
        {"no such team, asked once", Dissolve, NotAskedBefore, Failure,
         VELKLinkCommonInterface::dissolveTeamResultDescription(1), false},
        {"left by the first, late", Leave, TimedOutThenDone, Success, left, false},
        {"left by the first, its answer lost", Leave, TimedOutAndLost, Success, left, true},
        {"not a member, asked once", Leave, NotAskedBefore, Failure,
         VELKLinkCommonInterface::leaveTeamResultDescriptioon(1), false},
        {"removed by the first, late", RemoveMember, TimedOutThenDone, Success, removed, false},
        {"removed by the first, its answer lost", RemoveMember, TimedOutAndLost, Success, removed, true},
        {"no such member, asked once", RemoveMember, NotAskedBefore, Failure, tr("TeamController", "成员移除失败"),
         false},
        {"joined by the first, late", Join, TimedOutThenDone, Success, joined, false},
    };
    quint64 id = english() ? 8000 : 8500;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts with the team and its one member in the user's model and clears the
        // team at the end, so that a change found below was made by this row.
        VELKLinkTeam *team = user->addVelkLinkTeam(Team, QStringLiteral("鹰队"));
        team->addMember(Member, QStringLiteral("Bob"));
        auto *notice = user->addVelkLinkMessage(1700000000004ULL + id, ++id,
                                                VELKLinkDataStruct::MessageTypeNotcieTeamInvitation, 1, false);
        VELKLinkDataStruct::MessageContent0x0101 content;
        content.teamCID = Team;
        content.teamName = QStringLiteral("鹰队");
        notice->setMessageContent0x0101(content, false);
        quint16 replyId = 0;
        QByteArray done, nothing; // the bodies of the cloud's answers
        // Asks and, by the way, fills in `replyId`, `done` and `nothing` for the row's action, so
        // it must have run before those are used. It is called twice for a repeated action, with
        // the same arguments but for the time-out, which makes both requests the same intent.
        const auto ask = [&](int timeout) -> VELKResponser * {
            switch (row.action) {
            case Dissolve:
                replyId = 0x80D7;
                done = timestamp8() + Team + u8(129);
                nothing = timestamp8() + Team + u8(1);
                return c->teams->dissolveTeam(Team, timeout);
            case Leave:
                replyId = 0x80D6;
                done = timestamp8() + Team + u8(129);
                nothing = timestamp8() + Team + u8(1);
                return c->teams->leaveTeam(Team, timeout);
            case RemoveMember:
                replyId = 0x80D5;
                done = timestamp8() + Team + Member + u8(129);
                nothing = timestamp8() + Team + Member + u8(1);
                return c->teams->removeMember(Team, Member, timeout);
            case Join:
                replyId = 0x80D3;
                done = timestamp8() + Team + named(QStringLiteral("鹰队").toUtf8()) + u8(129);
                // For an invitation "nothing to act on" is result 4 and names no team; the three
                // other actions use result 1 and repeat what they were asked about.
                nothing = timestamp8() + QByteArray(20, '\0') + named(QByteArray()) + u8(4);
                return c->teams->replyTeamInvitations(notice, 129, timeout);
            }
            return nullptr;
        };
        quint16 firstSerial = 0;
        if (row.first != NotAskedBefore) {
            VELKResponser *first = ask(0);
            // Read directly after the request, while its frame is still the last one sent. The
            // late answer needs this serial after the second request has gone out.
            firstSerial = sent.last().serial;
            ASSERT_EVENTUALLY(first->state() == VELKResponser::AnsweredError, 5000);
        }
        VELKResponser *again = ask(15000);
        const quint16 againSerial = sent.last().serial;
        // The order matters: the first one's success must arrive before the cloud's "nothing" to
        // the second, which would otherwise be judged with the first answer still unknown. In the
        // other rows the first frame is left out, which is how an answer is lost here.
        for (Controller *table : std::initializer_list<Controller *>{c->devices, c->teams, c->personal}) {
            if (row.first == TimedOutThenDone) {
                table->recvTcpMessage(reply(replyId, firstSerial, done));
            }
            table->recvTcpMessage(reply(replyId, againSerial, nothing));
        }
        // An answer to an invitation tells the team's name as its data; the other three actions
        // tell none.
        const QVariant data = row.action == Join ? QVariant(QStringLiteral("鹰队")) : QVariant();
        EXPECT_TRUE(answered(again, row.state, row.told, english(), data));
        const bool gone = row.action == RemoveMember
                              ? team->teamMembers().isEmpty()
                              : user->getVelkLinkTeamByTeamCID(Team) == nullptr;
        EXPECT_EQ(gone, row.modelChanged) << "the user's model";
        if (row.action == Join) {
            EXPECT_EQ(notice->notificationType(), tr("VELKLinkMessage", "成功加入团队通知"));
        }
        user->removeVelkLinkTeam(Team);
    }
}

TEST_P(ControllerReplies, InvitationAnswersCarryTheTeamName)
{
    const QString name = QStringLiteral("鹰队");
    struct Row
    {
        quint8 operation;
        quint8 result;
        int state;
    };
    // Success is the answer asked for: joined to an acceptance, refused to
    // a refusal (the cloud's confirmation of it). Each a notice of its own
    // (a notice keeps the answer it had).
    quint64 id = english() ? 4300 : 4242;
    // Success depends on the pair, not on the result alone. 130 is a success after a refusal (1)
    // but a failure after an acceptance (129), and 129 the other way round.
    for (const Row &row : {Row{129, 129, Success}, Row{1, 130, Success}, Row{129, 2, Failure},
                           Row{1, 4, Failure}, Row{129, 130, Failure}, Row{1, 129, Failure}}) {
        SCOPED_TRACE(int(row.result));
        auto *notice = VELKCloud::instance()->velkLinkUserInstance()->addVelkLinkMessage(
            1700000000001ULL, ++id, VELKLinkDataStruct::MessageTypeNotcieTeamInvitation, 1, false);
        ASSERT_NE(notice, nullptr);
        VELKResponser *r = c->teams->replyTeamInvitations(notice, row.operation);
        EXPECT_EQ(sent.last().id, 0x00D3);
        QByteArray messageId(8, '\0');
        // The id goes out as 8 bytes, high byte first. The first notice in Chinese has the id
        // 4243, which is 0x1093, so its bytes are six zeros, then 10 and 93.
        qToBigEndian(id, reinterpret_cast<uchar *>(messageId.data()));
        EXPECT_EQ(sent.last().body.mid(8, 9), messageId + u8(row.operation));
        answer(0x80D3, timestamp8() + Team + named(name.toUtf8()) + u8(row.result));
        // Result 4 is the one that leaves the result open until the notice is read; the other
        // results in this list end it with the reply itself.
        if (row.result == 4) {
            cloudNoticeSays(id, Team, 3); // asked what became of it: withdrawn
        }
        EXPECT_TRUE(answered(r, row.state,
                             VELKLinkCommonInterface::replyTeamInvitationsResultDescription(row.result),
                             english(), name));
    }
}

TEST_P(ControllerReplies, PersonalCentreRequests)
{
    // nickname
    VELKResponser *r = c->personal->modifyNickname(QString(24, QLatin1Char('n')));
    EXPECT_EQ(sent.last().id, 0x00A1);
    // A change of nickname has no reply of its own: its answer is the general response, naming
    // 0x00A1 with the result 0x81, which is 129.
    answer(0x8081, QByteArray::fromHex("00a1810000"));
    EXPECT_TRUE(answered(r, Success, tr("PersonalCenterController", "修改用户信息成功"), english()));
    r = c->personal->modifyNickname(QStringLiteral("八个汉字的昵称呀"));
    // The failure is told with this controller's own text and not with the general description of
    // result 1.
    answer(0x8081, QByteArray::fromHex("00a1010000"));
    EXPECT_TRUE(answered(r, Failure, tr("PersonalCenterController", "修改用户信息失败"), english()));
    r = c->personal->modifyNickname(QStringLiteral("n"));
    // Three bytes, with the last two missing. Id and result could be read, but the body is too
    // short, so it must not pass as the success it seems to say.
    answer(0x8081, QByteArray::fromHex("00a181"));
    EXPECT_TRUE(answered(r, Failure, tr("QObject", "消息解析失败"), english()));
    sent.clear();
    const QString tooLong = tr("PersonalCenterController", "昵称长度超过限制,最长为%1").arg(24);
    r = c->personal->modifyNickname(QString(25, QLatin1Char('n')));
    EXPECT_TRUE(answered(r, Failure, tooLong, english()));
    EXPECT_EQ(r->parent(), nullptr);
    // Nine characters but 27 bytes: the limit of 24 is in bytes here too, and eight such
    // characters, 24 bytes, were accepted above.
    EXPECT_TRUE(answered(c->personal->modifyNickname(QStringLiteral("九个汉字的昵称呀呀")), Failure, tooLong,
                         english()));
    EXPECT_TRUE(answered(c->personal->modifyNickname(QStringLiteral("   ")), Failure,
                         tr("PersonalCenterController", "昵称不能为空"), english()));
    EXPECT_EQ(sent.count(), 0);

    // binding and unbinding: the general response must name the request
    struct Binding
    {
        std::function<VELKResponser *()> call;
        quint16 requestId;
    };
    // Binding by mail, by mobile or by plain account sends 0x00A6, and unbinding 0x00A7. The last
    // two take "x" as it is, while the functions for mail and mobile check the form of the account
    // first.
    const Binding bindings[] = {
        {[&] { return c->personal->bindingEmail(QStringLiteral("new@example.com"), 123456); }, 0x00A6},
        {[&] { return c->personal->bindingMobile(QStringLiteral("13700000033"), 123456); }, 0x00A6},
        {[&] { return c->personal->unbindingEmail(QStringLiteral("old@example.com"), 123456); }, 0x00A7},
        {[&] { return c->personal->unbindingMobile(QStringLiteral("13700000033"), 123456); }, 0x00A7},
        {[&] { return c->personal->bindingAccount(QStringLiteral("x"), 1); }, 0x00A6},
        {[&] { return c->personal->unbindingAccount(QStringLiteral("x"), 1); }, 0x00A7},
    };
    for (const Binding &b : bindings) {
        SCOPED_TRACE(b.requestId);
        for (quint8 result : {quint8(129), quint8(1), quint8(5)}) {
            r = b.call();
            EXPECT_EQ(sent.last().id, b.requestId);
            QByteArray body;
            VELKLinkBytes::appendU16(body, b.requestId);
            answer(0x8081, body + u8(result) + QByteArray(2, '\0'));
            EXPECT_TRUE(answered(r, result == 129 ? Success : Failure,
                                 VELKLinkCommonInterface::universalResponseDescription(result), english()));
        }
        r = b.call();
        QByteArray other;
        // The general response names the opposite request under the right serial. Since 0x8081 is
        // the regular reply to these requests, a wrong id ends them with a mismatch error. A
        // request with a reply of its own ignores such a frame and goes on waiting, as the test of
        // the general refusals shows.
        VELKLinkBytes::appendU16(other, b.requestId == 0x00A6 ? 0x00A7 : 0x00A6);
        answer(0x8081, other + u8(129) + QByteArray(2, '\0'));
        EXPECT_TRUE(answered(r, Failure, tr("QObject", "匹配错误"), english()));
    }
    sent.clear();
    const QString badMail = tr("PersonalCenterController", "邮箱格式错误，请重新输入");
    const QString badMobile = tr("PersonalCenterController", "手机号码格式错误，请重新输入");
    for (VELKResponser *bad : {c->personal->bindingEmail(QStringLiteral("13700000033"), 1),
                               c->personal->unbindingEmail(QStringLiteral("x@y"), 1)}) {
        EXPECT_TRUE(answered(bad, Failure, badMail, english()));
        // Unlike the refused nickname, these results belong to the controller, so answered() does
        // not take them over.
        EXPECT_EQ(bad->parent(), c->personal);
    }
    for (VELKResponser *bad : {c->personal->bindingMobile(QStringLiteral("a@example.com"), 1),
                               c->personal->unbindingMobile(QStringLiteral("1370000003"), 1)}) {
        EXPECT_TRUE(answered(bad, Failure, badMobile, english()));
    }
    EXPECT_EQ(sent.count(), 0);

    // verification codes
    for (quint8 result : {quint8(129), quint8(130), quint8(6), quint8(2)}) {
        r = c->personal->requestCaptcha(QStringLiteral("13700000033"), 1);
        EXPECT_EQ(sent.last().id, 0x0099);
        answer(0x8099, timestamp8() + u8(result));
        EXPECT_TRUE(answered(r, result >= 128 ? Success : Failure,
                             VELKLinkCommonInterface::applyCaptchaDescription(result), english()));
    }
    r = c->personal->requestCaptcha(QStringLiteral("13700000033"), 1);
    answer(0x8099, timestamp8());
    EXPECT_TRUE(answered(r, Failure, tr("QObject", "消息解析失败"), english()));
    sent.clear();
    // The type decides which kind of account is required. Type 130 wants a mail address, so a
    // mobile number is refused with the mail text; types 1 and 0 want a mobile number, so a mail
    // address is refused with the mobile text.
    EXPECT_TRUE(answered(c->personal->requestCaptcha(QStringLiteral("13700000033"), 130), Failure, badMail,
                         english()));
    EXPECT_TRUE(answered(c->personal->requestCaptcha(QStringLiteral("a@example.com"), 1), Failure, badMobile,
                         english()));
    EXPECT_TRUE(answered(c->personal->requestCaptcha(QStringLiteral("a@example.com"), 0), Failure, badMobile,
                         english()));
    EXPECT_TRUE(answered(c->personal->requestAccountCaptcha(QStringLiteral("neither"), 0), Failure,
                         tr("PersonalCenterController", "账号格式错误，请重新输入"), english()));
    EXPECT_EQ(sent.count(), 0);
    // `state` is still 3, so the refusal comes from this flag alone. It is not put back here;
    // SetUp does that for the next test.
    c->connected = false;
    for (VELKResponser *offline : {c->personal->requestCaptcha(QStringLiteral("a@example.com"), 129),
                                   c->personal->requestAccountCaptcha(QStringLiteral("13700000033"), 2)}) {
        EXPECT_TRUE(answered(offline, Failure, tr("QObject", "服务器连接中"), english()));
        EXPECT_EQ(offline->parent(), c->personal);
    }
    EXPECT_EQ(sent.count(), 0);
}

// The user binds (or unbinds) an account, the time runs out, and the user
// asks again with the same code: the cloud refuses the second, the code
// being used up by the first, whose success comes late. The first one's
// answer is the answer of both; another account's change, or a first one
// refused, leaves the second with its own answer.
TEST_P(ControllerReplies, AnAccountChangeAskedAgainIsToldAsTheFirstOneDid)
{
    constexpr quint8 Done = 129, CodeRefused = 5;
    const QString mail = QStringLiteral("new@example.com");
    struct Row
    {
        const char *what;
        bool bind;
        QString secondAccount;
        quint8 first; // the first one's late answer
        int state;    // of the second
        quint8 told;  // the result whose text the second tells
    };
    // In the first row the second request is refused with 5, but the late 129 of the first arrives
    // before that and settles both. In the last row the second request is for another account, so
    // the first one's success does not count for it and its own refusal stands.
    const Row rows[] = {
        {"bound by the first, late", true, mail, Done, Success, Done},
        {"unbound by the first, late", false, mail, Done, Success, Done},
        {"the first refused, late", true, mail, CodeRefused, Failure, CodeRefused},
        {"another account asked", true, QStringLiteral("other@example.com"), Done, Failure, CodeRefused},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const quint16 requestId = row.bind ? 0x00A6 : 0x00A7;
        const auto ask = [&](const QString &account, int timeout) {
            return row.bind ? c->personal->bindingAccount(account, 123456, timeout)
                            : c->personal->unbindingAccount(account, 123456, timeout);
        };
        // The general response for the request under test: its id, the result and two zero bytes.
        // Both requests of a row have the same id, so the serial alone tells their answers apart.
        const auto answerOf = [&](quint8 result) {
            QByteArray body;
            VELKLinkBytes::appendU16(body, requestId);
            return body + u8(result) + QByteArray(2, '\0');
        };
        VELKResponser *first = ask(mail, 0);
        const quint16 firstSerial = sent.last().serial;
        ASSERT_EVENTUALLY(first->state() == VELKResponser::AnsweredError, 5000);
        VELKResponser *again = ask(row.secondAccount, 15000);
        const quint16 againSerial = sent.last().serial;
        for (Controller *table : std::initializer_list<Controller *>{c->devices, c->teams, c->personal}) {
            // The first one's late answer goes in before the refusal of the second. If they came
            // the other way round, the second would already have been told its own failure.
            table->recvTcpMessage(reply(0x8081, firstSerial, answerOf(row.first)));
            table->recvTcpMessage(reply(0x8081, againSerial, answerOf(CodeRefused)));
        }
        EXPECT_TRUE(answered(again, row.state, VELKLinkCommonInterface::universalResponseDescription(row.told),
                             english()));
    }
}

TEST_P(ControllerReplies, RefusedWhileTheLinkIsDown)
{
    // The link's state is read when a request is made, so each of these two keeps the reason of
    // its own moment, though both are checked after the state has changed again.
    c->state = 1;
    VELKResponser *connecting = c->teams->dissolveTeam(Team);
    c->state = 5;
    VELKResponser *closed = c->devices->unbind(Terminal);
    EXPECT_TRUE(answered(connecting, Failure, tr("QObject", "服务器连接中"), english()));
    EXPECT_TRUE(answered(closed, Failure, tr("QObject", "连接已经关闭，无法发送消息"), english()));
    EXPECT_EQ(sent.count(), 0);
    c->state = 3;
    // With the link usable again the same call is sent and then runs into its time-out. The spy is
    // connected before the event loop runs, so it cannot miss the error.
    VELKResponser *late = c->teams->dissolveTeam(Team, 100);
    QSignalSpy errors(late, &VELKResponser::error);
    ASSERT_TRUE(errors.wait(5000));
    EXPECT_TRUE(answered(late, Failure, tr("QObject", "操作超时"), english()));
}

// Runs each test of the class once per language. The function names the runs after the language
// instead of by index, so a failure shows at once which one broke.
INSTANTIATE_TEST_SUITE_P(Languages, ControllerReplies, ::testing::Values("zh_CN", "en_US"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

TEST(CaptchaTypes, TheAccountKindPicksTheWireType)
{
    using P = PersonalCenterController;
    // For mail the wire type is the mobile one plus 128: registering is 1 for a mobile number and
    // 1 + 128 = 129 for mail, and so on up to 4 and 132. Numbers that are no known kind, such as 7
    // and -1, pass through unchanged.
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeRegister, true), 129);
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeBind, true), 130);
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeUnbind, true), 131);
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeChangePassword, true), 132);
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeRegister, false), 1);
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeBind, false), 2);
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeUnbind, false), 3);
    EXPECT_EQ(P::wireCaptchaType(P::CaptchaTypeChangePassword, false), 4);
    EXPECT_EQ(P::wireCaptchaType(7, false), 7);
    EXPECT_EQ(P::wireCaptchaType(-1, true), -1);

    // This test has no fixture, so it puts the shared controllers' link state right itself; an
    // earlier test may have left it down.
    Controllers &c = controllers();
    c.state = 3;
    c.connected = true;
    SentFrames sent;
    c.personal->requestAccountCaptcha(QStringLiteral("a@example.com"), P::CaptchaTypeRegister);
    // Byte 8 is the first after the timestamp. The account's form chose the variant: the mail
    // address turned the kind for registering into 129, and the mobile number below leaves the
    // kind for binding at 2.
    EXPECT_EQ(quint8(sent.last().body.at(8)), 129);
    c.personal->requestAccountCaptcha(QStringLiteral("13700000033"), P::CaptchaTypeBind);
    EXPECT_EQ(quint8(sent.last().body.at(8)), 2);
}

// ---- from QML ------------------------------------------------------------------------------

const QByteArray ControllersDocument = R"(
import QtQml 2.15
import VELK.Async 1.0
import View.Controller 1.0
QtObject {
    property var calls: []
    function record(kind, v) { calls.push(kind + "|" + v.message + "|" + typeof v.data + "|" + v.data) }
    function follow(r) {
        VELKJSResponserHelper.createCallback(r, function(v) { record("success", v) },
                                             function(e) { record("error", e) })
        return r
    }
    function bind(cid) { return follow(DeviceController.bind(cid, 1)) }
    function rename(cid, name, timeout) { return follow(DeviceController.rename(cid, name, timeout)) }
    function invitation() { return follow(TeamController.replyTeamInvitations(null, 129)) }
    function captcha(account) {
        return follow(PersonalCenterController.requestAccountCaptcha(account,
                                                                     PersonalCenterController.CaptchaTypeUnbind))
    }
}
)";

int responsersOf(QObject *controller)
{
    // Counts the results a controller still holds. They are its direct children from the time they
    // are sent until they are released; results refused without a parent are not seen here.
    return controller->findChildren<VELKResponser *>(QString(), Qt::FindDirectChildrenOnly).size();
}

class ControllersQml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        c = &controllers();
        c->state = 3;
        c->connected = true;
    }
    static void settle()
    {
        // Objects released with deleteLater() are destroyed only when their deferred-delete event
        // is delivered, and outside a running event loop processEvents() alone does not do that,
        // hence the explicit call. One deletion may lead to another, so there are several rounds.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    Controllers *c = nullptr;
    SentFrames sent;
};

TEST_F(ControllersQml, ARefusedRequestCallsBackAtOnce)
{
    QmlDocument doc(ControllersDocument);
    // Held in a QPointer because the result is already finished when it comes back and may be
    // released as soon as events are handled; the pointer then turns null instead of dangling.
    QPointer<QObject> r = doc.call("bind", QStringLiteral("T-SHORT")).value<QObject *>();
    EXPECT_TRUE(r) << "the result object comes back at once";
    // An entry reads kind, message, type of the data and data. An invalid QVariant arrives in
    // JavaScript as undefined, hence the word twice. The callback ran inside the call, before an
    // event was handled.
    EXPECT_EQ(doc.calls(),
              QStringList{QStringLiteral("error|设备CID格式错误, 请重新输入|undefined|undefined")});
    doc.call("invitation");
    EXPECT_EQ(doc.calls().last(), QStringLiteral("error|未知错误|undefined|undefined"));
    EXPECT_EQ(sent.count(), 0);
    settle();
    EXPECT_FALSE(r);
}

TEST_F(ControllersQml, TextsFromJavaScriptReachTheWireAndTheAnswerComesOnce)
{
    QmlDocument doc(ControllersDocument);
    const QString cid = QStringLiteral("T-QML-TERMINAL-00001");
    auto *r = doc.call("rename", cid, QStringLiteral(" 新名字 "), 5000).value<VELKResponser *>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state(), VELKResponser::NotAnswered);
    EXPECT_EQ(sent.last().id, 0x00A5);
    EXPECT_EQ(sent.last().body.mid(8, 20), cid.toLatin1()) << "a JavaScript text arrives as its 20 bytes";
    c->devices->recvTcpMessage(reply(0x80A5, sent.last().serial, timestamp8() + cid.toLatin1() + u8(1)));
    // The same key again, now with result 0, which would be told as a failure. The request left
    // the table with the first reply, so JavaScript hears just the success.
    c->devices->recvTcpMessage(reply(0x80A5, sent.last().serial, timestamp8() + cid.toLatin1() + u8(0)));
    EXPECT_EQ(doc.calls(), QStringList{QStringLiteral("success|修改终端备注成功|string|") + cid});
    settle();
    EXPECT_EQ(responsersOf(c->devices), 0) << "answered and followed: released";
}

// A time-out reaches JavaScript at once; the result stays for the answer
// the cloud may still give (applied when it comes, then released with its
// follower, which has nobody to tell it), and goes when none will come.
TEST_F(ControllersQml, TimeOutsReachJavaScript)
{
    QmlDocument doc(ControllersDocument);
    const QString cid = QStringLiteral("T-QML-TERMINAL-00002");
    doc.call("rename", cid, QStringLiteral("slow"), 100);
    ASSERT_EVENTUALLY(doc.calls().size() == 1, 5000);
    EXPECT_EQ(doc.calls().at(0), QStringLiteral("error|操作超时|undefined|undefined"));
    settle();
    EXPECT_EQ(responsersOf(c->devices), 1) << "released while its answer may still come";
    c->devices->recvTcpMessage(reply(0x80A5, sent.last().serial, timestamp8() + cid.toLatin1() + u8(1)));
    // The late success is applied but not told: the callbacks have had their one call with the
    // time-out.
    EXPECT_EQ(doc.calls().size(), 1);
    settle();
    EXPECT_EQ(responsersOf(c->devices), 0);

    // Once the link is down, no answer will come.
    doc.call("rename", cid, QStringLiteral("slower"), 100);
    ASSERT_EVENTUALLY(doc.calls().size() == 2, 5000);
    settle();
    EXPECT_EQ(responsersOf(c->devices), 1);
    ++c->host.drops;
    emit VELKCloud::instance()->tcpConnectivityStateChanged(4);
    // The release goes through the event queue, so events must be handled at each look and not
    // just once before; the comma expression does both.
    ASSERT_EVENTUALLY((settle(), responsersOf(c->devices) == 0), 5000);
    EXPECT_EQ(doc.calls().size(), 2);
}

TEST_F(ControllersQml, EnumsOfTheControllersAreNamedInQml)
{
    QmlDocument doc(ControllersDocument);
    doc.call("captcha", QStringLiteral("a@example.com"));
    EXPECT_EQ(sent.last().id, 0x0099);
    // 131 is the kind for unbinding, 3, plus 128 for a mail address. It shows both that QML
    // resolved the enum's name to its value and that the account's form was applied.
    EXPECT_EQ(quint8(sent.last().body.at(8)), 131);
    c->personal->recvTcpMessage(reply(0x8099, sent.last().serial, timestamp8() + u8(130)));
    EXPECT_EQ(doc.calls().size(), 1);
}

// The engine that held the callbacks is gone (the program releases its QML
// engine at shutdown): the pending result is still answered, and released.
TEST_F(ControllersQml, ResultsWhoseCallbacksAreGoneAreReleased)
{
    {
        QmlDocument doc(ControllersDocument);
        doc.call("rename", QStringLiteral("T-QML-TERMINAL-00003"), QStringLiteral("orphan"), 100);
        EXPECT_EQ(responsersOf(c->devices), 1);
        // The request is still pending and its callbacks go with the engine. From here on the
        // result must not call into JavaScript when its time runs out.
        doc.destroyEngine();
    }
    // Well past the 100 ms time-out. A result that is followed stays after it for a late answer;
    // here nobody follows any more, so it is to be gone.
    QTest::qWait(300);
    settle();
    EXPECT_EQ(responsersOf(c->devices), 0);
    // The followers hang on the shared helper and not on the engine, so they have to be cleared up
    // as well, or they would pile up there.
    EXPECT_EQ(responserHelper()->children().size(), 0);
}

TEST_F(ControllersQml, ControllersSurviveGarbageCollection)
{
    QmlDocument doc(ControllersDocument);
    // The call makes the engine fetch the DeviceController singleton, so there is something the
    // collection could wrongly take. The virtual call at the end then uses the object.
    doc.call("bind", QStringLiteral("T-SHORT"));
    doc.engine->collectGarbage();
    settle();
    EXPECT_EQ(controllers().devices->metaObject()->className(), QByteArray("DeviceController"));
}

} // namespace
