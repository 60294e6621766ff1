// The exit code of a test program as ctest reads it (test_outcome.h): this
// program runs itself again on cases that pass, skip or fail as the parent
// asks, and reads how the run ended.
#include "stretched_wait.h"
#include "test_outcome.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

constexpr const char *Mode = "KESTROW_OUTCOME_CHILD";

bool asked(const char *what)
{
    return qEnvironmentVariable(Mode).split(QLatin1Char(',')).contains(QLatin1String(what));
}

TEST(OutcomeChild, Passes)
{
    if (!qEnvironmentVariableIsSet(Mode)) {
        SKIP_RUNS_ELSEWHERE("runs as a child of TestOutcome.ExitCodes");
    }
    SUCCEED();
}

TEST(OutcomeChild, SkipsWhenAsked)
{
    if (!qEnvironmentVariableIsSet(Mode)) {
        SKIP_RUNS_ELSEWHERE("runs as a child of TestOutcome.ExitCodes");
    }
    if (asked("skip")) {
        GTEST_SKIP() << "a capability this machine lacks";
    }
}

TEST(OutcomeChild, FailsWhenAsked)
{
    if (!qEnvironmentVariableIsSet(Mode)) {
        SKIP_RUNS_ELSEWHERE("runs as a child of TestOutcome.ExitCodes");
    }
    if (asked("fail")) {
        ADD_FAILURE() << "asked to fail";
    }
}

TEST(TestOutcome, ExitCodes)
{
    const struct
    {
        const char *mode; // null: not a child, every case runs elsewhere
        int exitCode;
        const char *said;
    } rows[] = {
        {"pass", 0, nullptr},
        {"skip", 77, "1 case(s) skipped, each with its reason above: OutcomeChild.SkipsWhenAsked"},
        {"fail", 1, nullptr},
        {"skip,fail", 1, nullptr}, // a failure wins over a skip
        {nullptr, 0, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode ? row.mode : "no child");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(Mode));
        env.remove(QStringLiteral("GTEST_FILTER"));
        if (row.mode) {
            env.insert(QString::fromLatin1(Mode), QString::fromLatin1(row.mode));
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=OutcomeChild.*")});
        ASSERT_TRUE(kestrow_test::waitForFinished(child, 60000));
        const QByteArray out = child.readAll();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
        EXPECT_EQ(child.exitCode(), row.exitCode) << out.constData();
        if (row.said) {
            EXPECT_TRUE(out.contains(row.said)) << out.constData();
        }
    }
}

} // namespace
