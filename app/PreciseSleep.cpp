/*
 * Sleeps until an absolute monotonic deadline and reports whether the thread woke before twice the
 * requested time had passed.
 */
#include "PreciseSleep.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr long NanosPerMilli = 1000000L;
constexpr long NanosPerSecond = 1000000000L;

timespec addMillis(timespec t, long ms)
{
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * NanosPerMilli;
    // 2 s 700000000 ns plus 1500 ms gives 3 s 1200000000 ns, carried to 4 s 200000000 ns. One
    // carry is enough, as both parts are below a second.
    if (t.tv_nsec >= NanosPerSecond) {
        t.tv_sec += 1;
        t.tv_nsec -= NanosPerSecond;
    }
    return t;
}

bool notAfter(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

} // namespace

bool preciseSleep(int ms)
{
    if (ms < 1) {
        return false;
    }
    timespec start{};
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) {
        return false;
    }
    // An absolute deadline: a signal that interrupts the wait does not
    // stretch it, the loop simply waits for the rest.
    const timespec deadline = addMillis(start, ms);
    int rc;
    do {
        rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    } while (rc == EINTR);
    if (rc != 0) {
        return false;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    // 2L makes the product a long, so doubling a large ms is not done in int.
    return notAfter(end, addMillis(start, 2L * ms));
}
