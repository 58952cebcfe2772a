// A signal during a flashwren run: SIGINT, SIGTERM and SIGHUP end the run
// through the usual clean-up (Vpp off, programmer closed) and the report,
// with exit code 1. The run is caught where it matters most: Vpp up, waiting
// for HEX records on a standard input that stays open. The bench then shows
// Vpp off and a chip nothing was written to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "benchrun.h"
#include "runerror.h"

namespace {

namespace fs = std::filesystem;

constexpr int limitseconds = 20;

std::string report(const std::string &message) {
    std::ostringstream s;
    runerror::writereport(s, runerror::runfailure(runerror::kexception, message), "flashwren");
    return s.str();
}

const std::string head =
    "initialising usb\n1 devices\nInstance Index # 0\nfound only one device using it\n1 2 -1\n"
    "reading firmware revision\nfirmware version:00.00.02 last break:00.00.01 required00.00.01\n"
    "bringing up vpp\nsuccess\nreading device id\ndevice found: id=0x0420 revision=0x04\n"
    "target device detected is a PIC18F452\n";

// flashwren started on the bench with standard input a pipe that this test
// holds open, its output read as it comes.
struct runningflashwren {
    pid_t pid = -1;
    int input = -1, output = -1, errors = -1;
    std::string out, err;

    // ignored: a signal the program starts with ignored (as under nohup), 0 for none.
    runningflashwren(const fs::path &dir, const fs::path &bench, int ignored = 0) {
        int in[2], outp[2], errp[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(outp[1], 1);
            dup2(errp[1], 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("MPUSBAPI_SIM", bench.c_str(), 1);
            if (ignored != 0) std::signal(ignored, SIG_IGN);
            const std::string program = (fs::path(PICWREN_BIN_DIR) / "flashwren").string();
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(outp[1]);
        close(errp[1]);
        input = in[1];
        output = outp[0];
        errors = errp[0];
    }
    runningflashwren(const runningflashwren &) = delete;
    runningflashwren &operator=(const runningflashwren &) = delete;
    ~runningflashwren() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {input, output, errors})
            if (fd >= 0) close(fd);
    }

    // Reads output until `until` shows in it (true) or both pipes end or the
    // time is up (false).
    bool readuntil(const std::string &until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitseconds);
        while (until.empty() || out.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (output < 0 && errors < 0)) return false;
            pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
            int *ends[2] = {&output, &errors};
            std::string *sinks[2] = {&out, &err};
            for (int k = 0; k < 2; ++k) {
                if (*ends[k] < 0 || fds[k].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(*ends[k], buffer, sizeof buffer);
                if (n > 0) {
                    sinks[k]->append(buffer, static_cast<size_t>(n));
                } else {
                    close(*ends[k]);
                    *ends[k] = -1;
                }
            }
        }
        return true;
    }

    // The exit code, -1 when it did not end on its own in time (then killed),
    // 128 + the signal when a signal ended it.
    int finish() {
        readuntil("");  // to the end of its output
        int status = 0;
        for (int i = 0; i < limitseconds * 10; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(100000);
        }
        return -1;
    }
};

struct signalcase {
    int signal;
    const char *name;
};
void PrintTo(const signalcase &c, std::ostream *os) { *os << c.name; }

class flashwrensignals : public testing::TestWithParam<signalcase> {};

TEST_P(flashwrensignals, whilewaitingforrecordsonstandardinput) {
    const signalcase &c = GetParam();
    benchrun::scratch folder("signals");
    const fs::path bench = folder.path / "bench";
    benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, folder.path);

    runningflashwren run(folder.path, bench);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.readuntil("target device detected is a PIC18F452\n")) << run.out << run.err;
    // A record or two on the way, and the rest still to come.
    const std::string firstrecords = ":020000040000FA\r\n:0400000001020304F2\r\n";
    ASSERT_EQ(write(run.input, firstrecords.data(), firstrecords.size()), static_cast<ssize_t>(firstrecords.size()));
    usleep(200000);  // it reads them and waits for more
    ASSERT_EQ(kill(run.pid, c.signal), 0);

    const int exitcode = run.finish();
    EXPECT_EQ(exitcode, 1);
    EXPECT_EQ(run.out, head + "success\n" + report(std::string("interrupted by ") + c.name));
    EXPECT_EQ(run.err, "");

    // The bench: nothing erased or written, Vpp lowered last.
    const std::vector<std::string> packets = benchrun::packetsout(benchrun::readtrace(bench));
    const std::vector<std::string> expected = {
        "50 00", "51 00", "53 08 00 3F 0E 00 F8 6E 00 FF 0E 00 F7 6E 00 FE 0E 00 F6 6E 19 19", "51 01"};
    EXPECT_EQ(packets, expected);
    const std::string show = benchrun::tool({"simbench", "show", bench.string()}, folder.path);
    EXPECT_NE(show.find("\nvpp off\n"), std::string::npos) << show;
    EXPECT_NE(show.find("\ndata none\n"), std::string::npos) << show;
}

INSTANTIATE_TEST_SUITE_P(table, flashwrensignals,
                         testing::Values(signalcase{SIGINT, "SIGINT"}, signalcase{SIGTERM, "SIGTERM"},
                                         signalcase{SIGHUP, "SIGHUP"}),
                         [](const testing::TestParamInfo<signalcase> &info) { return std::string(info.param.name); });

// A signal ignored when flashwren started (nohup, a background job of a
// shell without job control) stays ignored: the run goes on and programs the
// chip.
TEST(flashwrensignal, ignoredatthestartstaysignored) {
    benchrun::scratch folder("signals");
    const fs::path bench = folder.path / "bench";
    benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, folder.path);

    runningflashwren run(folder.path, bench, SIGHUP);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.readuntil("target device detected is a PIC18F452\n")) << run.out << run.err;
    ASSERT_EQ(kill(run.pid, SIGHUP), 0);
    usleep(200000);
    const std::string records = ":020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n";
    ASSERT_EQ(write(run.input, records.data(), records.size()), static_cast<ssize_t>(records.size()));

    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out, head + "success\n" + std::string(64, '*') + "\nsuccess\nsuccess\n");
    const std::string show = benchrun::tool({"simbench", "show", bench.string()}, folder.path);
    EXPECT_NE(show.find("\nvpp off\n"), std::string::npos) << show;
    EXPECT_NE(show.find("\ndata 000000-00000F\n"), std::string::npos) << show;
}

}  // namespace
