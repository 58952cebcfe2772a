// flashwren --all: what each programmer's run came to, read from its exit
// status and its output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <ostream>
#include <string>

#include "production.h"

namespace {

// A wait status as waitpid gives it.
int exited(int code) { return code << 8; }
int signalled(int signal) { return signal; }

const std::string identified =
    "initialising usb\n3 devices\nInstance Index # 1\n1 2 -1\nreading firmware revision\n"
    "firmware version:00.00.02 last break:00.00.01 required00.00.01\nbringing up vpp\nsuccess\n"
    "reading device id\ndevice found: id=0x1100 revision=0x04\ntarget device detected is a PIC18F2520\n";
const std::string clean = identified + "success\n****\nsuccess\nsuccess\n";
const std::string writefailed = identified + "success\n**Error Code 5\nUSB Operation Failed\\r\\n\n**\nsuccess\nsuccess\n";
const std::string reported = identified + "success\nsuccess\nException Exception in module flashwren at 004A1230.\n"
                                          "verify failed: 30 of 32782 bytes differ; 0x000000 expected 0B read 02, ...\n";
const std::string programmingfailed =
    writefailed + "Exception Exception in module flashwren at 0044FA70.\nprogramming failed: 1 of 1024 write groups.\n";
const std::string notattached = "initialising usb\n3 devices\nException Exception in module flashwren at 00400010.\n"
                                "no programmer answers at instance index 4.\n";

// A run whose Vpp-down failed: the report is the bare failure line, and the
// hint after it gives the run's own cause, when it had one.
const std::string vppstayedon =
    writefailed + "Exception Exception in module flashwren at 0045BFC0.\nUSB Operation Failed\\r\\n.\n"
                  "flashwren: the run failed: programmer not answering; lowering Vpp failed, so Vpp may still be on: "
                  "unplug the programmer before touching the target\n";
const std::string vppdownfailed =
    clean + "Error Code 5\nException Exception in module flashwren at 0045BFC0.\nUSB Operation Failed\\r\\n.\n"
            "flashwren: lowering Vpp failed, so Vpp may still be on: unplug the programmer before touching the target\n";

struct endingcase {
    const char *name;
    int status;
    const std::string *output;
    bool verified;
    bool succeeded;
    const char *device, *result, *reason;
};

void PrintTo(const endingcase &c, std::ostream *os) { *os << c.name; }

class runending : public testing::TestWithParam<endingcase> {};

TEST_P(runending, fromstatusandoutput) {
    const endingcase &c = GetParam();
    const production::ending e = production::readending(c.status, *c.output, c.verified);
    EXPECT_EQ(e.succeeded, c.succeeded);
    EXPECT_EQ(e.device, c.device);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.reason, c.reason);
}

const std::string empty;

INSTANTIATE_TEST_SUITE_P(
    table, runending,
    testing::Values(
        endingcase{"clean", exited(0), &clean, false, true, "PIC18F2520", "programmed", ""},
        endingcase{"cleanverified", exited(0), &clean, true, true, "PIC18F2520", "programmed and verified", ""},
        // A failed write that did not end the run with 1 (an older flashwren):
        // still not programmed.
        endingcase{"writefailed", exited(0), &writefailed, false, false, "PIC18F2520", "failed", "a transfer failed"},
        endingcase{"reported", exited(1), &reported, true, false, "PIC18F2520", "failed",
                   "verify failed: 30 of 32782 bytes differ"},
        endingcase{"notattached", exited(1), &notattached, false, false, "", "failed",
                   "no programmer answers at instance index 4"},
        endingcase{"programmingfailed", exited(1), &programmingfailed, false, false, "PIC18F2520", "failed",
                   "programming failed: 1 of 1024 write groups"},
        endingcase{"vppstayedon", exited(1), &vppstayedon, false, false, "PIC18F2520", "failed",
                   "programmer not answering; Vpp may still be on: unplug the programmer"},
        endingcase{"vppdownfailed", exited(1), &vppdownfailed, false, false, "PIC18F2520", "failed",
                   "lowering Vpp failed; Vpp may still be on: unplug the programmer"},
        endingcase{"noreport", exited(127), &empty, false, false, "", "failed", "exit code 127"},
        endingcase{"killed", signalled(SIGKILL), &identified, false, false, "PIC18F2520", "failed",
                   "ended by signal 9"},
        // Exit 0 with a log that holds nothing (its folder was full): the
        // exit status is the run's own word, the chip was programmed.
        endingcase{"logcut", exited(0), &empty, false, true, "", "programmed", ""}),
    [](const testing::TestParamInfo<endingcase> &info) { return info.param.name; });

TEST(logname, inthecurrentfolder) { EXPECT_EQ(production::logname(12), "flashwren-12.log"); }

}  // namespace
