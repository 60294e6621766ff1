// Watch requests and their timing: the request cycle of a record (sent,
// re-sent, answered, changed in flight, refused, removed), the data check
// with an injected clock, and closing. The cloud side is a log of the
// requests a watcher would send.
#include "DataTransmissionWatcher.h"
#include "VELKDataTransmissionWatcher.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The two ids show up as "A" and "B" in the log, so the expected strings in the tests stay short.
const QByteArray A = QByteArrayLiteral("T-DEMO-ALICE-0000001");
const QByteArray B = QByteArrayLiteral("T-DEMO-BOB-000000001");

QString name(const QByteArray &cid)
{
    return cid == A ? QStringLiteral("A") : cid == B ? QStringLiteral("B") : QString::fromLatin1(cid);
}

// One log entry per request, for instance "A w1 q131" for a start of A at quality 131. Channel and
// kind are left out, so a test that cares about the channel has to look at record() instead.
QString text(const WatchRequest &r)
{
    return QStringLiteral("%1 w%2 q%3").arg(name(r.cid())).arg(r.watch()).arg(r.quality());
}

// A watcher whose cloud is a log; answers and data are handed in by the test.
class LogWatcher : public DataTransmissionWatcher
{
    Q_OBJECT
public:
    // The clock callback reads clockMs at the moment of the call, so a test moves time by changing
    // that field. Signals are logged by direct connections, in the same list as the sends, which
    // lets a test compare the order of both.
    explicit LogWatcher(Timings t = quiet())
    {
        setTimings(t);
        setClock([this] { return clockMs; });
        connect(this, &TransmissionWatcher::success, [this](WatchRequest r) { log << "success " + text(r); });
        // Two watch values end up in this entry: the w inside the request text is what was asked
        // for, reply-w is what the reply says about the stream. A refused stop can read "failure A
        // w0 q0 reply-w0 refused".
        connect(this, &TransmissionWatcher::failure, [this](WatchRequest r, bool watch, QString reason) {
            log << QStringLiteral("failure %1 reply-w%2 %3").arg(text(r)).arg(int(watch)).arg(reason);
        });
        connect(this, &TransmissionWatcher::transmissionStateChanged, [this](WatchRequest r, int state) {
            log << QStringLiteral("state %1 %2").arg(name(r.cid())).arg(state);
        });
        connect(this, &TransmissionWatcher::closed, [this] { log << QStringLiteral("closed"); });
    }

    // Re-sends and data checks only where a test asks for them.
    static Timings quiet()
    {
        // With a minute between re-sends, no repeat gets into the log of a short test. The other
        // timings keep their defaults.
        Timings t;
        t.requestInterval = 60000;
        return t;
    }

    // Plays the cloud's reply to the request in flight. The handlers run inside this call, so
    // signals and any follow-up send are in the log when it returns. The watch flag matters for a
    // refusal alone. The record must exist already, so run() comes first; a failed ASSERT here
    // leaves this helper but not the calling test.
    void answer(const QByteArray &cid, bool ok, bool watch = true)
    {
        WatchRecord *r = findRecord(cid);
        ASSERT_NE(r, nullptr) << "no record of " << cid.toStdString();
        if (ok) {
            // The record may be gone after this call, as after a stop that succeeds, so r is not
            // touched again.
            handleSuccess(r);
        } else {
            handleFailure(r, QStringLiteral("refused"), watch);
        }
    }
    // Needs a record made by an earlier watch() and run(): the result of the lookup is passed on
    // as it is.
    void data(const QByteArray &cid) { markDataReceived(findRecord(cid)); }
    void reissueAll() { requestAll(); }
    // Tests that leave this out call checkTimeoutData() by hand, which ties each check to a known
    // clock value.
    void startChecks() { startCheckTimer(timings().checkInterval); }
    // An active re-send timer marks a request that still waits for its answer. A missing record
    // counts as not in flight, so false alone does not prove that the record exists.
    bool inFlight(const QByteArray &cid)
    {
        const WatchRecord *r = findRecord(cid);
        return r && r->timer && r->timer->isActive();
    }

    QStringList log;
    // Milliseconds. The start value is arbitrary, since the tests depend on differences; time
    // stands still until a test changes it.
    qint64 clockMs = 1'700'000'000'000;

protected:
    void connectCloud() override {}
    void disconnectCloud() override {}
    // First sends and re-sends both pass here. Nothing replies by itself, so a record stays in
    // flight until the test calls answer().
    void sendCloudRequest(WatchRecord *record) override { log << "send " + text(record->request); }
};

// Delivers the calls that watch() and requestAll() have queued, without waiting for timers to run
// out. Until then a request that was accepted has not been sent.
void run()
{
    QCoreApplication::sendPostedEvents();
}

// ---- the request cycle ------------------------------------------------------------------------------

TEST(Watcher, NewRecordIsSentAndASuccessLeavesItIdle)
{
    LogWatcher w;
    EXPECT_TRUE(w.watch(WatchRequest(A, 0, WatchRequest::Video, 1, 131)));
    EXPECT_TRUE(w.log.isEmpty()) << "handled on a later pass of the event loop";
    run();
    EXPECT_TRUE(w.inFlight(A));
    w.answer(A, true);
    EXPECT_FALSE(w.inFlight(A));
    EXPECT_EQ(w.log, (QStringList{"send A w1 q131", "success A w1 q131"}));
    EXPECT_EQ(w.record(WatchKey(A, 0)), WatchRequest(A, 0, WatchRequest::Video, 1, 131));
}

TEST(Watcher, StopThatSucceedsRemovesTheRecordBeforeSuccess)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    run();
    w.answer(A, true);
    // Connected after the start was answered, so the check runs for the stop's success alone. It
    // looks from inside the signal: a listener must already find the record gone, which shows as a
    // request with an empty cid.
    QObject::connect(&w, &TransmissionWatcher::success,
                     [&](WatchRequest) { EXPECT_TRUE(w.record(WatchKey(A, 0)).cid().isEmpty()); });
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 0, 0));
    run();
    w.answer(A, true);
    EXPECT_EQ(w.log, (QStringList{"send A w1 q0", "success A w1 q0", "send A w0 q0", "success A w0 q0"}));
    // For an unknown key record() gives an empty request, whose watch is 0, and the state is 0 as
    // well.
    EXPECT_EQ(w.record(WatchKey(A, 0)).watch(), 0);
    EXPECT_EQ(w.transmissionState(WatchKey(A, 0)), 0);
    EXPECT_FALSE(w.hasRecords());
}

// The watcher having no record does not prove the cloud has no stream, so the stop is sent all the
// same and its record waits for the answer.
TEST(Watcher, StopForADeviceWithoutRecordCreatesOneAndIsSent)
{
    LogWatcher w;
    w.watch(WatchRequest(B, 0, WatchRequest::MavlinkData, 0, 0));
    run();
    EXPECT_EQ(w.log, QStringList{"send B w0 q0"});
    EXPECT_TRUE(w.hasRecords());
}

// The record holds the newest request while the older one is out. At the answer the two differ
// (131 sent, 132 wanted), so the result is not reported and 132 goes out from within answer(),
// with no run() in between. A refusal takes the same path: it does not remove the record, although
// this was its first request.
TEST(Watcher, RequestChangedInFlightIsSentAfterTheAnswerWhichEmitsNothing)
{
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "answered with success" : "answered with a refusal");
        LogWatcher w;
        w.watch(WatchRequest(A, 0, WatchRequest::Video, 1, 131));
        w.watch(WatchRequest(A, 0, WatchRequest::Video, 1, 132));
        run();
        EXPECT_EQ(w.log, QStringList{"send A w1 q131"}) << "the second waits for the answer to the first";
        w.answer(A, ok, true);
        w.answer(A, true);
        EXPECT_EQ(w.log, (QStringList{"send A w1 q131", "send A w1 q132", "success A w1 q132"}));
    }
}

// An equal request is not taken for a duplicate once the record is idle: the caller gets a new
// send and thus a new answer.
TEST(Watcher, RepeatedUnchangedRequestWhileIdleIsSentAgain)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::Video, 1, 131));
    run();
    w.answer(A, true);
    w.watch(WatchRequest(A, 0, WatchRequest::Video, 1, 131));
    run();
    EXPECT_EQ(w.log, (QStringList{"send A w1 q131", "success A w1 q131", "send A w1 q131"}));
}

// Refusals: the first request of a record (Fresh) or a reply saying the
// stream is not watched removes the record; a re-issued request of an
// existing record stays, idle.
struct Refusal
{
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    bool reissued; // the refused request re-issues an accepted one
    // What the refusal says about the stream: true means it is still watched.
    bool replyWatch;
    bool kept;
};

class WatcherRefusal : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(WatcherRefusal, RemovesOrKeepsTheRecord)
{
    const Refusal c = GetParam();
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    run();
    if (c.reissued) {
        w.answer(A, true);
        w.reissueAll(); // as after a UDP sign-in
        run();
    }
    w.answer(A, false, c.replyWatch);
    EXPECT_EQ(w.hasRecords(), c.kept);
    // A record that is kept still holds the accepted start, watch 1; a removed one reads as the
    // empty request, watch 0.
    EXPECT_EQ(w.record(WatchKey(A, 0)).watch(), c.kept ? 1 : 0);
    EXPECT_EQ(w.log.last(), QStringLiteral("failure A w1 q0 reply-w%1 refused").arg(int(c.replyWatch)));
    EXPECT_FALSE(w.inFlight(A));
    if (!c.kept) {
        w.log.clear();
        w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
        run();
        EXPECT_EQ(w.log, QStringList{"send A w1 q0"}) << "a later start makes a new record";
    }
}

// The four rows cover both flags in full. The record survives in one case: a re-issued request
// whose refusal says the stream is still watched.
INSTANTIATE_TEST_SUITE_P(Watcher, WatcherRefusal,
                         ::testing::Values(Refusal{"FirstRequestRefused", false, true, false},
                                           Refusal{"FirstRequestRefusedNotWatched", false, false, false},
                                           Refusal{"ReissueRefusedStillWatched", true, true, true},
                                           Refusal{"ReissueRefusedNotWatched", true, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Watcher, UnansweredRequestIsResentEveryInterval)
{
    DataTransmissionWatcher::Timings t = LogWatcher::quiet();
    t.requestInterval = 20;
    LogWatcher w(t);
    w.watch(WatchRequest(A, 1, WatchRequest::Video, 1, 131));
    ASSERT_EVENTUALLY(w.log.size() >= 3, 5000);
    // More than three sends may have been logged by the time the wait ends, so the first three are
    // compared and not the whole log.
    EXPECT_EQ(w.log.mid(0, 3), (QStringList{"send A w1 q131", "send A w1 q131", "send A w1 q131"}));
    w.answer(A, true);
    const int sent = w.log.size();
    QTest::qWait(100); // several intervals: nothing more is sent once answered
    EXPECT_EQ(w.log.size(), sent);
}

// Streams of A and B started and answered; the log starts empty.
void bothIdle(LogWatcher &w, int kind, quint8 quality)
{
    // run() must come before the answers, since the records are made on that pass. Clearing the
    // log last drops the starts and their successes.
    w.watch(WatchRequest(A, 0, kind, 1, quality));
    w.watch(WatchRequest(B, 0, kind, 1, quality));
    run();
    w.answer(A, true);
    w.answer(B, true);
    w.log.clear();
}

// Both re-issues are asked for before the loop runs; the second adds no send of its own, so each
// record goes out once.
TEST(Watcher, TwoLoginsInQuickSuccessionSendEachIdleRequestOnce)
{
    LogWatcher w;
    bothIdle(w, WatchRequest::MavlinkData, 0);
    w.reissueAll();
    w.reissueAll();
    run();
    EXPECT_EQ(w.log, (QStringList{"send A w1 q0", "send B w1 q0"}));
}

TEST(Watcher, RequestsAcceptedBeforeTheLoopRunsAreHandledInOrder)
{
    LogWatcher w;
    w.watch(WatchRequest(B, 0, WatchRequest::MavlinkData, 1, 0));
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    w.watch(WatchRequest(B, 0, WatchRequest::MavlinkData, 0, 0));
    run();
    // B's stop is not in the log: its start is unanswered, so the stop waits in the record, which
    // already reads watch 0.
    EXPECT_EQ(w.log, (QStringList{"send B w1 q0", "send A w1 q0"}));
    EXPECT_EQ(w.record(WatchKey(B, 0)).watch(), 0) << "the third updated B's record in flight";
}

// A login or a device's return sends the records again as they stand once
// the requests handed in before have been handled: a stop accepted just
// before is not undone by the start it replaced (the stream stayed open at
// the cloud with nobody watching).
TEST(Watcher, AReissueDoesNotUndoARequestHandedInBeforeIt)
{
    LogWatcher w;
    bothIdle(w, WatchRequest::Video, 131);
    w.watch(WatchRequest(A, 0, WatchRequest::Video, 0, 0));
    w.reissueAll();
    run();
    // A goes out once, with the stop that replaced its start at quality 131; B, which nobody
    // changed, is sent again as it stood.
    EXPECT_EQ(w.log, (QStringList{"send A w0 q0", "send B w1 q131"}));
    w.answer(A, true);
    w.answer(B, true);
    EXPECT_EQ(w.log, (QStringList{"send A w0 q0", "send B w1 q131", "success A w0 q0", "success B w1 q131"}));
    // One answer is enough to finish A. A start sent again behind the stop would leave it in
    // flight here.
    EXPECT_FALSE(w.inFlight(A));
    EXPECT_EQ(w.record(WatchKey(A, 0)).watch(), 0) << "no record left of A";
}

// The channel plays no part in finding a record: the request for channel 1 changes the quality of
// the record made for channel 0, and a key with channel 7 finds that same record.
TEST(Watcher, OneRecordPerDeviceWhateverTheChannel)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::Video, 1, 131));
    w.watch(WatchRequest(A, 1, WatchRequest::Video, 1, 132));
    run();
    const WatchRequest r = w.record(WatchKey(A, 7));
    EXPECT_EQ(r.channel(), 0) << "the record keeps the channel of the request that made it";
    EXPECT_EQ(r.quality(), 132);
}

// ---- the data check, with an injected clock ----------------------------------------------------------

TEST(WatcherTiming, NewRecordTimesOutAtTheFirstCheckUntilDataComes)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    run();
    w.log.clear();
    EXPECT_EQ(w.transmissionState(WatchKey(A, 0)), 0);
    w.checkTimeoutData();
    w.checkTimeoutData();
    EXPECT_EQ(w.log, (QStringList{"state A 2", "state A 2"}))
        << "reported at every check, not on change only";
    // The first data switches the state to 1 at once, without a check; the second finds it there
    // and reports nothing.
    w.data(A);
    w.data(A);
    // The limit is 3000 ms and belongs to the time-out: after 2999 ms of silence the state is
    // still 1, and one more millisecond makes it 2.
    w.clockMs += 2999;
    w.checkTimeoutData();
    EXPECT_EQ(w.log, (QStringList{"state A 2", "state A 2", "state A 1"}));
    EXPECT_EQ(w.transmissionState(WatchKey(A, 0)), 1);
    w.clockMs += 1;
    w.checkTimeoutData();
    w.clockMs += 200;
    w.checkTimeoutData();
    EXPECT_EQ(w.log.mid(3), (QStringList{"state A 2", "state A 2"}));
    EXPECT_EQ(w.transmissionState(WatchKey(A, 0)), 2);
    w.data(A);
    EXPECT_EQ(w.log.last(), QStringLiteral("state A 1"));
}

// Five checks 200 ms apart put at most 1000 ms between data and a check, well under the 3000 ms
// limit. State 1 is reported when it begins and not repeated, unlike state 2.
TEST(WatcherTiming, SteadyDataKeepsStateOneSilently)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    run();
    w.data(A);
    w.log.clear();
    for (int second = 0; second < 10; ++second) {
        for (int check = 0; check < 5; ++check) {
            w.clockMs += 200;
            w.checkTimeoutData();
        }
        w.data(A);
    }
    EXPECT_TRUE(w.log.isEmpty()) << w.log.join(QStringLiteral(", ")).toStdString();
}

TEST(WatcherTiming, ClockGoingBackCountsAsFreshData)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    run();
    w.data(A);
    w.log.clear();
    // The silence now works out at -60000 ms, which is below the limit, so the check leaves state
    // 1 alone.
    w.clockMs -= 60'000;
    w.checkTimeoutData();
    EXPECT_TRUE(w.log.isEmpty());
}

TEST(WatcherTiming, CheckTimerRunsAtItsIntervalAndStopsOnClose)
{
    DataTransmissionWatcher::Timings t = LogWatcher::quiet();
    t.checkInterval = 5;
    LogWatcher w(t);
    w.startChecks();
    // No data is ever handed in, so each check reports state 2 and the signals can be counted as
    // timer ticks.
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    QSignalSpy states(&w, &TransmissionWatcher::transmissionStateChanged);
    ASSERT_EVENTUALLY(states.count() >= 3, 5000);
    // A's start is still unanswered, so its record outlives close(). The quiet that follows
    // therefore comes from the stopped timer and not from a lack of records to check.
    w.close();
    run();
    states.clear();
    QTest::qWait(50);
    EXPECT_EQ(states.count(), 0) << "no data checks after close";
}

// ---- closing -----------------------------------------------------------------------------------------

TEST(WatcherClose, WithoutRecordsClosedComesBeforeCloseReturns)
{
    LogWatcher w;
    w.close();
    EXPECT_EQ(w.log, QStringList{"closed"});
}

TEST(WatcherClose, RefusesStartsAcceptsStopsAndClosesAfterTheLastAnswer)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 2, WatchRequest::Video, 1, 131));
    w.watch(WatchRequest(B, 0, WatchRequest::Video, 1, 132));
    run();
    w.answer(A, true);
    w.log.clear();
    // close() asks for the stop of both streams itself. The test never stops B, yet B's stop is
    // sent below, and the explicit stop of A adds no second send.
    w.close();
    EXPECT_FALSE(w.watch(WatchRequest(A, 2, WatchRequest::Video, 1, 131)));
    EXPECT_TRUE(w.watch(WatchRequest(A, 2, WatchRequest::Video, 0, 0)));
    run();
    // A is idle: its stop goes at once; B's start is in flight, its stop waits.
    EXPECT_EQ(w.log, QStringList{"send A w0 q0"});
    // The start was overtaken by the stop, so this answer logs no success and sends the stop
    // instead.
    w.answer(B, true);
    EXPECT_EQ(w.log, (QStringList{"send A w0 q0", "send B w0 q0"}));
    // A's record goes, but B's stop is still unanswered, and closed waits for the last record.
    w.answer(A, true);
    EXPECT_FALSE(w.log.contains(QStringLiteral("closed")));
    w.answer(B, true);
    EXPECT_EQ(w.log.mid(2), (QStringList{"success A w0 q0", "success B w0 q0", "closed"}));
}

// A refused stop removes its record (the reply says: not watched); when it
// is the last one, `closed` follows as after a success, so shutdown does
// not wait out its guard.
TEST(WatcherClose, RefusedLastStopStillCloses)
{
    LogWatcher w;
    w.watch(WatchRequest(A, 0, WatchRequest::MavlinkData, 1, 0));
    run();
    w.answer(A, true);
    w.close();
    run();
    w.answer(A, false, false);
    // The first two entries, the start and its success, are skipped. The failure is reported
    // before closed, so a listener hears of the refusal first.
    EXPECT_EQ(w.log.mid(2), (QStringList{"send A w0 q0", "failure A w0 q0 reply-w0 refused", "closed"}));
    EXPECT_FALSE(w.hasRecords());
}

// ---- the earlier watcher ----------------------------------------------------------------------------

// Only its meta-object is used (QML registration): what it declares.
TEST(LegacyWatcher, MetaObjectDeclaresItsInterface)
{
    const QMetaObject &mo = VELKDataTransmissionWatcher::staticMetaObject;
    const QMetaEnum state = mo.enumerator(mo.indexOfEnumerator("WatchState"));
    ASSERT_TRUE(state.isValid());
    EXPECT_EQ(QString::fromLatin1(state.valueToKeys(0)), QStringLiteral("NONE"));
    // The number is checked along with the name, so moving the enumerator to another value fails
    // here too.
    EXPECT_EQ(state.keyToValue("CLOSING"), 3);
    for (const char *signature : {"dataWatchStatusChanged(QByteArray,WatchState)",
                                  "dataWatchChanged(QByteArray,bool,bool)",
                                  "videoWatchChanged(QByteArray,uchar,bool,uchar)",
                                  "dataWatchTransmitChanged(QByteArray,bool)",
                                  "videoWatchTransmitChanged(QByteArray,uchar,bool)",
                                  "closed()",
                                  "watchTrmlDataChanged(bool,QString,QByteArray,bool)",
                                  "watchTrmlVideoChanged(bool,QString,QByteArray,uchar,bool,uchar)",
                                  "videoReceived(QByteArray,uchar,uchar,QByteArray,quint64)",
                                  "mavlinkReceived(QByteArray,QByteArray)",
                                  "mavlinkDataClosed(QByteArray,bool)",
                                  "videoDataClosed(QByteArray,uchar,bool,uchar)",
                                  "videoQualityChanged(QByteArray,uchar,uchar)",
                                  "onAS101ConnectivityStateChanged(int)",
                                  "watchDeviceData(QByteArray,bool)",
                                  "deviceDataIsEnabled(QByteArray)",
                                  "watchDeviceVideo(QByteArray,uchar,uchar,bool,bool)",
                                  "watchDeviceVideo(QByteArray,uchar,uchar)",
                                  "watchDeviceVideoOnce(QByteArray,uchar,uchar)",
                                  "watchVideoData(QByteArray,uchar,bool)",
                                  "modifyVideoDataQuality(QByteArray,uchar,uchar)",
                                  "deviceVideoIsEnabled(QByteArray,uchar)",
                                  "forceCloseData(QByteArray)",
                                  "forceCloseVideo(QByteArray,uchar)",
                                  "deviceWatchStatus(QByteArray)",
                                  "deviceVideoQuality(QByteArray,uchar)",
                                  "close()"}) {
        // Methods are looked up by the text of their signature, so a renamed method or a parameter
        // type spelled differently gives -1. Normalizing first makes spacing irrelevant.
        EXPECT_GE(mo.indexOfMethod(QMetaObject::normalizedSignature(signature).constData()), 0) << signature;
    }
    VELKDataTransmissionWatcher legacy;
    // The spy has to be in place before close(), which emits the signal before it returns.
    QSignalSpy closed(&legacy, &VELKDataTransmissionWatcher::closed);
    legacy.close();
    EXPECT_EQ(closed.count(), 1) << "no watch is open: closed at once";
}

} // namespace

#include "WatcherTest.moc"
