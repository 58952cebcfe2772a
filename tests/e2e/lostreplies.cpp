// Replies that come late, short or not at all, at the packets where the
// programs must still do the right thing afterwards, each case one run of the
// real program on a bench with the fault set:
// - benchdial's Vpp-up whose reply is lost: the Vpp-up reached the
//   programmer, so the end of benchdial lowers Vpp;
// Each case gives its standard output and error exactly, its exit code, and
// what the trace and the chip must show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benchrun.h"

namespace {

namespace fs = std::filesystem;

const std::string menu =
    "0: exit\n1: bring up Vpp\n2: take down Vpp\n3: test comms\n4: read location\n5: read block\n"
    "6: dump hex file\n7: bulk erase\n8: write test 1\n9: read location v2\n10: write test 2\n";
const std::string opened = "1 devices\nInstance Index # 0\nfound only one device using it\n1 2 -1\n";
const std::string usbfailed = "USB Operation Failed\\r\\n\n";

// A bench with a PIC18F452 in a scratch folder, and a folder to run in.
struct bench {
    benchrun::scratch folder{"lostreplies"};
    fs::path dir = folder.path / "bench";
    fs::path work = folder.path / "work";

    explicit bench(const std::vector<std::string> &faults) {
        fs::create_directories(work);
        benchrun::tool({"simbench", "init", dir.string(), "PIC18F452"}, work);
        for (const std::string &f : faults) {
            const std::size_t colon = f.find(':');
            benchrun::tool({"simbench", "fault", dir.string(), f.substr(0, colon), f.substr(colon + 1)}, work);
        }
    }

    benchrun::outcome run(const std::vector<std::string> &argv, const std::string &input) const {
        benchrun::runspec spec;
        spec.argv = argv;
        spec.dir = work;
        spec.input = input;
        spec.bench = dir;
        return benchrun::run(spec);
    }

    std::vector<std::string> packets() const { return benchrun::packetsout(benchrun::readtrace(dir)); }

    // simbench show's Vpp line.
    std::string vpp() const {
        for (const std::string &line : benchrun::lines(benchrun::tool({"simbench", "show", dir.string()}, work)))
            if (line.rfind("vpp ", 0) == 0) return line;
        return "(no vpp line)";
    }
};

// --- benchdial: a Vpp-up whose reply is lost, then 0 ------------------------

struct vppupcase {
    const char *name;
    std::string fault;                  // at packet 1, the Vpp-up
    std::string out;                    // what the failed Vpp-up writes
    std::string err;                    // standard error of the whole run
    std::vector<std::string> packets;   // every packet of the run
};

void PrintTo(const vppupcase &c, std::ostream *os) { *os << c.name; }

// At the end the link is out of step: before the Vpp-down it learns the
// version query's reply from two markers answered alike.
const std::vector<std::string> vppdownafterresync = {"51 00", "50 00", "50 00", "51 01"};

const std::string droppedbylibrary =
    "libmpusbapi: programmer instance 0: dropped 1 byte of stale reply before the next command\n";

const vppupcase vppupcases[] = {
    {"late", "1:late", "Error Code 110\n", droppedbylibrary, vppdownafterresync},
    {"late500ms", "1:late:500", "Error Code 110\n",
     "benchdial: the programmer was out of step: dropped 1 earlier reply (1 byte) before the next command\n",
     vppdownafterresync},
    {"short", "1:short", "", "", vppdownafterresync},
    {"readfail", "1:readfail", "Error Code 110\n", "", vppdownafterresync},
    // A packet that never reached the programmer raised nothing: no Vpp-down.
    {"writefail", "1:writefail", "Error Code 5\n", "", {"51 00"}},
};

class vppuplost : public testing::TestWithParam<vppupcase> {};

TEST_P(vppuplost, EndLowersVpp) {
    const vppupcase &c = GetParam();
    const bench b({c.fault});
    const benchrun::outcome o = b.run({"benchdial"}, "1\n0\n");
    EXPECT_EQ(o.exitcode, 0);
    EXPECT_EQ(o.out, opened + menu + c.out + usbfailed + menu);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(b.packets(), c.packets);
    EXPECT_EQ(b.vpp(), "vpp off");
}

INSTANTIATE_TEST_SUITE_P(faults, vppuplost, testing::ValuesIn(vppupcases),
                         [](const testing::TestParamInfo<vppupcase> &info) { return std::string(info.param.name); });

}  // namespace
