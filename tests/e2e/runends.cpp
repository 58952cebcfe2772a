// How runs end on the bench: the configuration a run leaves on the chip,
// what its checksum line says, how many packets --info needs on a protected
// chip, and a run whose standard output or error cannot be written. One
// table; each row sets up a bench, runs one program and checks what it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "benchrun.h"
#include "hexrecord.h"

namespace {

namespace fs = std::filesystem;
using testhex::record;

std::string hexfile(const std::vector<std::string> &records) {
    std::string text;
    for (const std::string &r : records) text += r + "\n";
    return text + ":00000001FF\n";
}

// The configuration at 0x300000, 14 bytes.
std::string configrecords(const std::vector<uint8_t> &bytes) {
    return record(0, 4, {0x00, 0x30}) + "\n" + record(0, 0, bytes);
}

// Two bytes at 0 and nothing else: no configuration at all.
const std::string noconfig = hexfile({record(0, 0, {0x12, 0x34})});

std::string notice(const std::string &file) {
    return "flashwren: " + file + ": no configuration bytes (0x300000-0x30000D); the chip keeps its erased configuration";
}
std::string fileschecksum(const std::string &sum) {
    return "checksum 0x" + sum + " (of the file's image, not read back from the chip)";
}

// A PIC18F2331 whose configuration is not the erased one: oscillator and
// CONFIG4L changed; with `locked` also code- and write-protected (CP0, CP1,
// CPB, WRTC cleared).
std::string config2331(bool locked) {
    const std::vector<uint8_t> c = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x81, 0x00,
                                    static_cast<uint8_t>(locked ? 0x00 : 0x03), static_cast<uint8_t>(locked ? 0x00 : 0xC0),
                                    0x03, static_cast<uint8_t>(locked ? 0xC0 : 0xE0), 0x03, 0x40};
    return hexfile({record(0, 0, {1, 2, 3, 4}), configrecords(c)});
}

// A PIC18F452 with data in the boot block, in Block 0 and in Block 1, ID
// locations 01..08, and Block 0 code-protected (CONFIG5L 0E).
const std::string block0protected452 = hexfile(
    {record(0, 0, {0x11, 0x22}), record(0x300, 0, {0x33, 0x44}), record(0x2000, 0, {0x55, 0x66}),
     record(0, 4, {0x00, 0x20}), record(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
     configrecords({0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0E, 0xC0, 0x0F, 0xE0, 0x0F, 0x40})});

// Every block of a PIC18F452 code-protected (CP0-3 and CPB cleared).
const std::string allprotected452 = hexfile(
    {record(0, 0, {0x0B, 0x30}), record(0, 4, {0x00, 0x20}), record(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
     configrecords({0xFF, 0x22, 0x0E, 0x0E, 0xFF, 0x81, 0x85, 0xFF, 0x00, 0x80, 0x0F, 0xE0, 0x0F, 0x40})});

const std::string erased4620 = "00 07 1F 1F 00 83 85 00 0F C0 0F E0 0F 40";
const std::string erased452 = "00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40";
const std::string erased2331 = "00 CF 0F 3F 3C 80 85 00 03 C0 03 E0 03 40";

struct endcase {
    const char *name;
    const char *part;          // the bench's part
    std::string load;          // put into the chip first (simbench load); empty: an erased chip
    std::string file;          // in.hex in the working folder; empty: none
    std::vector<std::string> argv;  // "$BENCH" stands for the bench folder
    std::string input;         // standard input
    const char *full;          // "stdout" or "stderr": that stream goes to /dev/full; nullptr: both captured
    int exitcode;
    std::vector<std::string> errlines;  // whole lines standard error must hold, in this order
    bool errexact;             // errlines are the whole of standard error
    std::string outline;       // a line standard output must hold; empty: not checked
    std::string config;        // the chip's configuration after the run; empty: not checked
    int packets;               // packets the run sent; -1: not checked
};

std::vector<endcase> cases() {
    const std::vector<std::string> program = {"flashwren", "in.hex"};
    const std::string closing = "flashwren: cannot write to standard output: No space left on device";
    return {
        // A file without configuration: the chip keeps its erased
        // configuration (a new-style part's defaults, XINST off), and the
        // checksum follows it. A plain run's checksum is the file's.
        {"noconfignewstyle", "PIC18F4620", "", noconfig, program, "", nullptr, 0,
         {notice("in.hex"), fileschecksum("01A2")}, true, "", erased4620, -1},
        {"noconfigoldstyle", "PIC18F452", "", noconfig, program, "", nullptr, 0,
         {notice("in.hex"), fileschecksum("8120")}, true, "", erased452, -1},
        {"noconfigverified", "PIC18F4620", "", noconfig, {"flashwren", "--verify", "in.hex"}, "", nullptr, 0,
         {notice("in.hex"), "checksum 0x01A2"}, false, "", erased4620, -1},
        {"noconfigonstandardinput", "PIC18F4620", "", "", {"flashwren"}, noconfig, nullptr, 0,
         {notice("standard input"), fileschecksum("01A2")}, true, "", erased4620, -1},
        // CONFIG1H alone: the others erased, and nothing to say.
        {"oneconfigbyte", "PIC18F4620", "", hexfile({record(0, 0, {0x12, 0x34}), record(0, 4, {0x00, 0x30}),
                                                     record(1, 0, {0x08})}),
         program, "", nullptr, 0, {fileschecksum("01A3")}, true, "",
         "00 08 1F 1F 00 83 85 00 0F C0 0F E0 0F 40", -1},
        // The PIC18FXX31 erase keeps the configuration: --erase programs it
        // erased, also after a protected one, and the chip is blank.
        {"xx31erase", "PIC18F2331", config2331(false), "", {"flashwren", "--erase", "--verify"}, "", nullptr, 0,
         {"blank: 8192 bytes of program memory, 8 ID locations and 14 configuration bytes"}, false, "", erased2331, -1},
        {"xx31eraseprotected", "PIC18F2331", config2331(true), "", {"flashwren", "--erase", "--verify"}, "", nullptr,
         0, {"blank: 8192 bytes of program memory, 8 ID locations and 14 configuration bytes"}, false, "",
         erased2331, -1},
        // --info reads the configuration first and not the blocks that it
        // code-protects: 6 packets in place of 535 on a fully protected
        // PIC18F452, 412 with Block 0 alone protected; the checksum as before.
        {"infoallprotected", "PIC18F452", allprotected452, "", {"flashwren", "--info"}, "", nullptr, 0, {}, false,
         "checksum: 02A6", "", 6},
        {"infoblock0protected", "PIC18F452", block0protected452, "", {"flashwren", "--info"}, "", nullptr, 0,
         {"reading 25088 of 32768 bytes of program memory (code-protected, read as zeros: block 0 "
          "0x000200-0x001FFF)",
          "checksum 0x9DED"},
         false, "checksum: 9DED", "", 412},
        // Output that cannot be written fails the run, after Vpp is lowered.
        {"infofull", "PIC18F452", "", "", {"flashwren", "--info"}, "", "stdout", 1, {closing}, false, "", "", 6 + 529},
        {"partsfull", "PIC18F452", "", "", {"flashwren", "--parts"}, "", "stdout", 1, {closing}, true, "", "", -1},
        {"listfull", "PIC18F452", "", "", {"flashwren", "--list"}, "", "stdout", 1, {closing}, true, "", "", -1},
        {"programfull", "PIC18F452", "", noconfig, program, "", "stdout", 1,
         {notice("in.hex"), fileschecksum("8120"), closing}, true, "", erased452, -1},
        {"programerrorfull", "PIC18F452", "", noconfig, program, "", "stderr", 1, {}, false, "", erased452, -1},
        {"benchdialfull", "PIC18F452", "", "", {"benchdial"}, "1\n0\n", "stdout", 1,
         {"benchdial: cannot write to standard output: No space left on device"}, true, "", "", 2},
        {"simbenchfull", "PIC18F452", "", "", {"simbench", "show", "$BENCH"}, "", "stdout", 1,
         {"simbench: cannot write to standard output: No space left on device"}, true, "", "", -1},
    };
}

class runends : public testing::TestWithParam<endcase> {};

TEST_P(runends, asthetablesays) {
    const endcase &c = GetParam();
    if (c.full && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    benchrun::scratch folder("runends");
    const fs::path bench = folder.path / "bench", work = folder.path / "work";
    fs::create_directories(work);
    benchrun::tool({"simbench", "init", bench.string(), c.part}, folder.path);
    if (!c.load.empty()) {
        benchrun::writefile(folder.path / "load.hex", c.load);
        benchrun::tool({"simbench", "load", bench.string(), (folder.path / "load.hex").string()}, folder.path);
    }
    if (!c.file.empty()) benchrun::writefile(work / "in.hex", c.file);

    benchrun::runspec r;
    for (std::string a : c.argv) r.argv.push_back(a == "$BENCH" ? bench.string() : a);
    r.dir = work;
    r.input = c.input;
    r.bench = bench;
    if (c.full) (std::string(c.full) == "stdout" ? r.stdoutto : r.stderrto) = "/dev/full";
    const benchrun::outcome o = benchrun::run(r);
    SCOPED_TRACE("stdout:\n" + o.out + "\nstderr:\n" + o.err);

    EXPECT_FALSE(o.timedout);
    EXPECT_EQ(o.exitcode, c.exitcode);
    const std::vector<std::string> err = benchrun::lines(o.err);
    if (c.errexact) {
        EXPECT_EQ(err, c.errlines);
    } else {
        auto at = err.begin();
        for (const std::string &line : c.errlines) {
            at = std::find(at, err.end(), line);
            EXPECT_NE(at, err.end()) << "standard error lacks: " << line;
        }
    }
    if (!c.outline.empty()) {
        const std::vector<std::string> out = benchrun::lines(o.out);
        EXPECT_NE(std::find(out.begin(), out.end(), c.outline), out.end()) << c.outline;
    }
    if (!c.config.empty()) {
        const std::string config = benchrun::readchip(bench).config;
        std::string shown;
        for (unsigned char b : config) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%s%02X", shown.empty() ? "" : " ", b);
            shown += hex;
        }
        EXPECT_EQ(shown, c.config);
    }
    const std::vector<std::string> packets = benchrun::packetsout(benchrun::readtrace(bench));
    if (c.packets >= 0) {
        EXPECT_EQ(static_cast<int>(packets.size()), c.packets);
    }
    // Vpp is never left on, however the run ended.
    const auto lastvpp = std::find_if(packets.rbegin(), packets.rend(),
                                      [](const std::string &p) { return p.rfind("51 ", 0) == 0; });
    if (lastvpp != packets.rend()) {
        EXPECT_EQ(*lastvpp, "51 01");
    }
}

INSTANTIATE_TEST_SUITE_P(table, runends, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<endcase> &info) { return std::string(info.param.name); });

}  // namespace
