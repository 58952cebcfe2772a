// A signal during a flashwren run: SIGINT, SIGTERM, SIGHUP and SIGQUIT end
// the run through the usual clean-up (Vpp off, programmer closed) and the
// report, with exit code 1. The run is caught where it matters most: Vpp up,
// waiting for HEX records on a standard input that stays open, or for a
// FIFO's writer. The bench then shows Vpp off and a chip nothing was written
// to. A reader that leaves standard output or standard error ends the run the
// same way. benchdial, however it ends, lowers the Vpp that it raised.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "benchrun.h"
#include "liverun.h"
#include "runerror.h"

namespace {

namespace fs = std::filesystem;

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

    liverun::running run(folder.path, bench, {"flashwren"});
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
                                         signalcase{SIGHUP, "SIGHUP"}, signalcase{SIGQUIT, "SIGQUIT"}),
                         [](const testing::TestParamInfo<signalcase> &info) { return std::string(info.param.name); });

// A signal ignored when flashwren started (nohup, a background job of a
// shell without job control) stays ignored: the run goes on and programs the
// chip.
TEST(flashwrensignal, ignoredatthestartstaysignored) {
    benchrun::scratch folder("signals");
    const fs::path bench = folder.path / "bench";
    benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, folder.path);

    liverun::running run(folder.path, bench, {"flashwren"}, SIGHUP);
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

// A reader that leaves: standard output closed by it during the writes, or
// standard error during --verify. The run ends at the next group or read
// through the clean-up, exit code 1, and no longer dies of SIGPIPE with Vpp up.
struct closedcase {
    const char *name;
    bool verify;      // with --verify, and standard error is the one closed
    const char *say;  // on the stream still open
};
void PrintTo(const closedcase &c, std::ostream *os) { *os << c.name; }

class flashwrenclosedoutput : public testing::TestWithParam<closedcase> {};

TEST_P(flashwrenclosedoutput, endstherunwithvpplowered) {
    const closedcase &c = GetParam();
    benchrun::scratch folder("closedoutput");
    const fs::path bench = folder.path / "bench";
    benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, folder.path);
    benchrun::tool({"gridseed"}, folder.path);
    const std::string records = benchrun::readfile(folder.path / "testpattern.hex");

    std::vector<std::string> argv = {"flashwren"};
    if (c.verify) argv.push_back("--verify");
    liverun::running run(folder.path, bench, argv);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.readuntil("target device detected is a PIC18F452\n")) << run.out << run.err;
    int &closed = c.verify ? run.errors : run.output;
    close(closed);
    closed = -1;
    ASSERT_EQ(write(run.input, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    run.closeinput();

    EXPECT_EQ(run.finish(), 1);
    const std::string &open = c.verify ? run.out : run.err;
    EXPECT_NE(open.find(c.say), std::string::npos) << open;
    const std::vector<std::string> packets = benchrun::packetsout(benchrun::readtrace(bench));
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back(), "51 01");
    const std::string show = benchrun::tool({"simbench", "show", bench.string()}, folder.path);
    EXPECT_NE(show.find("\nvpp off\n"), std::string::npos) << show;
    // Without --verify the writes stopped at the first marks that found no
    // reader: the chip does not hold the whole file.
    if (!c.verify) {
        EXPECT_EQ(show.find("\ndata 000000-007FFF\n"), std::string::npos) << show;
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, flashwrenclosedoutput,
    testing::Values(closedcase{"standardoutput", false,
                               "flashwren: the program reading its standard output ended before the run did"},
                    closedcase{"standarderror", true, "\nstandard error closed by its reader.\n"}),
    [](const testing::TestParamInfo<closedcase> &info) { return std::string(info.param.name); });

// A FIFO named as the HEX file, whose writer never comes: the open does not
// block, and a signal ends the wait for data through the clean-up.
TEST(flashwrensignal, endsthewaitforafifoswriter) {
    benchrun::scratch folder("signals");
    const fs::path bench = folder.path / "bench";
    benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, folder.path);
    ASSERT_EQ(mkfifo((folder.path / "firmware.hex").c_str(), 0600), 0);

    liverun::running run(folder.path, bench, {"flashwren", "firmware.hex"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.readuntil("target device detected is a PIC18F452\n")) << run.out << run.err;
    usleep(200000);  // it opens the FIFO and waits for a writer
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);

    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.out, head + "success\n" + report("interrupted by SIGTERM"));
    const std::vector<std::string> packets = benchrun::packetsout(benchrun::readtrace(bench));
    const std::vector<std::string> expected = {
        "50 00", "51 00", "53 08 00 3F 0E 00 F8 6E 00 FF 0E 00 F7 6E 00 FE 0E 00 F6 6E 19 19", "51 01"};
    EXPECT_EQ(packets, expected);
    const std::string show = benchrun::tool({"simbench", "show", bench.string()}, folder.path);
    EXPECT_NE(show.find("\nvpp off\n"), std::string::npos) << show;
}

// benchdial raises Vpp (menu 1) and then ends every way it can: menu 0, end
// of input, a token that is not a number, a signal while it waits at the
// menu. Each time it lowers Vpp before it closes the programmer.
struct benchdialcase {
    const char *name;
    const char *input;
    bool closeinput;  // else the input stays open and the signal comes
    int signal;
    int exitcode;
    const char *message;  // of the report, empty when there is none
};
void PrintTo(const benchdialcase &c, std::ostream *os) { *os << c.name; }

class benchdialwaysout : public testing::TestWithParam<benchdialcase> {};

TEST_P(benchdialwaysout, lowerthevppitraised) {
    const benchdialcase &c = GetParam();
    benchrun::scratch folder("benchdialends");
    const fs::path bench = folder.path / "bench";
    benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, folder.path);

    liverun::running run(folder.path, bench, {"benchdial"});
    ASSERT_GT(run.pid, 0);
    const std::string input = c.input;
    ASSERT_EQ(write(run.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    if (c.closeinput) run.closeinput();
    // Vpp is up and the menu waits again.
    ASSERT_TRUE(run.readuntil("\nsuccess\n0: exit\n")) << run.out << run.err;
    if (c.signal != 0) {
        usleep(100000);
        ASSERT_EQ(kill(run.pid, c.signal), 0);
    }

    EXPECT_EQ(run.finish(), c.exitcode);
    // The report's message ends the output of a run that ended by an error.
    const std::string message = c.message;
    if (!message.empty()) {
        ASSERT_GE(run.out.size(), message.size() + 3) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - message.size() - 3), "\n" + message + ".\n") << run.out;
    }
    const std::vector<std::string> packets = benchrun::packetsout(benchrun::readtrace(bench));
    EXPECT_EQ(packets, (std::vector<std::string>{"51 00", "51 01"}));
    const std::string show = benchrun::tool({"simbench", "show", bench.string()}, folder.path);
    EXPECT_NE(show.find("\nvpp off\n"), std::string::npos) << show;
}

INSTANTIATE_TEST_SUITE_P(table, benchdialwaysout,
                         testing::Values(benchdialcase{"menuzero", "1\n0\n", true, 0, 0, ""},
                                         benchdialcase{"endofinput", "1\n", true, 0, 0, ""},
                                         benchdialcase{"notanumber", "1\nseven\n", true, 0, 1, "Invalid numeric input"},
                                         benchdialcase{"sigterm", "1\n", false, SIGTERM, 1, "interrupted by SIGTERM"},
                                         benchdialcase{"sighup", "1\n", false, SIGHUP, 1, "interrupted by SIGHUP"}),
                         [](const testing::TestParamInfo<benchdialcase> &info) { return std::string(info.param.name); });

}  // namespace
