#include "interruption.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runerror.h"

namespace interruption {

namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Ignored instead: their default ends the process where it stands.
constexpr int ignored[] = {SIGPIPE, SIGXFSZ};

volatile sig_atomic_t caughtsignal = 0;  // set by note
int wakeup[2] = {-1, -1};                // a byte is written into [1] by note

// Async-signal-safe: notes the first signal, and wakes a wait in readsome
// through the pipe (a byte that stays there, so a signal that comes just
// before the wait begins is not missed).
void note(int signal) {
    const int saved = errno;
    if (caughtsignal == 0) caughtsignal = signal;
    if (wakeup[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeup[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

bool readergone(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

const char *nameof(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
    }
}

void catchsignals() {
    if (wakeup[0] < 0 && ::pipe2(wakeup, O_CLOEXEC | O_NONBLOCK) != 0) wakeup[0] = wakeup[1] = -1;
    struct sigaction action {};
    action.sa_handler = note;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int s : signals) {
        // A signal ignored when the program started (nohup, a background job
        // of a shell without job control) stays ignored, as the caller asked.
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    for (int s : ignored) std::signal(s, SIG_IGN);
}

int caught() { return caughtsignal; }

const char *outputlost() {
    std::cout.flush();  // a line still in the buffer shows whether the reader is there
    if ((std::cout.bad() || std::ferror(stdout)) && readergone(STDOUT_FILENO)) return "standard output";
    if ((std::cerr.bad() || std::ferror(stderr)) && readergone(STDERR_FILENO)) return "standard error";
    return nullptr;
}

void check() {
    if (caughtsignal != 0) runerror::fail(std::string("interrupted by ") + nameof(caughtsignal));
    if (const char *lost = outputlost())
        runerror::fail(std::string(lost) + " closed by its reader",
                       std::string("the program reading its ") + lost +
                           " ended before the run did; the run was stopped early with Vpp lowered: "
                           "let the reader take all of it (not head or grep -q), or send it to a file");
}

int wakeupfd() { return wakeup[0]; }

ssize_t readsome(int fd, void *buffer, std::size_t size) {
    for (;;) {
        check();
        pollfd waits[2] = {{fd, POLLIN, 0}, {wakeup[0], POLLIN, 0}};
        // poll is never restarted after a signal: it returns, and the loop
        // looks at the note.
        if (::poll(waits, wakeup[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (waits[1].revents != 0) continue;  // check() ends the run
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n;
    }
}

inputbuffer::int_type inputbuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const ssize_t n = readsome(fd, chunk, sizeof chunk);
    if (n <= 0) return traits_type::eof();
    setg(chunk, chunk, chunk + n);
    return traits_type::to_int_type(*gptr());
}

void reset() {
    for (int s : signals) std::signal(s, SIG_DFL);
    for (int s : ignored) std::signal(s, SIG_DFL);
    caughtsignal = 0;
    for (int &fd : wakeup) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace interruption
