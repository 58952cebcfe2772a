#include "production.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "hexfileread.h"
#include "outputfile.h"
#include "picprocs.h"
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
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            runerror::failio(runerror::iomessage(errno));
        }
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
    uint32_t instance = 0;
    ownedfd log;
    pid_t pid = -1;
    timespec start{};
};

// Starts flashwren -i N on one programmer: the checked records on its
// standard input, standard output and error into its log.
void start(programmerrun &r, const ownedfd &copy, const std::vector<std::string> &passthrough) {
    ownedfd input = reopen(copy);
    std::vector<std::string> args = {"flashwren", "-i", std::to_string(r.instance)};
    args.insert(args.end(), passthrough.begin(), passthrough.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::cout.flush();
    r.start = now();
    r.pid = fork();
    if (r.pid < 0) runerror::fail(std::string("cannot start a run: ") + std::strerror(errno));
    if (r.pid == 0) {
        // Only calls that are safe after fork until exec.
        if (dup2(input.fd, 0) < 0 || dup2(r.log.fd, 1) < 0 || dup2(r.log.fd, 2) < 0) _exit(127);
        execv("/proc/self/exe", argv.data());
        const char text[] = "flashwren: cannot start the run of this programmer\n";
        [[maybe_unused]] ssize_t ignored = ::write(2, text, sizeof text - 1);
        _exit(127);
    }
}

// "programmer 2: PIC18F452 failed in 0.4 s: a transfer failed (flashwren-2.log)"
std::string endingline(const programmerrun &r, const ending &e, double took) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", took);
    std::string line = "programmer " + std::to_string(r.instance) + ": " +
                       (e.device.empty() ? "device unknown" : e.device) + " " + e.result + " in " + time;
    if (!e.succeeded) line += ": " + e.reason + " (" + logname(r.instance) + ")";
    return line;
}

}  // namespace

std::string logname(uint32_t instance) { return "flashwren-" + std::to_string(instance) + ".log"; }

ending readending(int status, const std::string &output, bool verified) {
    ending e;
    std::istringstream lines(output);
    std::string line, previous, reason;
    while (std::getline(lines, line)) {
        const size_t at = line.find(devicemark);
        if (at != std::string::npos && e.device.empty()) e.device = line.substr(at + std::strlen(devicemark));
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
    } else if (transferfailed) {
        e.reason = "a transfer failed";
    } else if (e.device.empty()) {
        e.reason = "no chip was programmed";
    } else {
        e.succeeded = true;
        e.result = verified ? "programmed and verified" : "programmed";
    }
    return e;
}

int runall(const std::string &filename, const std::vector<std::string> &passthrough) {
    const bool verified = std::find(passthrough.begin(), passthrough.end(), "--verify") != passthrough.end();
    std::vector<programmerrun> runs;
    ownedfd copy;
    const timespec begun = now();
    // A failure before any run starts ends flashwren as a plain run's would.
    copy = copyinput(filename);
    checkrecords(copy, filename);
    for (uint32_t instance : picprocs::attachedprogrammers()) {
        programmerrun r;
        r.instance = instance;
        runs.push_back(std::move(r));
    }
    if (runs.empty()) {
        std::cout << "no devices found\n";
        return 1;
    }
    // Every log is there before the first run starts.
    for (auto &r : runs) r.log = ownedfd(outputfile::createoutputfile(logname(r.instance)));

    std::map<pid_t, programmerrun *> running;
    size_t failed = 0;
    for (auto &r : runs) {
        try {
            start(r, copy, passthrough);
            running[r.pid] = &r;
        } catch (const runerror::runfailure &e) {
            // The others run on; this one never started.
            std::cout << endingline(r, ending{false, "", "failed", e.what()}, 0.0) << std::endl;
            ++failed;
        }
    }
    while (!running.empty()) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            // No end to wait for: the runs left cannot count as programmed.
            for (const auto &[ignored, r] : running) {
                std::cout << endingline(*r, ending{false, "", "failed", "its end could not be learned"}, 0.0)
                          << std::endl;
                ++failed;
            }
            break;
        }
        auto it = running.find(pid);
        if (it == running.end()) continue;
        programmerrun &r = *it->second;
        running.erase(it);
        const ending e = readending(status, readback(r.log.fd), verified);
        if (!e.succeeded) ++failed;
        std::cout << endingline(r, e, seconds(r.start, now())) << std::endl;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds(begun, now()));
    std::cout << runs.size() << (runs.size() == 1 ? " programmer: " : " programmers: ") << runs.size() - failed
              << " succeeded, " << failed << " failed, in " << time << "\n";
    return failed == 0 ? 0 : 1;
}

}  // namespace production
