#include "simclock.h"

#include <cerrno>

namespace simclock {

void waituntil(const timespec &t) {
    if (t.tv_sec == 0 && t.tv_nsec == 0) return;
    // A time already past costs no sleep: the kernel would still put the
    // caller to sleep for its timer slack (about 50 us) on every reply.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!before(now, t)) return;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

timespec after(uint64_t micros) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const uint64_t ns = static_cast<uint64_t>(t.tv_nsec) + micros * 1000;
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

bool before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

int64_t millisuntil(const timespec &t) {
    const timespec n = after(0);
    return (static_cast<int64_t>(t.tv_sec) - n.tv_sec) * 1000 + (t.tv_nsec - n.tv_nsec) / 1000000;
}

}  // namespace simclock
