// The in-app log: what the handler keeps and how it looks, the cap, clearing,
// escaping, and many threads of every kind logging at once while the GUI
// thread reads.
#include "AppMessageManager.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Installs the program's handler for one test and starts from an empty log.
class AppMessageManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the handler it replaces so that TearDown can put it back.
        previous = qInstallMessageHandler(appMessageHandler);
        manager = new AppMessageManager;
        // Lines logged while no manager existed are handed to the next one, so a new manager may
        // start with entries from elsewhere. The clear turns them out, and sending the deferred
        // deletions frees them, so that the counts of child objects below see the test's own lines
        // only.
        manager->clearMsg();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void TearDown() override
    {
        // The handler goes back first, so nothing logged during the manager's destruction reaches
        // it through appMessageHandler.
        qInstallMessageHandler(previous);
        delete manager;
    }

    // The newest line comes first. The manager owns the objects: a pointer from here dangles once
    // its line is dropped or cleared and the deferred deletions have run.
    QList<AppMessage *> entries() const
    {
        QList<AppMessage *> list;
        for (const QVariant &v : manager->msgList()) {
            list.append(qobject_cast<AppMessage *>(v.value<QObject *>()));
        }
        return list;
    }
    // The log is told of new lines by a queued call.
    void settle() { QCoreApplication::processEvents(); }

    QtMessageHandler previous = nullptr;
    AppMessageManager *manager = nullptr;
};

TEST_F(AppMessageManagerTest, KeepsWhatIsNotDebugWithItsColour)
{
    QSignalSpy list(manager, &AppMessageManager::msgListChanged);
    QSignalSpy latest(manager, &AppMessageManager::latestMsgChanged);
    qDebug("debug line");
    qInfo("info line");
    qWarning("warning line");
    qCritical("critical line");
    settle();
    const QList<AppMessage *> lines = entries();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0]->msg(), QStringLiteral("critical line"));
    EXPECT_EQ(lines[0]->color(), QStringLiteral("red"));
    EXPECT_EQ(lines[1]->color(), QStringLiteral("red"));
    EXPECT_EQ(lines[2]->msg(), QStringLiteral("info line"));
    EXPECT_EQ(lines[2]->color(), QStringLiteral("#575757"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(lines[0]->msgTime()).hasMatch());
    EXPECT_EQ(manager->latestMsg(), QStringLiteral("critical line"));
    // How many queued calls announce the three lines is left open; what counts is that both
    // signals come equally often.
    EXPECT_GE(list.count(), 1);
    EXPECT_EQ(list.count(), latest.count());
    // A type outside Qt's five is not a line either.
    appMessageHandler(QtMsgType(7), QMessageLogContext(), QStringLiteral("odd"));
    settle();
    EXPECT_EQ(entries().size(), 3);
}

TEST_F(AppMessageManagerTest, ShowsTextNeverMarkup)
{
    // qWarning() reads this text as a printf format, so a percent sign added here would need
    // doubling.
    qWarning("<b>bold</b> & <img src=\"http://example.com/x.png\">\nsecond line");
    settle();
    ASSERT_EQ(entries().size(), 1);
    AppMessage *line = entries().first();
    EXPECT_EQ(line->text(),
              QStringLiteral("<b>bold</b> & <img src=\"http://example.com/x.png\">\nsecond line"));
    // Escaping has to come before the newline becomes a break; the other way round, the break
    // itself would show as text.
    EXPECT_EQ(line->msg(),
              QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=&quot;http://example.com/x.png&quot;"
                             "&gt;<br/>second line"));
    // QML puts msg into rich text: no element in it but the line break.
    EXPECT_FALSE(QString(line->msg()).remove(QStringLiteral("<br/>")).contains(QLatin1Char('<')));
    EXPECT_EQ(manager->latestMsg(), line->text());
}

TEST_F(AppMessageManagerTest, The501stLineDropsTheOldest)
{
    // One line over the cap: "1" is dropped, so the list runs from "501" down to "2", which makes
    // 500.
    for (int i = 1; i <= 501; ++i) {
        AppMessageManager::appendMessage(QtWarningMsg, QString::number(i));
    }
    settle();
    // processEvents() called outside a running event loop leaves deferred deletions pending, so
    // they are sent by type. Without this the dropped line could still be found among the
    // manager's children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<AppMessage *> lines = entries();
    ASSERT_EQ(lines.size(), 500);
    EXPECT_EQ(lines.first()->text(), QStringLiteral("501"));
    EXPECT_EQ(lines.last()->text(), QStringLiteral("2"));
    EXPECT_EQ(manager->findChildren<AppMessage *>().size(), 500) << "dropped lines are freed";
}

TEST_F(AppMessageManagerTest, ClearingLeavesTheNoticeUntilTheNextLine)
{
    qWarning("one");
    qWarning("two");
    settle();
    // The spies are made after settle(), so the queued news of "one" and "two" is not counted with
    // the clear's own signals.
    QSignalSpy cleared(manager, &AppMessageManager::messageClearFinished);
    QSignalSpy list(manager, &AppMessageManager::msgListChanged);
    // A QPointer turns null when its object is destroyed, which shows the deletion without
    // touching freed memory.
    QPointer<AppMessage> line = entries().first();
    manager->clearMsg();
    EXPECT_TRUE(manager->msgList().isEmpty());
    EXPECT_EQ(manager->latestMsg(), QStringLiteral("已清空日志"));
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(list.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(line.isNull());

    qWarning("three");
    settle();
    EXPECT_EQ(manager->latestMsg(), QStringLiteral("three"));
    // The notice was only the latest message, never an entry, so "three" stands alone.
    EXPECT_EQ(entries().size(), 1);
}

TEST_F(AppMessageManagerTest, LinesBeforeTheManagerWaitWithoutSignals)
{
    delete manager;
    // Set to null at once, since TearDown deletes whatever this points to.
    manager = nullptr;
    EXPECT_EQ(AppMessageManager::instance(), nullptr);
    qWarning("early");
    settle();
    manager = new AppMessageManager;
    EXPECT_EQ(AppMessageManager::instance(), manager);
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(entries().first()->text(), QStringLiteral("early"));
    // The early line is in the list but was never announced as the latest.
    EXPECT_EQ(manager->latestMsg(), QString());
}

// Eight threads log at once: QThreads with and without an event loop and
// plain std::threads, all five types, while the GUI thread keeps reading.
// Every line kept is whole, each thread's lines stay in order, and no line
// object outlives its place in the log.
TEST_F(AppMessageManagerTest, ManyThreadsLogWithoutLosingOrderOrMemory)
{
    constexpr int Threads = 8;
    constexpr int PerThread = 5000;
    std::atomic<int> running{Threads};
    // The counter is captured by reference, so every thread must have ended before this function
    // returns; no ASSERT may leave it before the joins below.
    auto work = [&running](int id) {
        for (int i = 0; i < PerThread; ++i) {
            // Each line reads "id:i", for example "3:4996", so the checks at the end can recover
            // the thread, the order and the expected type (4996 % 5 is 1, an info line).
            const QByteArray line = QByteArray::number(id) + ':' + QByteArray::number(i);
            switch (i % 5) {
            case 0:
                qDebug("%s", line.constData());
                break;
            case 1:
                qInfo("%s", line.constData());
                break;
            case 2:
                qWarning("%s", line.constData());
                break;
            default:
                qCritical("%s", line.constData());
                break;
            }
        }
        --running;
    };
    std::vector<std::thread> plain;
    QList<QThread *> qthreads;
    // Ids 0, 3 and 6 become std::threads, 1, 4 and 7 plain QThreads, 2 and 5 workers with an event
    // loop.
    for (int id = 0; id < Threads; ++id) {
        if (id % 3 == 0) {
            plain.emplace_back(work, id);
        } else if (id % 3 == 1) {
            qthreads.append(QThread::create(work, id)); // no event loop
            qthreads.last()->start();
        } else {
            auto *thread = new QThread;
            auto *worker = new QObject;
            // With the worker living in the new thread, the lambda connected with it as context
            // runs there; otherwise it would run on the GUI thread.
            worker->moveToThread(thread);
            QObject::connect(thread, &QThread::started, worker, [work, id] { work(id); });
            QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
            qthreads.append(thread);
            thread->start();
        }
    }
    int reads = 0;
    while (running.load() > 0) {
        reads += manager->msgList().size();
        QCoreApplication::processEvents();
    }
    for (std::thread &t : plain) {
        t.join();
    }
    for (QThread *t : qthreads) {
        // Ends the event loop of the worker threads, which would otherwise run on and block
        // wait(). A QThread must have finished before it is deleted.
        t->quit();
        t->wait();
        delete t;
    }
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_GE(reads, 0);

    const QList<AppMessage *> lines = entries();
    ASSERT_EQ(lines.size(), AppMessageManager::MaxEntries);
    QHash<int, int> lastSeen; // thread id -> sequence number of the newer line
    // Going from newest to oldest, each thread's numbers must fall: 4999, 4998, 4997, 4996, then
    // 4994, as 4995 was a debug line.
    for (AppMessage *line : lines) {
        const QStringList parts = line->text().split(QLatin1Char(':'));
        ASSERT_EQ(parts.size(), 2) << line->text().toStdString();
        const int id = parts[0].toInt();
        const int n = parts[1].toInt();
        EXPECT_NE(n % 5, 0) << "a debug line was kept";
        EXPECT_EQ(line->color(), n % 5 == 1 ? QStringLiteral("#575757") : QStringLiteral("red"));
        if (lastSeen.contains(id)) {
            EXPECT_LT(n, lastSeen.value(id)) << "thread " << id << " out of order";
        }
        lastSeen.insert(id, n);
    }
    EXPECT_EQ(manager->findChildren<AppMessage *>().size(), AppMessageManager::MaxEntries);
}

TEST(AppMessageHandlerDeathTest, FatalIsLoggedThenAborts)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process, so the handler installed there does not affect the
    // other tests. The pattern is matched against the child's stderr, so the handler must still
    // print the message there before the abort.
    EXPECT_DEATH(
        {
            qInstallMessageHandler(appMessageHandler);
            qFatal("the end");
        },
        "the end");
}

} // namespace
