// The launcher every test runs under (test_run.cpp) and the stretch it
// gives a limit (cpu_stretch.h): exit codes pass through, a hang ends at its
// limit, and work that waits for the CPUs it is given has its limit
// stretched as much as the machine made it wait.
#include "busy_loops.h"
#include "cpu_stretch.h"
#include "stretched_wait.h"
#include "tool_run.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct Launched
{
    int exitCode = -1;
    qint64 ms = 0;
    QByteArray said;
};

// The launcher with `limit` on a shell running `script`.
Launched launch(const QString &limit, const QString &script)
{
    QElapsedTimer clock;
    clock.start();
    const tooltest::ToolRun run = tooltest::run(
        QStringLiteral(KESTROW_TEST_RUN), {limit, QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
    Launched l;
    l.ms = clock.elapsed();
    l.exitCode = run.finished ? run.exitCode : -1;
    l.said = run.out + run.errors.toUtf8();
    return l;
}

// More spinning threads than cores, in this process's tree, for `seconds`.
QString spinning(int seconds)
{
    const int loops = 3 * std::max(1, QThread::idealThreadCount());
    return QStringLiteral(
               "i=0; while [ $i -lt %1 ]; do timeout %2 sh -c 'while :; do :; done' & i=$((i+1)); done; "
               "wait; exit 0")
        .arg(loops)
        .arg(seconds);
}

TEST(TestRun, ExitCodesPassThrough)
{
    for (const int code : {0, 3, 77}) {
        const Launched l = launch(QStringLiteral("30"), QStringLiteral("exit %1").arg(code));
        EXPECT_EQ(l.exitCode, code) << l.said.toStdString();
        EXPECT_TRUE(l.said.isEmpty()) << l.said.toStdString();
    }
}

TEST(TestRun, AHangEndsAtItsLimitAndIsSaid)
{
    // A sleeping hang runs no CPU: its limit is not stretched, however busy
    // the machine.
    const Launched l = launch(QStringLiteral("1"), QStringLiteral("sleep 30"));
    EXPECT_EQ(l.exitCode, 1);
    EXPECT_LT(l.ms, 30000);
    EXPECT_TRUE(l.said.contains("ran past its time limit")) << l.said.toStdString();
}

TEST(TestRun, WorkThatWaitsForTheCpusHasItsLimitStretched)
{
    // Three spinning threads a core wait about twice as long as they run
    // (longer on a busy machine): 4 s of it fit in a 2 s limit stretched
    // about three times.
    const Launched l = launch(QStringLiteral("2"), spinning(4));
    EXPECT_EQ(l.exitCode, 0) << l.said.toStdString();
    EXPECT_GE(l.ms, 4000);
}

TEST(CpuStretch, CountsTheWaitsOfTheProcessesATestStarted)
{
    kestrow_test::BusyLoops load(3 * std::max(1, QThread::idealThreadCount()));
    ASSERT_GT(load.running(), 0);
    kestrow_test::CpuStretch tree;
    EXPECT_TRUE(kestrow_test::waitFor(
        [&] {
            tree.sample();
            return tree.stretch() >= 2.0;
        },
        30000))
        << "stretched " << tree.stretch() << " times";
    // The loops are this process's children: the tree holds them.
    EXPECT_GT(tree.tree().size(), size_t(load.running()));
}

} // namespace
