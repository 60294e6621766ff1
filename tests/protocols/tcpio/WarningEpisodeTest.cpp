// A warning repeated at will is logged once per episode, its repeats counted:
// scripted occurrences and polls on a clock of the test's, and the lines
// that reach the log. Also from many threads at once.
#include "WarningEpisode.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using tcpio::WarningEpisode;

// The test plays the entries in the order listed and sets the clock to `at` before acting, so the
// times of a script must not go backwards.
struct Step
{
    qint64 at;        // ms on the test's clock
    const char *text; // an occurrence with this text; null: poll()
};

// `lines` is the whole expected log, compared for equality: a line too many fails a case just as a
// missing one does.
struct EpisodeCase
{
    const char *name;
    std::vector<Step> steps;
    QStringList lines; // logged, in order
};

class WarningEpisodes : public ::testing::TestWithParam<EpisodeCase>
{
};

// The inner block ends the episode before the comparison, so that a line told on destruction is in
// the log by then. The clock and the log stand outside the block because the episode's callbacks
// refer to them until it is gone.
TEST_P(WarningEpisodes, FirstAtOnceTheRestCounted)
{
    qint64 now = 0;
    QStringList logged;
    {
        // The quiet time comes first, then the report period. Quiet runs from the last occurrence:
        // with "c" at 20 a poll at 1019 tells nothing and one at 1020 ends the episode. The span
        // told is first to last occurrence, here 20 ms, hence "0.0 s".
        WarningEpisode episode(
            QStringLiteral("malformed"), [&logged](const QString &line) { logged << line; },
            WarningEpisode::Timing{1000, 5000}, [&now] { return now; });
        for (const Step &step : GetParam().steps) {
            now = step.at;
            if (step.text) {
                episode.occurred(QString::fromLatin1(step.text));
            } else {
                episode.poll();
            }
        }
    }
    EXPECT_EQ(logged, GetParam().lines) << logged.join('\n').toStdString();
}

const EpisodeCase kEpisodes[] = {
    {"OneOccurrenceIsOneLine", {{0, "a"}, {2000, nullptr}}, {"a"}},
    {"RepeatsCountedAndToldWhenQuiet",
     {{0, "a"}, {10, "b"}, {20, "c"}, {500, nullptr}, {1019, nullptr}, {1020, nullptr}, {3000, nullptr}},
     {"a", "malformed: 2 more, 3 in all over 0.0 s"}},
    {"AnEpisodeGoingOnIsToldEveryReportPeriod",
     {{0, "a"},
      {900, "b"},
      {1800, "c"},
      {2700, "d"},
      {3600, "e"},
      {4500, "f"},
      {5000, nullptr},
      {5400, "g"},
      {6300, nullptr},
      {7300, nullptr}},
     {"a", "malformed: 5 more in the last 5.0 s, going on", "malformed: 1 more, 7 in all over 5.4 s"}},
    {"TheReportAlsoComesWithAnOccurrence",
     {{0, "a"}, {900, "b"}, {1800, "c"}, {2700, "d"}, {3600, "e"}, {4500, "f"}, {5400, "g"}},
     {"a", "malformed: 6 more in the last 5.4 s, going on"}},
    {"AfterTheQuietANewEpisodeStartsWithItsOwnText",
     {{0, "a"}, {100, "b"}, {1100, nullptr}, {1200, "c"}, {1300, nullptr}},
     {"a", "malformed: 1 more, 2 in all over 0.1 s", "c"}},
    {"TheEndIsToldByTheNextOccurrenceWithoutAPoll",
     {{0, "a"}, {100, "b"}, {5000, "c"}},
     {"a", "malformed: 1 more, 2 in all over 0.1 s", "c"}},
    {"WhatIsUntoldAtTheEndIsToldOnDestruction",
     {{0, "a"}, {100, "b"}, {200, "c"}},
     {"a", "malformed: 2 more, 3 in all over 0.2 s"}},
};
INSTANTIATE_TEST_SUITE_P(Scripts, WarningEpisodes, ::testing::ValuesIn(kEpisodes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WarningEpisode, ManyThreadsAtOnceMakeOneLineAndOneCount)
{
    // Atomic because the episode may read the clock from several threads at once.
    std::atomic<qint64> now{0};
    QStringList logged;
    std::mutex lock;
    WarningEpisode episode(
        QStringLiteral("refused"),
        [&](const QString &line) {
            std::lock_guard<std::mutex> guard(lock);
            logged << line;
        },
        WarningEpisode::Timing{1000, 60000}, [&now] { return now.load(); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&episode, t] {
            for (int i = 0; i < 1000; ++i) {
                episode.occurred(QStringLiteral("client %1").arg(t));
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(episode.count(), 8000);
    // The clock stood at 0 while the threads ran, so neither limit could pass there. The jump to
    // 2000 exceeds the quiet time of 1000, and the poll tells 8000 - 1 = 7999 repeats.
    now = 2000;
    episode.poll();
    ASSERT_EQ(logged.size(), 2) << logged.join('\n').toStdString();
    // Which thread comes first is open, so only the start of its text is checked.
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("client ")));
    EXPECT_EQ(logged[1], QStringLiteral("refused: 7999 more, 8000 in all over 0.0 s"));
    EXPECT_EQ(episode.count(), 0);
}

} // namespace
