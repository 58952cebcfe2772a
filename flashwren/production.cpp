#include "production.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "hexfileread.h"
#include "interruption.h"
#include "nameescape.h"
#include "outputfile.h"
#include "picprocs.h"
#include "programrun.h"
#include "runerror.h"

namespace production {

namespace {

// A HEX file of a 2 MB part is under 6 MB; more than this is no program.
constexpr size_t hexlimit = size_t{64} << 20;
// Of a run's output only this much is read back for its ending line.
constexpr size_t outputlimit = size_t{4} << 20;

constexpr const char *devicemark = "target device detected is a ";

double seconds(const timespec &from, const timespec &to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// A file descriptor, closed when the value goes.
struct ownedfd {
    int fd = -1;
    ownedfd() = default;
    explicit ownedfd(int f) : fd(f) {}
    ownedfd(ownedfd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    ownedfd &operator=(ownedfd &&o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~ownedfd() {
        if (fd >= 0) ::close(fd);
    }
};

// The input copied whole into an anonymous file in memory, so that every run
// reads the very bytes that were checked.
ownedfd copyinput(const std::string &filename) {
    const hexfileread::hexinput in = hexfileread::openhexfile(filename);
    ownedfd copy(memfd_create("flashwren-hex", MFD_CLOEXEC));
    if (copy.fd < 0) runerror::failio(runerror::iomessage(errno));
    char buffer[1 << 16];
    size_t total = 0;
    for (;;) {
        const ssize_t got = interruption::readsome(in.fd, buffer, sizeof buffer);
        if (got < 0) runerror::failio(runerror::iomessage(errno));
        if (got == 0) break;
        const size_t n = static_cast<size_t>(got);
        total += n;
        if (total > hexlimit) runerror::fail("the HEX file is larger than 64 MiB");
        for (size_t at = 0; at < n;) {
            const ssize_t w = ::write(copy.fd, buffer + at, n - at);
            if (w < 0) runerror::failio(runerror::iomessage(errno));
            at += static_cast<size_t>(w);
        }
    }
    return copy;
}

// The copy opened again from its start, for one reader of its own.
ownedfd reopen(const ownedfd &copy) {
    const std::string path = "/proc/self/fd/" + std::to_string(copy.fd);
    ownedfd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) runerror::failio(runerror::iomessage(errno));
    return fd;
}

// Reads the records as a run would, into no image: a damaged file ends
// everything here, before any programmer is touched.
void checkrecords(const ownedfd &copy, const std::string &filename) {
    const ownedfd fd = reopen(copy);
    hexfileread::loadhexfd(fd.fd, filename);
}

std::string readback(int fd) {
    std::string text;
    char buffer[1 << 16];
    off_t at = 0;
    while (text.size() < outputlimit) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

struct programmerrun {
    uint32_t instance = 0;  // as numbered when --all began: the summary's and the log's number
    std::string location;   // where it is plugged in: its identity for the run
    ownedfd log;
    std::string refused;  // why the run was not started, empty when it was
    pid_t pid = -1;
    ownedfd pidfd;  // readable once the run has ended; -1 where the system has none
    timespec start{};
};

// Starts flashwren --port LOCATION on one programmer: the checked records on
// its standard input (named with --input-name as the file they came from),
// its standard input, standard output and error into its log. The location,
// not the instance, names it: instances shift when a programmer comes or
// goes, and a run must never program another board than the one counted.
void start(programmerrun &r, const ownedfd &copy, const std::string &filename,
           const std::vector<std::string> &passthrough) {
    ownedfd input = reopen(copy);
    std::vector<std::string> args = {"flashwren", "--port", r.location};
    args.insert(args.end(), passthrough.begin(), passthrough.end());
    // After "--": a name that begins with "-" is taken as it is.
    if (!filename.empty()) args.insert(args.end(), {"--input-name", "--", filename});
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string marker = std::string(runlogvariable) + "=1";
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(marker.data());
    envp.push_back(nullptr);
    std::cout.flush();
    r.start = now();
    r.pid = fork();
    if (r.pid < 0) runerror::fail(std::string("cannot start a run: ") + std::strerror(errno));
    if (r.pid == 0) {
        // Only calls that are safe after fork until exec.
        if (dup2(input.fd, 0) < 0 || dup2(r.log.fd, 1) < 0 || dup2(r.log.fd, 2) < 0) _exit(127);
        execve("/proc/self/exe", argv.data(), envp.data());
        const char text[] = "flashwren: cannot start the run of this programmer\n";
        [[maybe_unused]] ssize_t ignored = ::write(2, text, sizeof text - 1);
        _exit(127);
    }
    r.pidfd = ownedfd(static_cast<int>(::syscall(SYS_pidfd_open, r.pid, 0)));
}

// "programmer 2 (1-1.4): PIC18F452 failed in 0.4 s: a transfer failed (flashwren-2.log)"
std::string endingline(const programmerrun &r, const ending &e, double took) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", took);
    const std::string at = r.location.empty() ? "" : " (" + nameescape::escaped(r.location) + ")";
    std::string line = "programmer " + std::to_string(r.instance) + at + ": " +
                       (e.device.empty() ? "device unknown" : e.device) + " " + e.result + " in " + time;
    if (!e.succeeded) line += ": " + e.reason;
    if (!e.succeeded && r.refused.empty()) line += " (" + logname(r.instance) + ")";
    return line;
}

// Writes a line of the summary; false when standard output has lost its
// reader, which ends the runs as a signal does.
bool tell(const std::string &line) {
    std::cout << line << std::endl;
    return interruption::outputlost() == nullptr;
}

// The programmers' lines in the order they were numbered: each is shown as
// soon as it and every line before it are known, so that the summary of a
// station reads the same whichever run ends first. going turns false when
// standard output loses its reader.
struct summarylines {
    std::vector<std::optional<std::string>> lines;
    size_t shown = 0;
    bool going = true;

    explicit summarylines(size_t count) : lines(count) {}
    void settle(size_t position, std::string line) {
        lines[position] = std::move(line);
        while (shown < lines.size() && lines[shown]) going = tell(*lines[shown++]) && going;
    }
};

// Whether the log of a run that has ended may lack its end: the file-size
// limit was reached, or its folder has no room left.
bool logcut(int fd) {
    struct stat st {};
    rlimit limit{};
    if (::fstat(fd, &st) == 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
        return true;
    struct statvfs vfs {};
    return ::fstatvfs(fd, &vfs) == 0 && vfs.f_bavail == 0;
}

// The ending of a run that has ended: its line, and what the parent does for
// a run killed before its own clean-up (Vpp lowered here). True when it
// succeeded.
bool finish(const programmerrun &r, size_t position, int status, bool verified, summarylines &summary) {
    ending e = readending(status, readback(r.log.fd), verified);
    if (WIFSIGNALED(status)) {
        // Killed where it stood (kill -9, out of memory): Vpp may be on.
        std::ostringstream linkoutput;  // the link's "Error Code" lines stay off the summary
        std::streambuf *was = std::cout.rdbuf(linkoutput.rdbuf());
        const bool lowered = picprocs::lowervppat(r.location);
        std::cout.rdbuf(was);
        e.reason += lowered ? "; Vpp lowered" : "; Vpp may still be on: unplug the programmer";
    }
    summary.settle(position, endingline(r, e, seconds(r.start, now())));
    if (logcut(r.log.fd))
        std::cerr << runerror::modulename() << ": " << logname(r.instance)
                  << " could not be written whole (its folder is full, or a file-size limit was reached); "
                     "the result comes from the run's exit status\n";
    return e.succeeded;
}

// Passes the signal that came to flashwren (SIGTERM for a standard output
// that lost its reader) on to every run still going; each ends through its
// own clean-up.
void stopall(const std::map<pid_t, programmerrun *> &running) {
    const int signal = interruption::caught() != 0 ? interruption::caught() : SIGTERM;
    for (const auto &[pid, r] : running) ::kill(pid, signal);
}

// Waits for every run that was started, in the order they end; the number
// that failed.
size_t waitall(std::vector<programmerrun> &runs, bool verified, summarylines &summary) {
    bool &going = summary.going;
    std::map<pid_t, programmerrun *> running;
    for (auto &r : runs)
        if (r.pid > 0) running[r.pid] = &r;
    size_t failed = 0;
    bool stopped = false;
    while (!running.empty()) {
        if (!stopped && (!going || interruption::caught() != 0)) {
            stopall(running);
            stopped = true;
        }
        std::vector<pollfd> waits;
        bool everypidfd = true;
        for (const auto &[pid, r] : running) {
            if (r->pidfd.fd >= 0) waits.push_back({r->pidfd.fd, POLLIN, 0});
            else everypidfd = false;
        }
        // Once the runs are stopped the signal's byte stays in the wake-up
        // pipe: it is no longer waited on.
        const int wakeup = stopped ? -1 : interruption::wakeupfd();
        if (wakeup >= 0) waits.push_back({wakeup, POLLIN, 0});
        ::poll(waits.data(), waits.size(), everypidfd ? -1 : 100);
        if (!stopped && (!going || interruption::caught() != 0)) continue;
        if (wakeup >= 0 && (waits.back().revents & POLLIN) != 0) {
            // A byte from a run between its fork and its start: no signal of ours.
            char drained[16];
            while (::read(wakeup, drained, sizeof drained) > 0) {
            }
        }
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            const pid_t pid = ::waitpid(it->first, &status, WNOHANG);
            if (pid == 0 || (pid < 0 && errno == EINTR)) {
                ++it;
                continue;
            }
            if (pid < 0) {
                // No end to learn: this run cannot count as programmed.
                summary.settle(static_cast<size_t>(it->second - runs.data()),
                               endingline(*it->second, ending{false, "", "failed", "its end could not be learned"}, 0.0));
                ++failed;
            } else if (!finish(*it->second, static_cast<size_t>(it->second - runs.data()), status, verified, summary)) {
                ++failed;
            }
            it = running.erase(it);
        }
    }
    return failed;
}

// From the hint of a run whose Vpp-down failed ("flashwren: the run failed:
// CAUSE; lowering Vpp failed, so Vpp may still be on: ..."): "CAUSE; Vpp may
// still be on: unplug the programmer"; empty for any other line.
std::string vppcauseof(const std::string &line) {
    const std::string_view maybeon = programrun::vppmaybeon, runfailed = programrun::runfailed;
    const size_t hint = line.find(": ");
    if (hint == std::string::npos || line.size() < hint + 2 + maybeon.size() ||
        line.compare(line.size() - maybeon.size(), maybeon.size(), maybeon) != 0)
        return "";
    std::string_view cause = std::string_view(line).substr(hint + 2, line.size() - hint - 2 - maybeon.size());
    if (cause.substr(0, runfailed.size()) == runfailed && cause.size() >= runfailed.size() + 2)
        cause = cause.substr(runfailed.size(), cause.size() - runfailed.size() - 2);  // without its "; "
    else
        cause = "lowering Vpp failed";
    return std::string(cause) + "; Vpp may still be on: unplug the programmer";
}

}  // namespace

std::string logname(uint32_t instance) { return "flashwren-" + std::to_string(instance) + ".log"; }

ending readending(int status, const std::string &output, bool verified) {
    ending e;
    std::istringstream lines(output);
    std::string line, previous, reason, vppcause;
    while (std::getline(lines, line)) {
        const size_t at = line.find(devicemark);
        if (at != std::string::npos && e.device.empty()) e.device = line.substr(at + std::strlen(devicemark));
        const std::string cause = vppcauseof(line);
        if (!cause.empty()) vppcause = cause;
        // The report of an error that ended the run: its second line is the message.
        if (previous.rfind("Exception ", 0) == 0 && previous.find(" in module ") != std::string::npos) reason = line;
        previous = line;
    }
    const bool transferfailed = output.find(picprocs::usbfailed) != std::string::npos;
    e.result = "failed";
    if (WIFSIGNALED(status)) {
        e.reason = "ended by signal " + std::to_string(WTERMSIG(status));
    } else if (!WIFEXITED(status)) {
        e.reason = "ended abnormally";
    } else if (WEXITSTATUS(status) != 0) {
        // The report's message up to its details (the log holds them all),
        // without the report's closing full stop.
        e.reason = reason.empty() ? "exit code " + std::to_string(WEXITSTATUS(status)) : reason.substr(0, reason.find("; "));
        if (!reason.empty() && e.reason.size() > 1 && e.reason.back() == '.') e.reason.pop_back();
        // The report of a failed Vpp-down is the bare failure line: the
        // hint after it gives the run's cause.
        if (!vppcause.empty() && e.reason == picprocs::usbfailed) e.reason = vppcause;
    } else if (transferfailed) {
        e.reason = "a transfer failed";
    } else {
        // Exit code 0 is the run's own word for a programmed chip, also when
        // its log could not be written whole.
        e.succeeded = true;
        e.result = verified ? "programmed and verified" : "programmed";
    }
    return e;
}

namespace {

// The file read and checked, its warnings shown once; the programmers found,
// a run for each that answered or is held by another program; the logs
// created. A run whose log is refused is not started. Ends the whole of
// --all (before anything is touched) by raising.
std::vector<programmerrun> prepare(const std::string &filename, ownedfd &copy, uint32_t &notanswering) {
    copy = copyinput(filename);
    checkrecords(copy, filename);
    programrun::warnoutside(filename.empty() ? "standard input" : nameescape::escaped(filename));
    const picprocs::programmerscan scan = picprocs::scanprogrammers();
    std::vector<programmerrun> runs;
    for (uint32_t instance : scan.answered) runs.push_back(programmerrun{instance, {}, {}, "", -1, {}, {}});
    for (uint32_t instance : scan.busy)
        runs.push_back(programmerrun{instance, {}, {}, "in use by another program", -1, {}, {}});
    std::sort(runs.begin(), runs.end(), [](const programmerrun &a, const programmerrun &b) { return a.instance < b.instance; });
    const size_t seen = runs.size();
    notanswering = scan.counted > seen ? scan.counted - static_cast<uint32_t>(seen) : 0;
    // Every log is there before the first run starts.
    for (auto &r : runs) {
        r.location = picprocs::programmerlocation(r.instance);
        // Gone since the scan, or a location that the library cannot name.
        if (r.refused.empty() && r.location.empty()) r.refused = "its location could not be learned";
        if (!r.refused.empty()) continue;
        try {
            r.log = ownedfd(outputfile::createoutputfile(logname(r.instance)));
        } catch (const runerror::runfailure &e) {
            r.refused = e.what();
            runerror::writehint(e.hint);
        }
    }
    return runs;
}

}  // namespace

int runall(const std::string &filename, const std::vector<std::string> &passthrough) {
    const bool verified = std::find(passthrough.begin(), passthrough.end(), "--verify") != passthrough.end();
    std::vector<programmerrun> runs;
    ownedfd copy;
    uint32_t notanswering = 0;
    const timespec begun = now();
    // A failure before any run starts ends flashwren as a plain run's would.
    runs = prepare(filename, copy, notanswering);
    if (runs.empty()) {
        std::cout << "no devices found\n";
        runerror::writehint(picprocs::nodeviceshint());
        return 1;
    }

    // From here a signal to flashwren is passed on to the runs, and the
    // summary still comes.
    interruption::catchsignals();
    size_t failed = 0;
    summarylines summary(runs.size());
    for (size_t position = 0; position < runs.size(); ++position) {
        programmerrun &r = runs[position];
        if (r.refused.empty() && interruption::caught() != 0)
            r.refused = std::string("interrupted by ") + interruption::nameof(interruption::caught());
        if (r.refused.empty()) {
            try {
                start(r, copy, filename, passthrough);
                continue;
            } catch (const runerror::runfailure &e) {
                r.refused = e.what();  // the others run on; this one never started
            }
        }
        summary.settle(position, endingline(r, ending{false, "", "failed", r.refused}, 0.0));
        ++failed;
    }
    failed += waitall(runs, verified, summary);
    bool going = summary.going;
    if (notanswering > 0) {
        going = tell(std::to_string(notanswering) + (notanswering == 1 ? " more programmer" : " more programmers") +
                     " counted but not answering: not programmed") && going;
        failed += notanswering;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds(begun, now()));
    const size_t total = runs.size() + notanswering;
    std::cout << total << (total == 1 ? " programmer: " : " programmers: ") << total - failed
              << " succeeded, " << failed << " failed, in " << time << "\n";
    return failed == 0 && going && interruption::caught() == 0 ? 0 : 1;
}

}  // namespace production
