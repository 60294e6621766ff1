// Request results and asynchronous tasks, from C++ and from QML (a QQmlEngine
// running small inline documents): answers and their texts, followers that
// call back once, before or after the answer, their release (also when the
// JavaScript side can no longer be called), and the promise bridge of tasks.
#include "AsyncTask.h"
#include "QmlHarness.h"
#include "VELKResponser.h"

#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QPointer>
#include <QSignalSpy>
#include <memory>
#include <gtest/gtest.h>

namespace {

// Runs deferred deletions.
void settle()
{
    // One pass is not enough: deleting one object can post the deferred deletion of another, which
    // only the next round picks up. The explicit DeferredDelete send is needed because
    // processEvents() alone does not deliver such events when no outer event loop is running.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Counts the followers still alive as direct children of the helper; one made with another parent
// would be missed. The tests share the helper, so a follower left behind by one test also upsets
// the counts of those after it.
int followers()
{
    return responserHelper()->findChildren<VELKJSResponser *>(QString(), Qt::FindDirectChildrenOnly).size();
}

// ---- VELKResponser from C++ ---------------------------------------------------------------

TEST(Responser, AnswersStoreTheValueThenEmitEachTime)
{
    VELKResponser r(nullptr);
    EXPECT_EQ(r.state(), VELKResponser::NotAnswered);
    QSignalSpy successes(&r, &VELKResponser::success);
    QSignalSpy errors(&r, &VELKResponser::error);
    int stateSeen = -1;
    // Reads the state while the signal is being emitted. A check after responseSuccess() returns
    // could not tell whether the state was stored before or after the signal.
    QObject::connect(&r, &VELKResponser::success, [&] { stateSeen = r.state(); });

    r.responseSuccess(QStringLiteral("ok"), 7);
    EXPECT_EQ(stateSeen, VELKResponser::AnsweredSuccess) << "the state is set before the signal";
    ASSERT_EQ(successes.size(), 1);
    EXPECT_EQ(successes.at(0).at(0).value<VELKResponseSuccess>().message(), QStringLiteral("ok"));
    EXPECT_EQ(successes.at(0).at(0).value<VELKResponseSuccess>().data(), QVariant(7));

    // The bool picks the outcome, so this goes the same way as responseError(). No data is given,
    // and the error then holds an invalid QVariant rather than the 7 of the success before it.
    r.response(false, QStringLiteral("refused"));
    EXPECT_EQ(r.state(), VELKResponser::AnsweredError);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(r.lastError().message(), QStringLiteral("refused"));
    EXPECT_FALSE(r.lastError().data().isValid());
    EXPECT_EQ(r.lastSuccess().message(), QStringLiteral("ok")) << "the last success stays as it was";

    r.response(true, QStringLiteral("again"), QStringLiteral("x"));
    EXPECT_EQ(successes.size(), 2) << "a second answer emits again";
    EXPECT_EQ(r.state(), VELKResponser::AnsweredSuccess);
    // Adds up the overloads: the errors are "refused", "e" and "only text", the successes "ok",
    // "again" and "s", three of each. The last error carries no data, so the 1 that came with "e"
    // must not remain in lastError().
    r.responseError(VELKResponseError(QStringLiteral("e"), 1));
    r.responseSuccess(VELKResponseSuccess(QStringLiteral("s"), 2));
    r.responseError(QStringLiteral("only text"));
    EXPECT_EQ(errors.size(), 3);
    EXPECT_EQ(successes.size(), 3);
    EXPECT_FALSE(r.lastError().data().isValid());
}

TEST(Responser, GenericFailureTexts)
{
    // The position in this array is the numeric kind, so the order must follow the values of the
    // error kinds. A new kind needs an entry here, a higher loop bound, and a new first value
    // outside the range below.
    const char *texts[] = {
        "消息解析失败", "匹配错误", "操作超时", "服务器连接中", "连接已经关闭，无法发送消息", "未知错误"};
    for (int kind = 0; kind < 6; ++kind) {
        EXPECT_EQ(responserErrorText(kind), QString::fromUtf8(texts[kind])) << kind;
    }
    // The first values outside 0 to 5 on either side give an empty text instead of reading past
    // the known ones.
    EXPECT_TRUE(responserErrorText(6).isEmpty());
    EXPECT_TRUE(responserErrorText(-1).isEmpty());

    VELKResponser r(nullptr);
    QSignalSpy errors(&r, &VELKResponser::error);
    respondError(&r, Timeout);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(r.lastError().message(), QStringLiteral("操作超时"));
    EXPECT_FALSE(r.lastError().data().isValid());
    // Kind 9 has no text of its own, so the message is the prefix followed by nothing. With a
    // known kind the prefix would stand before that kind's text.
    respondError(&r, 9, QStringLiteral("prefix: "));
    EXPECT_EQ(r.lastError().message(), QStringLiteral("prefix: "));
    respondError(nullptr, Timeout); // nothing to answer, nothing happens

    QObject parent;
    // The responser comes back already answered, before a caller can connect to its signals.
    // Whoever receives it has to look at state() and lastError(), which is what the followers in
    // the QML tests below depend on.
    VELKResponser *failed = VELKResponser::createFailed(QStringLiteral("bad input"), &parent);
    EXPECT_EQ(failed->parent(), &parent);
    EXPECT_EQ(failed->state(), VELKResponser::AnsweredError);
    EXPECT_EQ(failed->lastError().message(), QStringLiteral("bad input"));
}

// ---- followers from QML -------------------------------------------------------------------

TEST(ResponserQml, RefusedAtOnceCallsTheErrorFunctionDuringCreateCallbackThenReleasesBoth)
{
    QmlDocument doc(FollowerDocument);
    // The QPointer turns null when the object is deleted, which is how these tests observe a
    // release. With no parent given, no owner in the test deletes it either, so the release has to
    // come from the follower.
    QPointer<VELKResponser> failed =
        VELKResponser::createFailed(QStringLiteral("设备CID格式错误, 请重新输入"), nullptr);
    doc.call("follow", QVariant::fromValue(failed.data()));
    // A recorded call reads kind, message, type of the data, then the data. An error without data
    // reaches JavaScript as undefined, hence the last two fields.
    EXPECT_EQ(doc.calls(),
              QStringList{QStringLiteral("error|设备CID格式错误, 请重新输入|undefined|undefined")});
    // The function was called from within createCallback, with the responser still in use further
    // up the stack. Deletion therefore has to wait for the event loop, which settle() stands in
    // for.
    EXPECT_TRUE(failed) << "deleted later, not inside the call";
    settle();
    EXPECT_FALSE(failed);
    EXPECT_EQ(followers(), 0);
}

TEST(ResponserQml, LaterSuccessCallsTheSuccessFunctionOnceWithMessageAndData)
{
    QmlDocument doc(FollowerDocument);
    // The owner outlives every check in the loop, so a responser that is gone after settle() was
    // deleted by its follower and not by its parent.
    QObject owner;
    struct Row
    {
        QVariant data;
        QString seen;
    };
    // The first row has no data and must arrive as undefined; the others check that a string and
    // an int keep their JavaScript types, so 42 is a number and not the text "42".
    const Row rows[] = {
        {QVariant(), QStringLiteral("success|done|undefined|undefined")},
        {QStringLiteral("Hawks"), QStringLiteral("success|done|string|Hawks")},
        {42, QStringLiteral("success|done|number|42")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.seen.toStdString());
        QPointer<VELKResponser> r = new VELKResponser(&owner);
        doc.call("follow", QVariant::fromValue(r.data()));
        EXPECT_TRUE(doc.calls().isEmpty());
        r->responseSuccess(QStringLiteral("done"), row.data);
        // The responser still exists here, since its deletion is only posted. The follower must
        // therefore ignore the second answer by itself; it cannot count on being gone already.
        r->responseError(QStringLiteral("a second answer")); // after the first: nobody is called
        EXPECT_EQ(doc.calls(), QStringList{row.seen});
        settle();
        EXPECT_FALSE(r);
        EXPECT_EQ(followers(), 0);
        // The document serves all rows, so the recorded calls are emptied, otherwise the next row
        // would start with this one's entry and fail its isEmpty() check.
        doc.root->setProperty("calls", QVariantList());
    }
}

TEST(ResponserQml, AnErrorAfterwardsCallsTheErrorFunction)
{
    QmlDocument doc(FollowerDocument);
    QObject owner;
    QPointer<VELKResponser> r = new VELKResponser(&owner);
    doc.call("follow", QVariant::fromValue(r.data()));
    // The answer comes through respondError() with a kind, so the QML function receives the
    // generic text as its message and no data.
    respondError(r, Timeout);
    EXPECT_EQ(doc.calls(), QStringList{QStringLiteral("error|操作超时|undefined|undefined")});
    settle();
    EXPECT_FALSE(r);
}

TEST(ResponserQml, AnswerGivenBeforeCreateCallbackIsCaughtUp)
{
    QmlDocument doc(FollowerDocument);
    QObject owner;
    QPointer<VELKResponser> r = new VELKResponser(&owner);
    // The success signal goes out while nobody is connected. createCallback() must find the stored
    // state and lastSuccess() for itself, or the follower would wait for a signal that has already
    // passed.
    r->responseSuccess(QStringLiteral("early"), QStringLiteral("d"));
    doc.call("follow", QVariant::fromValue(r.data()));
    EXPECT_EQ(doc.calls(), QStringList{QStringLiteral("success|early|string|d")});
    settle();
    EXPECT_FALSE(r);
}

// Nobody can be told the answer: the follower and its responser go once it
// is there, instead of staying for the life of the program.
TEST(ResponserQml, WithoutACallableFunctionNothingIsCalledAndBothAreReleased)
{
    QmlDocument doc(FollowerDocument);
    QObject owner;
    struct Row
    {
        const char *which; // the missing function
        bool answerSuccess;
    };
    // Each row leaves out the function that its answer would need; "both" is tried with either
    // outcome. Rows where the matching function is present belong to the tests above.
    const Row rows[] = {{"error", false}, {"success", true}, {"both", false}, {"both", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.which) + (row.answerSuccess ? " success" : " error"));
        QPointer<VELKResponser> r = new VELKResponser(&owner);
        doc.call("followWithout", QVariant::fromValue(r.data()), QString::fromLatin1(row.which));
        // A follower is made even though it can call nobody. It is what notices the answer and
        // releases the responser, so skipping it for missing functions would leave the responser
        // alive.
        EXPECT_EQ(followers(), 1);
        r->response(row.answerSuccess, QStringLiteral("answer"));
        EXPECT_TRUE(doc.calls().isEmpty());
        settle();
        EXPECT_FALSE(r);
        EXPECT_EQ(followers(), 0);
    }
    // Refused before createCallback, and the error function undefined.
    QPointer<VELKResponser> failed = VELKResponser::createFailed(QStringLiteral("x"), nullptr);
    // Same rule on the catch-up path: the answer is already there when the follower is made, so
    // the release must be started without any signal arriving.
    doc.call("followWithout", QVariant::fromValue(failed.data()), QStringLiteral("error"));
    EXPECT_TRUE(doc.calls().isEmpty());
    settle();
    EXPECT_FALSE(failed);
    EXPECT_EQ(followers(), 0);
}

TEST(ResponserQml, FollowersWhoseEngineIsGoneAreReleasedWhenTheAnswerComes)
{
    // Declared outside the block so that the responser outlives the document and its engine, and
    // can still be answered after both have gone.
    QObject owner;
    QPointer<VELKResponser> r = new VELKResponser(&owner);
    {
        QmlDocument doc(FollowerDocument);
        doc.call("follow", QVariant::fromValue(r.data()));
        doc.destroyEngine();
    }
    // The follower is a child of the helper and not of the engine, so it survives the engine. When
    // the answer comes it has to notice that its functions can no longer be called, and still
    // release both objects.
    EXPECT_EQ(followers(), 1);
    r->responseSuccess(QStringLiteral("too late"));
    settle();
    EXPECT_FALSE(r);
    EXPECT_EQ(followers(), 0);
}

TEST(ResponserQml, AResponserDestroyedUnansweredTakesItsFollowerAlong)
{
    QmlDocument doc(FollowerDocument);
    // On the heap, so that the test can destroy the owner, and with it the unanswered responser,
    // at a chosen moment while the document is still alive.
    auto *owner = new QObject;
    doc.call("follow", QVariant::fromValue(new VELKResponser(owner)));
    EXPECT_EQ(followers(), 1);
    delete owner;
    settle();
    // No answer will ever come to trigger the usual release, so the follower must go because its
    // responser was destroyed. Its functions stay uncalled: destruction is neither a success nor
    // an error.
    EXPECT_EQ(followers(), 0);
    EXPECT_TRUE(doc.calls().isEmpty());
}

TEST(ResponserQml, AThrowingCallbackIsLoggedAndStillReleases)
{
    QmlDocument doc(FollowerDocument);
    // Started after the document has loaded, so only warnings from the calls below are counted.
    // The check for exactly one message also fails if anything else warns in between.
    QtLogCapture log(QtWarningMsg);
    QObject owner;
    QPointer<VELKResponser> r = new VELKResponser(&owner);
    doc.call("followThrowing", QVariant::fromValue(r.data()));
    r->responseSuccess(QStringLiteral("ok"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.messages().at(0).contains(QStringLiteral("callback broke")))
        << log.messages().at(0).toStdString();
    // The exception must not skip the step that posts the deletions: the responser goes just as it
    // does after a callback that returns normally.
    settle();
    EXPECT_FALSE(r);
}

TEST(ResponserQml, NullResponserAndStandaloneFollower)
{
    QmlDocument doc(FollowerDocument);
    // The cast keeps the pointer type in the QVariant, so the QML side is handed a null
    // VELKResponser and not a value of some other type.
    doc.call("follow", QVariant::fromValue(static_cast<VELKResponser *>(nullptr)));
    EXPECT_EQ(followers(), 0) << "nothing to follow, nothing made";

    // A follower made without a responser has a null target() but still hangs under the helper, so
    // followers() counts it and it has to be released like the others.
    auto *made = doc.call("standalone").value<VELKJSResponser *>();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent(), responserHelper());
    EXPECT_EQ(made->target(), nullptr);
    // Its slots, invoked by hand, call back with its own engine.
    made->onError(VELKResponseError(QStringLiteral("by hand"), QVariant()));
    EXPECT_EQ(doc.calls(), QStringList{QStringLiteral("error|by hand|undefined|undefined")});
    // The first slot call used up the follower's single callback, so the success is not recorded
    // although the object still exists. It must also cope with having no responser to release.
    made->onSuccess(VELKResponseSuccess(QStringLiteral("twice"), QVariant()));
    EXPECT_EQ(doc.calls().size(), 1);
    settle();
    EXPECT_EQ(followers(), 0);
}

// Followers of a request whose time ran out while the cloud's answer may
// still come: the time-out is told with lateAwaited, and the answer that
// comes late goes to the late functions (or none comes: lost), once; only
// then are both released. Without late functions, or with an engine that is
// gone, the late answer reaches nobody and still releases both.
const QByteArray LateDocument = R"(
import QtQml 2.15
import VELK.Async 1.0
QtObject {
    property var calls: []
    function record(kind, v) {
        calls.push(kind + "|" + v.message + "|" + v.data + "|" + (v.lateAwaited === true) + "|" + (v.lost === true))
    }
    function follow(resp) {
        VELKJSResponserHelper.createCallback(resp,
            function(v) { record("success", v) }, function(e) { record("error", e) },
            function(v) { record("late success", v) }, function(e) { record("late error", e) })
    }
    function followWithoutLate(resp) {
        VELKJSResponserHelper.createCallback(resp,
            function(v) { record("success", v) }, function(e) { record("error", e) })
    }
}
)";

TEST(ResponserQml, AnAnswerAfterATimeOutGoesToTheLateFunctionsOnce)
{
    // The first three values differ in how the wait ends, the next two in who is left to hear it,
    // and NotAwaited is the plain time-out that expects nothing more.
    enum Then { LateSuccess, LateError, Gone, NoLateFunctions, EngineGone, NotAwaited };
    struct Row
    {
        const char *what;
        Then then;
        QStringList calls;
    };
    // In this document a call reads kind, message, data, lateAwaited, lost. The first true says
    // that a late answer may follow, the last false that it has not been given up.
    const QString timedOut = QStringLiteral("error|操作超时|undefined|true|false");
    // The calls expected over the whole row, in order. With "none will come" the late error
    // function gets an empty message and lost set, which is how QML tells a lost answer from a
    // refusal such as "refused".
    const Row rows[] = {
        {"a late success", LateSuccess, {timedOut, QStringLiteral("late success|joined|Hawks|false|false")}},
        {"a late refusal", LateError, {timedOut, QStringLiteral("late error|refused|undefined|false|false")}},
        {"none will come", Gone, {timedOut, QStringLiteral("late error||undefined|false|true")}},
        {"no late functions", NoLateFunctions, {timedOut}},
        {"the engine gone", EngineGone, {timedOut}},
        {"a time-out whose answer will not come", NotAwaited,
         {QStringLiteral("error|操作超时|undefined|false|false")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new document for each row, because the EngineGone row destroys its engine, and because
        // the recorded calls must start empty.
        auto doc = std::make_unique<QmlDocument>(LateDocument);
        QObject owner;
        QPointer<VELKResponser> r = new VELKResponser(&owner);
        doc->call(row.then == NoLateFunctions ? "followWithoutLate" : "follow", QVariant::fromValue(r.data()));
        // Must be set before the time-out is answered: the follower reads it at that moment, both
        // to fill lateAwaited and to decide whether to stay or to release, as the NotAwaited row
        // shows.
        r->setLateAnswerAwaited(row.then != NotAwaited);
        respondError(r, Timeout);
        const QStringList first = doc->calls();
        // Gives a release posted too early the chance to happen, so the check below that the
        // responser is still there means something.
        settle();
        if (row.then == NotAwaited) {
            EXPECT_EQ(first, row.calls);
            EXPECT_FALSE(r) << "kept though no answer will come";
            continue;
        }
        EXPECT_TRUE(r) << "released while the late answer may come";
        EXPECT_EQ(followers(), 1);
        QStringList seen = first;
        if (row.then == EngineGone) {
            doc->destroyEngine();
        }
        // The wait is over before the real answer is given, so that answer is the final one and
        // its call shows lateAwaited as false. Only the Gone row sets the flag again, as there the
        // answer is still awaited when it is given up.
        r->setLateAnswerAwaited(false);
        switch (row.then) {
        case LateSuccess:
            r->responseSuccess(QStringLiteral("joined"), QStringLiteral("Hawks"));
            break;
        case LateError:
            r->responseError(QStringLiteral("refused"));
            break;
        case Gone:
            r->setLateAnswerAwaited(true);
            r->abandonLateAnswer();
            // The second call finds the loss already reported, so the row expects one "late error"
            // and not two.
            r->abandonLateAnswer(); // told once
            break;
        // Covers NoLateFunctions and EngineGone: the late success reaches nobody, yet it must
        // still set off the release checked at the end.
        default:
            r->responseSuccess(QStringLiteral("joined"));
            break;
        }
        // Without an engine the recorded calls can no longer be read, so that row compares the
        // copy taken after the time-out. What it adds is the release of both objects below.
        if (row.then != EngineGone) {
            seen = doc->calls();
            r->responseError(QStringLiteral("a third answer")); // nobody hears it
            EXPECT_EQ(doc->calls(), seen);
        }
        EXPECT_EQ(seen, row.calls);
        settle();
        EXPECT_FALSE(r);
        EXPECT_EQ(followers(), 0);
    }
}

TEST(ResponserQml, TypesAreUncreatableAndTheHelperSurvivesGarbageCollection)
{
    QmlDocument doc(FollowerDocument);
    QQmlComponent component(doc.engine.get());
    component.setData("import QtQml 2.15\nimport VELK.Async 1.0\nVELKResponser {}", QUrl());
    EXPECT_TRUE(component.isError());
    // Checks the reason and not just that there is an error; a failed import would also make the
    // component an error and let the test pass for nothing.
    EXPECT_TRUE(component.errorString().contains(QStringLiteral("Uncreatable the Component!")))
        << component.errorString().toStdString();
    // The helper is shared by all documents. If an engine took ownership of it, garbage collection
    // would delete it and leave responserHelper() dangling for every later caller.
    QPointer<VELKJSResponserHelper> helper = responserHelper();
    doc.engine->collectGarbage();
    settle();
    EXPECT_TRUE(helper);
}

// ---- asynchronous tasks -------------------------------------------------------------------

TEST(AsyncTask, ResultAndErrorCompleteARunningTaskOnce)
{
    AsyncTask task;
    EXPECT_EQ(task.status(), AsyncTask::RunningStatus);
    QSignalSpy status(&task, &AsyncTask::statusChanged);
    QSignalSpy results(&task, &AsyncTask::resultChanged);
    QSignalSpy errors(&task, &AsyncTask::errorChanged);
    task.setError(AsyncError(QStringLiteral("failed"), 7, 1));
    EXPECT_EQ(task.status(), AsyncTask::ErrorStatus);
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.at(0).at(0).value<AsyncTask::Status>(), AsyncTask::ErrorStatus);
    EXPECT_EQ(errors.size(), 1);
    // A completed task drops both kinds of late outcome without a signal, so the first error stays
    // in place with its code 7.
    task.setResult(AsyncResult(QStringLiteral("late"), QVariant()));
    task.setError(AsyncError(QStringLiteral("late"), 0, QVariant()));
    EXPECT_EQ(results.size(), 0);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(task.error().code(), 7);

    // Going back to RunningStatus opens the task again, and the result below is accepted for that
    // reason. The status signal has then come twice: once for the error, once for this change.
    task.setStatus(AsyncTask::RunningStatus);
    task.setStatus(AsyncTask::RunningStatus);
    EXPECT_EQ(status.size(), 2) << "the same status twice emits once";
    task.setResult(AsyncResult(QStringLiteral("done"), 3));
    EXPECT_EQ(task.status(), AsyncTask::DoneStatus);
    EXPECT_EQ(results.size(), 1);
    EXPECT_EQ(task.result().message(), QStringLiteral("done"));
}

TEST(AsyncTask, ProgressWarnsEveryTimeAndEmitsOnlyOnChange)
{
    AsyncTask task;
    QSignalSpy progress(&task, &AsyncTask::processPercentChanged);
    QtLogCapture log(QtWarningMsg);
    // Four calls give four warnings but two signals: one for 0.5 and one for 0.75. The third value
    // differs from 0.5 as a double, yet 1e-15 is close enough to count as no change.
    task.setProcessPercent(0.5);
    task.setProcessPercent(0.5);
    task.setProcessPercent(0.5 + 1e-15);
    task.setProcessPercent(0.75);
    EXPECT_EQ(progress.size(), 2);
    EXPECT_EQ(log.messages(),
              (QVector<QString>(4, QStringLiteral("Floating point comparison needs context sanity check"))
                   .toList()));
}

const QByteArray PromiseDocument = R"(
import QtQml 2.15
import VELK.Async 1.0
QtObject {
    property var calls: []
    function promise(task, resolveKind) {
        var resolve = resolveKind === "null" ? null : resolveKind === "undefined" ? undefined
            : function(r) { calls.push("resolve|" + r.message + "|" + r.data) }
        return QMLPromiseAsyncTaskController.promise(task, resolve,
            function(e) { calls.push("reject|" + e.message + "|" + e.code + "|" + e.data) })
    }
    function ignore(task) { QMLPromiseAsyncTaskController.ignore(task) }
}
)";

// Makes the controller and registers the QML types on the first call only, and keeps it for the
// life of the process. Each test calls this before loading PromiseDocument, whose import and
// controller name depend on the registration.
QMLPromiseAsyncTaskController *promises()
{
    static QMLPromiseAsyncTaskController *controller = [] {
        auto *c = new QMLPromiseAsyncTaskController;
        registerAsyncTaskQmlTypes(c);
        return c;
    }();
    return controller;
}

TEST(AsyncTaskQml, PromiseOnAFinishedTaskResolvesAtOnceThenBothGo)
{
    promises();
    QmlDocument doc(PromiseDocument);
    QPointer<AsyncTask> task = new AsyncTask;
    // The task finishes before anyone is attached, so promise() has to read the stored result and
    // resolve within the call. Waiting for resultChanged would never end.
    task->setResult(AsyncResult(QStringLiteral("ready"), 5));
    EXPECT_TRUE(doc.call("promise", QVariant::fromValue(task.data()), QStringLiteral("function")).toBool());
    EXPECT_EQ(doc.calls(), QStringList{QStringLiteral("resolve|ready|5")});
    settle();
    EXPECT_FALSE(task);
    // Whatever the controller attaches to a task is its child, so an empty list shows that nothing
    // is left once the task has gone.
    EXPECT_TRUE(promises()->children().isEmpty());
}

TEST(AsyncTaskQml, ARunningTaskRejectsOnceOnError)
{
    promises();
    QmlDocument doc(PromiseDocument);
    QPointer<AsyncTask> task = new AsyncTask;
    EXPECT_TRUE(doc.call("promise", QVariant::fromValue(task.data()), QStringLiteral("function")).toBool());
    EXPECT_TRUE(doc.calls().isEmpty());
    // The error completes the task, and the result right after it is ignored. The recorded call
    // reads reject, message, code, data.
    task->setError(AsyncError(QStringLiteral("broke"), 1004001, QStringLiteral("why")));
    task->setResult(AsyncResult(QStringLiteral("ignored"), QVariant()));
    EXPECT_EQ(doc.calls(), QStringList{QStringLiteral("reject|broke|1004001|why")});
    settle();
    EXPECT_FALSE(task);
}

TEST(AsyncTaskQml, NullAndUndefinedResolve)
{
    promises();
    QmlDocument doc(PromiseDocument);
    QPointer<AsyncTask> task = new AsyncTask;
    // A null resolve is turned down: promise() returns false and leaves the task alone, which is
    // why the same task can be used again below. A null task gets the same answer.
    EXPECT_FALSE(doc.call("promise", QVariant::fromValue(task.data()), QStringLiteral("null")).toBool());
    EXPECT_FALSE(doc.call("promise", QVariant::fromValue(static_cast<AsyncTask *>(nullptr)),
                          QStringLiteral("function"))
                     .toBool());
    EXPECT_TRUE(promises()->children().isEmpty()) << "nothing attached";

    // Undefined is not treated like null: the task is accepted, its result is told to nobody, and
    // it is released on completion all the same.
    EXPECT_TRUE(doc.call("promise", QVariant::fromValue(task.data()), QStringLiteral("undefined")).toBool());
    task->setResult(AsyncResult(QStringLiteral("silent"), QVariant()));
    EXPECT_TRUE(doc.calls().isEmpty());
    settle();
    EXPECT_FALSE(task) << "completed without a call, and released";
}

TEST(AsyncTaskQml, IgnoredTasksGoWhenFinishedOnly)
{
    promises();
    QmlDocument doc(PromiseDocument);
    QPointer<AsyncTask> failing = new AsyncTask;
    QPointer<AsyncTask> running = new AsyncTask;
    doc.call("ignore", QVariant::fromValue(failing.data()));
    doc.call("ignore", QVariant::fromValue(running.data()));
    failing->setError(AsyncError(QStringLiteral("x"), 1, QVariant()));
    // Progress is not completion, so an ignored task that only moves forward must stay alive.
    running->setProcessPercent(10);
    settle();
    EXPECT_FALSE(failing);
    EXPECT_TRUE(running);
    // The task has no parent and never finishes, so nothing else would delete it. This also
    // destroys a task that is still being ignored.
    delete running;
}

} // namespace
