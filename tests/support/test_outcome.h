#pragma once
// A test program's exit code as ctest reads it: 1 when a case failed, 77
// (SKIP_RETURN_CODE of every test that cmake/KestrowTest.cmake registers)
// when none failed and one or more skipped, 0 otherwise. GoogleTest itself
// ends a program whose cases skipped with 0, which ctest shows as Passed.
//
// ctest has one result per test program; a program where some cases pass
// and one skips shows as Skipped, and its output names the skipped cases
// and their reasons. A failure always wins: a program with a failed case
// shows as Failed, whatever else skipped (a SKIP_REGULAR_EXPRESSION on
// GoogleTest's "[  SKIPPED ]" would show it as Skipped).
//
// Cases that only run in another process are no skip of this one: the
// child side of a test that starts the program again, the second run of a
// restart, a case another ctest entry runs. They leave with
// SKIP_RUNS_ELSEWHERE(why) instead of GTEST_SKIP(), and count for nothing.
//
//     int main(int argc, char **argv) { ...; ::testing::InitGoogleTest(&argc, argv);
//                                       return testoutcome::runAllTests(); }
//     TEST(Child, Serve) { if (!childrun::isChild("X")) SKIP_RUNS_ELSEWHERE("runs as the child of
//     Parent.Test"); ... }
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testoutcome {

constexpr int SkippedExitCode = 77;
constexpr const char *RunsElsewhereProperty = "kestrow_runs_elsewhere";

inline bool runsElsewhere(const ::testing::TestResult &result)
{
    for (int i = 0; i < result.test_property_count(); ++i) {
        if (std::string(result.GetTestProperty(i).key()) == RunsElsewhereProperty) {
            return true;
        }
    }
    return false;
}

// The cases of the run that skipped, other than those that run elsewhere.
inline std::vector<std::string> skippedCases(const ::testing::UnitTest &unit)
{
    std::vector<std::string> out;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite *suite = unit.GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const ::testing::TestInfo *info = suite->GetTestInfo(t);
            if (info->should_run() && info->result()->Skipped() && !runsElsewhere(*info->result())) {
                out.push_back(std::string(suite->name()) + "." + info->name());
            }
        }
    }
    return out;
}

// The exit code for a run whose RUN_ALL_TESTS() gave `result`.
inline int exitCode(int result, const ::testing::UnitTest &unit)
{
    if (result != 0 || unit.Failed()) {
        return result != 0 ? result : 1;
    }
    const std::vector<std::string> skipped = skippedCases(unit);
    if (skipped.empty()) {
        return 0;
    }
    std::fprintf(stdout, "%zu case(s) skipped, each with its reason above:", skipped.size());
    for (const std::string &name : skipped) {
        std::fprintf(stdout, " %s", name.c_str());
    }
    std::fprintf(stdout, " - the program ends with %d, which ctest shows as Skipped\n", SkippedExitCode);
    std::fflush(stdout);
    return SkippedExitCode;
}

inline int runAllTests()
{
    const int result = RUN_ALL_TESTS();
    return exitCode(result, *::testing::UnitTest::GetInstance());
}

} // namespace testoutcome

#define SKIP_RUNS_ELSEWHERE(why)                                                                             \
    do {                                                                                                     \
        ::testing::Test::RecordProperty(::testoutcome::RunsElsewhereProperty, "1");                          \
        GTEST_SKIP() << why;                                                                                 \
    } while (false)
