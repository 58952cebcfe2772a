// Signals that end a run: SIGINT, SIGTERM and SIGHUP are caught and only
// noted, so that the run ends the ordinary way, through its clean-ups (Vpp
// off, programmer closed) and the report, instead of dying where it stands.
#pragma once
#include <cstddef>
#include <sys/types.h>

namespace interruption {

// From now on the three signals are caught (system calls are restarted);
// one that was ignored when the program started stays ignored. Before it,
// they end the process as usual.
void catchsignals();

// The signal caught since catchsignals, 0 when none.
int caught();

// Ends the run with "interrupted by SIGINT" (the signal's name) when a signal
// was caught.
void check();

// Like read(2) on fd, but a caught signal also ends the wait for data, and
// then the run (check): a run that waits for its input on a terminal or a
// pipe can be stopped.
ssize_t readsome(int fd, void *buffer, std::size_t size);

// The three signals back to their default action, nothing caught (tests).
void reset();

}  // namespace interruption
