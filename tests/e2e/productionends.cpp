// flashwren --all on a bench of three programmers, where a run does not end
// its own way: a programmer that another program holds, a run killed where it
// stands, flashwren itself signalled, a log that another user planted, a log
// folder that is full. Each time the summary names every programmer, the
// exit code is honest, and the bench shows Vpp off on every programmer. And
// flashwren --list with held programmers: every one is listed.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "benchrun.h"
#include "liverun.h"

namespace {

namespace fs = std::filesystem;

// A bench of three PIC18F452 programmers and the test pattern, in a scratch folder.
struct threeprogrammers {
    benchrun::scratch folder{"productionends"};
    fs::path bench = folder.path / "bench";
    explicit threeprogrammers(bool hardwaretiming = false) {
        benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, folder.path);
        std::vector<std::string> set = {"simbench", "set", bench.string(), "programmer1.part=PIC18F452",
                                        "programmer2.part=PIC18F452"};
        // Runs that take a real programmer's time (about 3 s), long enough to
        // be caught in the middle.
        if (hardwaretiming) set.push_back("timing=hardware");
        benchrun::tool(set, folder.path);
        benchrun::tool({"gridseed"}, folder.path);
        show();  // every chip file made, before a test holds one or limits their size
    }
    std::string show() const { return benchrun::tool({"simbench", "show", bench.string()}, folder.path); }
    // The packets that went to one programmer, in order.
    std::vector<std::string> packetsof(uint32_t instance) const {
        std::vector<std::string> out;
        for (const auto &line : benchrun::lines(benchrun::readfile(bench / "trace.txt"))) {
            const std::string prefix = std::to_string(instance) + " ";
            const size_t kind = line.find(" out ");
            if (line.rfind(prefix, 0) == 0 && kind != std::string::npos) out.push_back(line.substr(kind + 5));
        }
        return out;
    }
    // Waits until every programmer named has had its Vpp raised.
    bool waitforvppup(const std::vector<uint32_t> &instances) const {
        for (int i = 0; i < 300; ++i) {
            bool all = true;
            for (uint32_t n : instances) {
                const std::vector<std::string> p = packetsof(n);
                all = all && std::find(p.begin(), p.end(), "51 00") != p.end();
            }
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The run that flashwren --all started for the programmer at bench:N, found
// by its --port argument.
pid_t childfor(pid_t parent, uint32_t instance) {
    const std::string children =
        benchrun::readfile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::istringstream in(children);
    const std::string wanted = std::string("--port") + '\0' + "bench:" + std::to_string(instance) + '\0';
    for (pid_t pid; in >> pid;)
        if (benchrun::readfile("/proc/" + std::to_string(pid) + "/cmdline").find(wanted) != std::string::npos)
            return pid;
    return -1;
}

TEST(productionends, abusyprogrammerfailsbyname) {
    threeprogrammers b;
    // Another program holds programmer 1 (the bench's lock on its chip file).
    const int held = open((b.bench / "chip1.mem").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    benchrun::runspec r;
    r.argv = {"flashwren", "--all", "testpattern.hex"};
    r.dir = b.folder.path;
    r.bench = b.bench;
    const benchrun::outcome o = benchrun::run(r);
    close(held);

    EXPECT_EQ(o.exitcode, 1);
    EXPECT_NE(o.out.find("programmer 1 (bench:1): device unknown failed in 0.0 s: in use by another program\n"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("3 programmers: 2 succeeded, 1 failed, in "), std::string::npos) << o.out;
    EXPECT_TRUE(b.packetsof(1).empty());
    const std::string show = b.show();
    EXPECT_EQ(count(show, "\ndata 000000-007FFF\n"), 2u) << show;
    EXPECT_EQ(count(show, "\nvpp off\n"), 3u) << show;
}

// flashwren --list with programmers that another program holds: each is
// listed, its firmware unknown, with the reason on standard error; with all
// of them held there is still something to list.
struct heldcase {
    const char *name;
    std::vector<uint32_t> held;
    std::string out;
};

void PrintTo(const heldcase &c, std::ostream *os) { *os << c.name; }

class listheld : public testing::TestWithParam<heldcase> {};

TEST_P(listheld, ListsEveryProgrammer) {
    const heldcase &c = GetParam();
    threeprogrammers b;
    std::vector<int> holders;
    for (uint32_t n : c.held) {
        holders.push_back(open((b.bench / ("chip" + std::to_string(n) + ".mem")).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(holders.back(), 0);
        ASSERT_EQ(flock(holders.back(), LOCK_EX), 0);
    }
    benchrun::runspec r;
    r.argv = {"flashwren", "--list"};
    r.dir = b.folder.path;
    r.bench = b.bench;
    const benchrun::outcome o = benchrun::run(r);
    for (int h : holders) close(h);
    EXPECT_EQ(o.exitcode, 0);
    EXPECT_EQ(o.out, c.out);
    for (uint32_t n : c.held) {
        const std::string reason =
            "flashwren: programmer " + std::to_string(n) + " at bench:" + std::to_string(n) + ": in use by another program; firmware unknown\n";
        EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
    }
    EXPECT_EQ(count(o.err, "flashwren: "), c.held.size()) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    table, listheld,
    testing::Values(heldcase{"one", {1}, "0 bench:0 firmware 00.00.02\n1 bench:1 firmware unknown\n2 bench:2 firmware 00.00.02\n"},
                    heldcase{"every", {0, 1, 2}, "0 bench:0 firmware unknown\n1 bench:1 firmware unknown\n2 bench:2 firmware unknown\n"}),
    [](const testing::TestParamInfo<heldcase> &info) { return std::string(info.param.name); });

TEST(productionends, akilledrunhasitsvpplowered) {
    threeprogrammers b(true);
    liverun::running run(b.folder.path, b.bench, {"flashwren", "--all", "testpattern.hex"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(b.waitforvppup({1}));
    const pid_t child = childfor(run.pid, 1);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGKILL), 0);

    EXPECT_EQ(run.finish(), 1);
    // Killed just after its Vpp came up, the run may not have named its part yet.
    EXPECT_NE(run.out.find("programmer 1 (bench:1): "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(": ended by signal 9; Vpp lowered (flashwren-1.log)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3 programmers: 2 succeeded, 1 failed, in "), std::string::npos) << run.out;
    // Killed first, yet summed up in its place: the lines follow the numbers.
    EXPECT_LT(run.out.find("programmer 0 ("), run.out.find("programmer 1 (")) << run.out;
    EXPECT_LT(run.out.find("programmer 1 ("), run.out.find("programmer 2 (")) << run.out;
    EXPECT_EQ(b.packetsof(1).back(), "51 01");
    const std::string show = b.show();
    EXPECT_EQ(count(show, "\nvpp off\n"), 3u) << show;
    EXPECT_EQ(count(show, "\ndata 000000-007FFF\n"), 2u) << show;
}

struct parentcase {
    const char *name;
    int signal;
    bool togroup;  // to flashwren and its runs at once, as Ctrl-C is
};
void PrintTo(const parentcase &c, std::ostream *os) { *os << c.name; }

class productionsignalled : public testing::TestWithParam<parentcase> {};

TEST_P(productionsignalled, stopseveryrunandstillsums) {
    const parentcase &c = GetParam();
    threeprogrammers b(true);
    liverun::running run(b.folder.path, b.bench, {"flashwren", "--all", "testpattern.hex"}, 0, true);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(b.waitforvppup({0, 1, 2}));
    ASSERT_EQ(kill(c.togroup ? -run.pid : run.pid, c.signal), 0);

    EXPECT_EQ(run.finish(), 1);
    const std::string interrupted = std::string(": interrupted by ") + c.name + " (flashwren-";
    EXPECT_EQ(count(run.out, interrupted), 3u) << run.out;
    EXPECT_NE(run.out.find("3 programmers: 0 succeeded, 3 failed, in "), std::string::npos) << run.out;
    for (uint32_t n : {0u, 1u, 2u}) EXPECT_EQ(b.packetsof(n).back(), "51 01") << n;
    const std::string show = b.show();
    EXPECT_EQ(count(show, "\nvpp off\n"), 3u) << show;
    EXPECT_EQ(count(show, "\ndata 000000-007FFF\n"), 0u) << show;
}

INSTANTIATE_TEST_SUITE_P(table, productionsignalled,
                         testing::Values(parentcase{"SIGTERM", SIGTERM, false}, parentcase{"SIGHUP", SIGHUP, false},
                                         parentcase{"SIGINT", SIGINT, true}),
                         [](const testing::TestParamInfo<parentcase> &info) { return std::string(info.param.name); });

// In a sticky folder that everybody may write, another user has put
// flashwren-1.log there first: it is not written into, and programmer 1 is
// not started.
TEST(productionends, alogofanotheruserisrefused) {
    threeprogrammers b;
    const fs::path shared = b.folder.path / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    fs::copy_file(b.folder.path / "testpattern.hex", shared / "testpattern.hex");
    benchrun::writefile(shared / "flashwren-1.log", "planted\n");
    ASSERT_EQ(chmod((shared / "flashwren-1.log").c_str(), 0666), 0);
    if (geteuid() != 0 || chown((shared / "flashwren-1.log").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs root to plant a file of another user";
    benchrun::runspec r;
    r.argv = {"flashwren", "--all", "testpattern.hex"};
    r.dir = shared;
    r.bench = b.bench;
    const benchrun::outcome o = benchrun::run(r);

    EXPECT_EQ(o.exitcode, 1);
    EXPECT_NE(o.out.find("programmer 1 (bench:1): device unknown failed in 0.0 s: Cannot create file flashwren-1.log\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.err.find("flashwren-1.log belongs to another user"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("3 programmers: 2 succeeded, 1 failed, in "), std::string::npos) << o.out;
    EXPECT_EQ(benchrun::readfile(shared / "flashwren-1.log"), "planted\n");
    EXPECT_TRUE(b.packetsof(1).empty());
    EXPECT_EQ(count(b.show(), "\ndata 000000-007FFF\n"), 2u);
}

// Logs that stop growing (a file-size limit, as a full disk does): the chips
// are programmed, and the summary says so from the runs' exit status; each
// cut log is named once.
TEST(productionends, afulllogfolderkeepstheresults) {
    threeprogrammers b;
    // A file under the limit: --all copies it into memory first.
    benchrun::writefile(b.folder.path / "small.hex",
                        ":020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n");
    benchrun::runspec r;
    r.argv = {"flashwren", "--all", "small.hex"};
    r.dir = b.folder.path;
    r.bench = b.bench;
    r.filesizelimit = 200;
    const benchrun::outcome o = benchrun::run(r);

    EXPECT_EQ(o.exitcode, 0) << o.out << o.err;
    EXPECT_EQ(count(o.out, " programmed in "), 3u) << o.out;
    EXPECT_NE(o.out.find("3 programmers: 3 succeeded, 0 failed, in "), std::string::npos) << o.out;
    for (const char *log : {"flashwren-0.log", "flashwren-1.log", "flashwren-2.log"})
        EXPECT_EQ(count(o.err, std::string(log) + " could not be written whole"), 1u) << o.err;
    const std::string show = b.show();
    EXPECT_EQ(count(show, "\ndata 000000-00000F\n"), 3u) << show;
    EXPECT_EQ(count(show, "\nvpp off\n"), 3u) << show;
}

}  // namespace
