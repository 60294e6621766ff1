// SIGTERM and SIGINT across the end of a run and a restart in place
// (QuitSignals): a signal that comes once the event loop has ended is seen
// by main, which then ends the program instead of starting it again, and
// one that comes while the process image is replaced (or waits unread in
// the socket pair then) reaches the run that replaces it, which reads it as
// a request to end; none is lost and none kills the process. Each case is a
// process of its own (a child of the test, signalling itself); the replaced
// run is this program again, started with --next-run.
#include "QuitSignals.h"

#include "test_outcome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The replaced run's answers (its exit code).
constexpr int NextRunSawTheRequest = 10;
constexpr int NextRunSawNone = 11;
constexpr int NextRunKeptTheVariable = 12;
// The child's own: what it checked held, or not.
constexpr int Held = 0;
constexpr int NotHeld = 3;

std::string self;

// The run that replaces a run ending: it catches the signals as the program
// does first thing, and says whether a request to end waits for it.
int nextRun()
{
    catchQuitSignals();
    if (std::getenv("KESTROW_EARLIER_RUN_SIGNALS")) {
        return NextRunKeptTheVariable; // it would reach what this run starts
    }
    // Delivered into the pair, which the event loop reads: not left
    // pending (blocked), where nothing would ever read it.
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    if (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1) {
        return NextRunSawNone;
    }
    return quitSignalWaiting() ? NextRunSawTheRequest : NextRunSawNone;
}

// Replaces the child with the next run, as RestartApp::replaceProcess does
// (the pair stays open: keepQuitSignalsForNextRun cleared its close-on-exec).
[[noreturn]] void replaceWithNextRun()
{
    char *argv[] = {self.data(), const_cast<char *>("--next-run"), nullptr};
    ::execv(self.c_str(), argv);
    std::_Exit(NotHeld);
}

// Runs `child` in a process of its own; how that process ended: its exit
// code, or -signal when a signal killed it.
int inChild(const std::function<int()> &child)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::_Exit(child());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(QuitSignals, OneAfterTheEventLoopEndedIsSeenBeforeARestart)
{
    const struct
    {
        const char *when;
        bool beforeKeeping; // read by the handler into the pair, or pending for this thread
    } rows[] = {{"before the signals are kept for the next run", true},
                {"once they are kept (blocked in this thread)", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.when);
        EXPECT_EQ(inChild([&] {
                      catchQuitSignals();
                      if (row.beforeKeeping) {
                          ::kill(::getpid(), SIGTERM);
                      }
                      keepQuitSignalsForNextRun();
                      if (!row.beforeKeeping) {
                          ::kill(::getpid(), SIGINT);
                      }
                      return quitSignalWaiting() ? Held : NotHeld;
                  }),
                  Held);
    }
    // And none is seen when none came.
    EXPECT_EQ(inChild([] {
                  catchQuitSignals();
                  keepQuitSignalsForNextRun();
                  return quitSignalWaiting() ? NotHeld : Held;
              }),
              Held);
}

TEST(QuitSignals, OneAsTheProcessIsReplacedReachesTheNextRun)
{
    const struct
    {
        const char *when;
        int signal;
        bool beforeKeeping;
    } rows[] = {
        {"SIGTERM unread in the socket pair", SIGTERM, true},
        {"SIGINT unread in the socket pair", SIGINT, true},
        {"SIGTERM pending as the process image is replaced", SIGTERM, false},
        {"SIGINT pending as the process image is replaced", SIGINT, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.when);
        EXPECT_EQ(inChild([&]() -> int {
                      catchQuitSignals();
                      if (row.beforeKeeping) {
                          ::kill(::getpid(), row.signal);
                      }
                      keepQuitSignalsForNextRun();
                      if (!row.beforeKeeping) {
                          ::kill(::getpid(), row.signal);
                      }
                      replaceWithNextRun();
                  }),
                  NextRunSawTheRequest)
            << "a negative number: the signal killed the process";
    }
    // Without a signal, the next run finds nothing.
    EXPECT_EQ(inChild([]() -> int {
                  catchQuitSignals();
                  keepQuitSignalsForNextRun();
                  replaceWithNextRun();
              }),
              NextRunSawNone);
}

// The pair is named to the next run only: a first run ignores a variable
// that names no socket of its own (a stale one in the environment).
TEST(QuitSignals, AVariableThatNamesNoSocketIsIgnored)
{
    EXPECT_EQ(inChild([] {
                  ::setenv("KESTROW_EARLIER_RUN_SIGNALS", "0,1", 1);
                  catchQuitSignals();
                  if (std::getenv("KESTROW_EARLIER_RUN_SIGNALS")) {
                      return NotHeld;
                  }
                  // The pair it made works.
                  ::kill(::getpid(), SIGTERM);
                  return quitSignalWaiting() ? Held : NotHeld;
              }),
              Held);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--next-run") == 0) {
        return nextRun();
    }
    char resolved[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    self = n > 0 ? std::string(resolved, std::size_t(n)) : std::string(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    return testoutcome::runAllTests();
}
