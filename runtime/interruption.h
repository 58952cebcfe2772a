// Signals that end a run: SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught and
// only noted, so that the run ends the ordinary way, through its clean-ups
// (Vpp off, programmer closed) and the report, instead of dying where it
// stands. A reader that goes away from standard output or standard error ends
// the run the same way: SIGPIPE is ignored, and the failed write is noticed.
#pragma once
#include <cstddef>
#include <streambuf>
#include <sys/types.h>

namespace interruption {

// From now on the four signals are caught (system calls are restarted); one
// that was ignored when the program started stays ignored. SIGPIPE and
// SIGXFSZ are ignored from now on, so that a write to a pipe without a reader
// or past a file-size limit fails instead of ending the process. Before it,
// they all end the process as usual.
void catchsignals();

// The signal caught since catchsignals, 0 when none.
int caught();

// "SIGINT" for SIGINT, and so on.
const char *nameof(int signal);

// "standard output" (or "standard error") when a write to it failed and it is
// a pipe or socket whose reader has gone; nullptr otherwise. A full disk or a
// closed descriptor does not end the run here: the program's end counts it
// as a failure (outputend::finish).
const char *outputlost();

// Whether fd is a pipe or socket that nobody reads any more.
bool readergone(int fd);

// Ends the run with "interrupted by SIGINT" (the signal's name) when a signal
// was caught, or with "standard output closed by its reader" when that output
// is lost (outputlost).
void check();

// Like read(2) on fd, but a caught signal also ends the wait for data, and
// then the run (check): a run that waits for its input on a terminal or a
// pipe can be stopped.
ssize_t readsome(int fd, void *buffer, std::size_t size);

// A descriptor that becomes readable when a signal is caught, for a wait of
// the caller's own (poll); -1 before catchsignals.
int wakeupfd();

// A stream buffer over a file descriptor that reads with readsome, so that a
// program reading its console through std::istream can be stopped while it
// waits. The stream that uses it needs exceptions(badbit) for the end of the
// run to leave the stream's own calls.
struct inputbuffer : std::streambuf {
    explicit inputbuffer(int fd) : fd(fd) {}

  protected:
    int_type underflow() override;

  private:
    int fd;
    char chunk[4096];
};

// The signals back to their default action, nothing caught (tests).
void reset();

}  // namespace interruption
