// Replies that come late, short or not at all, at the packets where the
// programs must still do the right thing afterwards, each case one run of the
// real program on a bench with the fault set:
// - benchdial's Vpp-up whose reply is lost: the Vpp-up reached the
//   programmer, so the end of benchdial lowers Vpp;
// - flashwren --erase whose erase reply is lost: the chip may be erased, and
//   says so; with --verify the blank check tells;
// - a 32 KB flashwren --verify run with one reply late (25 ms, 500 ms, 2 s)
//   or short: a read is asked again once, a group write or the configuration
//   write whose exchange failed is read back and counts as written when the
//   chip holds it; a write that never reached the chip still fails.
// Each case gives its standard output and error exactly, its exit code, and
// what the trace and the chip must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "benchrun.h"
#include "hexrecord.h"
#include "runerror.h"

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

    // `programmed`: the chip holds the test pattern, so that an erase shows.
    explicit bench(const std::vector<std::string> &faults, bool programmed = false) {
        fs::create_directories(work);
        benchrun::tool({"simbench", "init", dir.string(), "PIC18F452"}, work);
        if (programmed) {
            benchrun::tool({"gridseed"}, work);
            benchrun::tool({"simbench", "load", dir.string(), (work / "testpattern.hex").string()}, work);
        }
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

    // A line of simbench show: the one that begins with `key` and a blank.
    std::string shown(const std::string &key) const {
        for (const std::string &line : benchrun::lines(benchrun::tool({"simbench", "show", dir.string()}, work)))
            if (line.rfind(key + " ", 0) == 0) return line;
        return "(no " + key + " line)";
    }
    std::string vpp() const { return shown("vpp"); }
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

// --- flashwren --erase: the erase's reply lost ------------------------------

std::string report(const std::string &message) {
    std::ostringstream s;
    runerror::writereport(s, runerror::runfailure(runerror::kexception, message), "flashwren");
    return s.str();
}

constexpr const char *replylost =
    "erase failed: the bulk erase's reply was lost; the chip may be erased (flashwren --blank-check tells)";
constexpr const char *nottaken = "erase failed: the programmer did not take the bulk erase";
const std::string blankline = "blank: 32768 bytes of program memory, 8 ID locations and 14 configuration bytes\n";
const std::string tellsline = "flashwren: the bulk erase's reply was lost; the blank check tells whether it took\n";
const std::string marks = "reading 32768 bytes of program memory\n" + std::string(64, '*') + "\n";

struct erasecase {
    const char *name;
    std::string fault;  // at packet 4, the erase
    bool verify;
    std::string report;  // the report's message, empty for a run that ends well
    std::string err;
};

void PrintTo(const erasecase &c, std::ostream *os) { *os << c.name; }

const erasecase erasecases[] = {
    {"late", "4:late", false, replylost, droppedbylibrary},
    {"short", "4:short", false, replylost, ""},
    {"readfail", "4:readfail", false, replylost, ""},
    {"lateverified", "4:late", true, "", "reading 32768 bytes of program memory\n" + droppedbylibrary + std::string(64, '*') + "\n" + tellsline + blankline},
    {"shortverified", "4:short", true, "", marks + tellsline + blankline},
    // The erase never reached the programmer: it did not take it.
    {"writefail", "4:writefail", false, nottaken, ""},
    {"writefailverified", "4:writefail", true, nottaken, ""},
};

class eraselost : public testing::TestWithParam<erasecase> {};

TEST_P(eraselost, SaysWhatIsKnown) {
    const erasecase &c = GetParam();
    const bench b({c.fault}, true);
    std::vector<std::string> argv = {"flashwren", "--erase"};
    if (c.verify) argv.push_back("--verify");
    const benchrun::outcome o = b.run(argv, "");
    EXPECT_EQ(o.exitcode, c.report.empty() ? 0 : 1);
    const std::string ending = c.report.empty() ? "success\n" : report(c.report);
    EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), ending.size())), ending) << o.out;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(b.vpp(), "vpp off");
    // The erase took whenever its packet reached the chip.
    EXPECT_EQ(b.shown("data"), c.fault == "4:writefail" ? "data 000000-007FFF" : "data none");
}

INSTANTIATE_TEST_SUITE_P(faults, eraselost, testing::ValuesIn(erasecases),
                         [](const testing::TestParamInfo<erasecase> &info) { return std::string(info.param.name); });

// --- flashwren --verify: a reply lost during the run -------------------------

// The packets of this run: 1-4 version, Vpp, device id, erase; 5-1028 the
// write groups; 1029-1557 the verify's reads; 1558 the configuration write.
const std::string groupwritten =
    "flashwren: write group at 0x0002F8: its exchange failed, but the chip reads back what was written; counted as "
    "written\n";
const std::string configwritten =
    "flashwren: the configuration at 0x300000: its exchange failed, but the chip reads back what was written; "
    "counted as written\n";
const std::string idswritten =
    "flashwren: the ID locations at 0x200000: its exchange failed, but the chip reads back what was written; "
    "counted as written\n";
const std::string verifiedline = "verified: 32768 bytes of program memory and 14 configuration bytes match\n";
const std::string idsverifiedline =
    "verified: 32768 bytes of program memory, 8 ID location bytes and 14 configuration bytes match\n";

struct runcase {
    const char *name;
    std::vector<std::string> faults;
    std::string said;  // a line standard error must hold; empty: none that counts a write as written
    std::string report;  // the start of the report's message; empty: exit 0, verified
    bool ids = false;    // the file gives the ID locations: written at 1029, the verify's reads from 1030
};

void PrintTo(const runcase &c, std::ostream *os) { *os << c.name; }

const runcase runcases[] = {
    {"grouplate25ms", {"100:late:25"}, groupwritten, ""},
    {"grouplate500ms", {"100:late:500"}, groupwritten, ""},
    {"grouplate2s", {"100:late:2000"}, groupwritten, ""},
    {"groupshort", {"100:short"}, groupwritten, ""},
    {"readlate500ms", {"1100:late:500"}, "", ""},
    {"readlate2s", {"1100:late:2000"}, "", ""},
    {"readfail", {"1100:readfail"}, "", ""},
    {"configlate500ms", {"1558:late:500"}, configwritten, ""},
    {"configshort", {"1558:short"}, configwritten, ""},
    // Its read-back fails twice (1559 and 1561 are the link's queries): the
    // verify's read that follows shows it written.
    {"configreadbackfails", {"1558:short", "1560:readfail", "1562:readfail"}, configwritten, ""},
    // Never reached the chip: not written, and the verify finds it.
    {"groupwritefail", {"100:writefail"}, "", "verify failed: 30 of 32768 bytes differ"},
    {"configwritefail", {"1558:writefail"}, "", "verify failed: 1 of 14 bytes differ"},
    {"idslate500ms", {"1029:late:500"}, idswritten, "", true},
};

class lostduringrun : public testing::TestWithParam<runcase> {};

TEST_P(lostduringrun, RecoversWhatTheChipHolds) {
    const runcase &c = GetParam();
    const bench b(c.faults);
    // The test pattern with a configuration that differs from the erased one.
    benchrun::tool({"gridseed"}, b.work);
    std::string file = benchrun::readfile(b.work / "testpattern.hex");
    file.resize(file.rfind(":00000001FF"));
    if (c.ids)
        file += testhex::record(0, 4, {0x00, 0x20}) + "\r\n" +
                testhex::record(0, 0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}) + "\r\n";
    file += testhex::record(0, 4, {0x00, 0x30}) + "\r\n" +
            testhex::record(0, 0, {0x00, 0x22, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}) +
            "\r\n:00000001FF\r\n";
    benchrun::writefile(b.work / "configured.hex", file);
    const benchrun::outcome o = b.run({"flashwren", "--verify", "configured.hex"}, "");
    EXPECT_EQ(o.exitcode, c.report.empty() ? 0 : 1) << o.out << o.err;
    const std::string &verified = c.ids ? idsverifiedline : verifiedline;
    if (c.report.empty()) {
        EXPECT_NE(o.err.find(verified), std::string::npos) << o.err;
    } else {
        const std::string message = "\n" + c.report;
        EXPECT_NE(o.out.find(message), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find(verified), std::string::npos) << o.err;
    }
    if (c.said.empty()) {
        EXPECT_EQ(o.err.find("counted as written"), std::string::npos) << o.err;
    } else {
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    }
    EXPECT_EQ(b.vpp(), "vpp off");
}

INSTANTIATE_TEST_SUITE_P(faults, lostduringrun, testing::ValuesIn(runcases),
                         [](const testing::TestParamInfo<runcase> &info) { return std::string(info.param.name); });

}  // namespace
