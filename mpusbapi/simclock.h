// The bench backend's clock: the monotonic clock, for the modelled hardware
// time and for late replies.
#pragma once
#include <time.h>

#include <cstdint>

namespace simclock {

// Sleeps (never spins: many programmers may be waiting at once) until the
// monotonic clock reaches `t`; at once for a zero time.
void waituntil(const timespec &t);
// The monotonic clock `micros` from now.
timespec after(uint64_t micros);
// Whether `a` comes before `b`.
bool before(const timespec &a, const timespec &b);
// Milliseconds from now until `t` (negative once past).
int64_t millisuntil(const timespec &t);

}  // namespace simclock
