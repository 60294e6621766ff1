// kestrow_test_run <seconds> <program> [arguments...]
//
// Runs a test program and ends it once it has run past its time limit, the
// limit stretched by how much longer the test's processes waited for a CPU
// than they ran (cpu_stretch.h): on a busy machine a test gets the time the
// machine let it run, and a hang still ends at the limit. What the program
// writes goes where this writes; its exit status is this one's.
//
// ctest's own time limit stays, at CpuStretch::Most times this one, as a
// last guard.
#include "cpu_stretch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_forward = 0;

void remember(int signal)
{
    g_forward = signal;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <seconds> <program> [arguments...]\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    const double limit = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || limit <= 0) {
        std::fprintf(stderr, "%s: not a time limit in seconds: %s\n", argv[0], argv[1]);
        return 2;
    }

    struct sigaction action = {};
    action.sa_handler = remember;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], std::strerror(errno));
        _exit(127);
    }

    kestrow_test::CpuStretch stretch(child);
    int status = 0;
    // Short looks first, for the many tests that end within a moment.
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (g_forward != 0) {
            kill(child, g_forward);
            g_forward = 0;
        }
        stretch.sample();
        const double allowed = limit * stretch.stretch();
        const double elapsed = secondsSince(start);
        if (elapsed > allowed) {
            std::fprintf(stderr,
                         "\n%s: %s ran past its time limit: %.0f s, its %.0f s stretched %.2f times by the "
                         "machine's load; ended with SIGKILL\n",
                         argv[0], argv[2], elapsed, limit, stretch.stretch());
            std::fflush(stderr);
            for (const pid_t pid : stretch.tree()) {
                kill(pid, SIGKILL);
            }
            waitpid(child, &status, 0);
            return 1;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s: %s ended by signal %d\n", argv[0], argv[2], WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return 1;
}
