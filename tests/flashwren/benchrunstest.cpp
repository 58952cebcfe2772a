// flashwren against benches of real parts, driven by data: every entry of the
// shipped device table, and every HEX file that gputils made for the tests.
// After each run the chip itself is read back through simbench.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devicetable.h"
#include "hexrecord.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;

const fs::path bindir = PICWREN_BIN;

using testfiles::readfile;

struct outcome {
    int exitcode = -1;
    std::string out;
};

// Runs a program with the bench in the environment, in `dir`, with no input;
// standard output and standard error together.
outcome runtool(const std::vector<std::string> &argv, const fs::path &dir, const fs::path &bench) {
    int fds[2];
    outcome result;
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (freopen("/dev/null", "r", stdin) == nullptr || chdir(dir.c_str()) != 0) _exit(126);
        setenv("MPUSBAPI_SIM", bench.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string sreccat() {
    for (const char *dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        fs::path p = fs::path(dir) / "srec_cat";
        if (fs::exists(p)) return p.string();
    }
    return "";
}

// A scratch folder with a bench in it, removed afterwards.
struct scratch {
    fs::path dir;
    fs::path bench;
    scratch() {
        std::string pattern = (fs::temp_directory_path() / "flashwrenbench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        bench = dir / "bench";
    }
    ~scratch() {
        if (!::testing::Test::HasFailure()) fs::remove_all(dir);
    }
};

// Intel HEX records (types 00 and 04) into an image of `size` bytes of 0xFF.
std::vector<uint8_t> imageof(const std::string &hex, size_t size) {
    std::vector<uint8_t> image(size, 0xFF);
    std::istringstream in(hex);
    std::string line;
    uint32_t upper = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ':') continue;
        std::vector<uint8_t> b;
        for (size_t i = 1; i + 1 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        if (b.size() < 5) continue;
        if (b[3] == 4) upper = (b[4] << 8 | b[5]) << 16;
        if (b[3] != 0) continue;
        uint32_t address = upper + (b[1] << 8 | b[2]);
        for (size_t k = 0; k < b[0]; ++k)
            if (address + k < size) image[address + k] = b[4 + k];
    }
    return image;
}

// A record line with its line end.
std::string hexrecord(uint16_t address, uint8_t type, const std::vector<uint8_t> &data) {
    return testhex::record(address, type, data) + "\r\n";
}

// The "config" line of simbench show: the 14 configuration bytes.
std::string configline(const outcome &show) {
    std::istringstream in(show.out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("config ", 0) == 0) return line;
    return "";
}

std::string configtext(const std::vector<uint8_t> &bytes) {
    std::string text = "config";
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, " %02X", b);
        text += digits;
    }
    return text;
}

// The configuration bytes a bench chip of the table's part holds after they
// were written: the bench gives each part its implemented bits (configmask),
// the others read 0.
std::vector<uint8_t> implemented(const std::vector<uint8_t> &bytes, const std::string &section) {
    picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    std::optional<std::array<uint8_t, 14>> mask =
        picspecs::parseconfigmask(picspecs::readstring(table, section, "configmask", ""));
    EXPECT_TRUE(mask) << section << " has no configmask";
    std::vector<uint8_t> held = bytes;
    for (size_t i = 0; mask && i < held.size() && i < mask->size(); ++i) held[i] &= (*mask)[i];
    return held;
}

// Where the first difference lies, for a failure message.
std::string firstdifference(const std::vector<uint8_t> &want, const std::vector<uint8_t> &got) {
    if (want.size() != got.size()) return "sizes " + std::to_string(want.size()) + " and " + std::to_string(got.size());
    auto m = std::mismatch(want.begin(), want.end(), got.begin());
    if (m.first == want.end()) return "none";
    char text[64];
    std::snprintf(text, sizeof text, "at 0x%06zX: want %02X, chip %02X", static_cast<size_t>(m.first - want.begin()),
                  *m.first, *m.second);
    return text;
}

// ---- every entry of the shipped table on a bench of its part

struct shippedentry {
    std::string section, name;
    int32_t panelsize, panelcount, bytes;
};

std::vector<shippedentry> shippedentries() {
    picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    std::vector<shippedentry> entries;
    for (const picspecs::iniline &line : table.lines) {
        if (!entries.empty() && entries.back().section == line.section) continue;
        if (picspecs::findvalue(table, line.section, "cannotprogram")) continue;  // no entry to program
        entries.push_back({line.section, picspecs::readstring(table, line.section, "name", ""),
                           picspecs::readinteger(table, line.section, "panelsize", 0),
                           picspecs::readinteger(table, line.section, "panelcount", 0),
                           picspecs::readinteger(table, line.section, "bytestowriteperpanel", 0)});
    }
    return entries;
}

class shippedpart : public testing::TestWithParam<shippedentry> {};

#ifdef PICWREN_ROUNDTRIP_SAMPLED
bool over64k(const shippedentry &e) { return int64_t{e.panelsize} * e.panelcount > 0x10000; }

// Whether no row before this one in the table has its panel size, panel
// count and write buffer: the sanitizer build keeps every shape. The parts
// over 64 KB of one panel count and write buffer are one shape: they differ
// in their size alone.
bool firstofitsshape(const shippedentry &e) {
    for (const shippedentry &other : shippedentries()) {
        if (other.section == e.section) return true;
        const bool size = other.panelsize == e.panelsize || (over64k(other) && over64k(e));
        if (size && other.panelcount == e.panelcount && other.bytes == e.bytes) return false;
    }
    return true;
}

// Under the sanitizers: every shape once, and a spread of ids among the parts
// of up to 64 KB (a larger part differs from its shape's first only in its
// masks), each test its own `residue` of the id.
bool sampled(const shippedentry &e, int residue) {
    return (!over64k(e) && std::stoi(e.section, nullptr, 16) % 0x80 == residue) || firstofitsshape(e);
}
#endif

TEST_P(shippedpart, isidentifiedandprogrammed) {
    const shippedentry &e = GetParam();
#ifdef PICWREN_ROUNDTRIP_SAMPLED
    if (!sampled(e, 0x40)) GTEST_SKIP() << "sampled under the sanitizers";
#endif
    const size_t size = static_cast<size_t>(e.panelsize) * e.panelcount;
    scratch at;
    outcome init = runtool({(bindir / "simbench").string(), "init", at.bench.string(), e.section}, at.dir, at.bench);
    ASSERT_EQ(init.exitcode, 0) << init.out;

    // A few bytes at the start, the first group of every panel, the middle,
    // and the last group of the last panel; and the configuration bytes.
    std::string hex = hexrecord(0, 4, {0x00, 0x00});
    std::vector<uint8_t> expected(size, 0xFF);
    auto put = [&](uint32_t address, std::vector<uint8_t> data) {
        hex += hexrecord(0, 4, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)});
        hex += hexrecord(static_cast<uint16_t>(address), 0, data);
        std::copy(data.begin(), data.end(), expected.begin() + address);
    };
    put(0, {0x12, 0x34, 0x56, 0x78});
    for (int32_t p = 1; p < e.panelcount; ++p) put(p * e.panelsize + 2, {static_cast<uint8_t>(p), 0xA5});
    put(static_cast<uint32_t>(size / 2), {0x00, 0x11, 0x22});
    put(static_cast<uint32_t>(size - 8), {0xC3, 0x3C, 0x5A, 0xA5, 0x0F, 0xF0, 0x01, 0x80});
    const std::vector<uint8_t> config{0xFF, 0x22, 0x0E, 0x0E, 0xFF, 0x81, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40, 0xFF, 0xFF};
    hex += hexrecord(0, 4, {0x00, 0x30}) + hexrecord(0, 0, config) + hexrecord(0, 1, {});
    std::ofstream(at.dir / "small.hex", std::ios::binary) << hex;

    outcome run = runtool({(bindir / "flashwren").string(), "small.hex"}, at.dir, at.bench);
    SCOPED_TRACE(run.out);
    ASSERT_EQ(run.exitcode, 0);
    EXPECT_NE(run.out.find("\ndevice found: id=0x" + e.section + " revision=0x04\n"), std::string::npos);
    EXPECT_NE(run.out.find("\ntarget device detected is a " + e.name + "\n"), std::string::npos);
    EXPECT_EQ(run.out.find("USB Operation Failed"), std::string::npos);

    outcome exported = runtool({(bindir / "simbench").string(), "export", at.bench.string(), (at.dir / "chip.hex").string()},
                               at.dir, at.bench);
    ASSERT_EQ(exported.exitcode, 0) << exported.out;
    std::vector<uint8_t> chip = imageof(readfile(at.dir / "chip.hex"), size);
    EXPECT_TRUE(chip == expected) << "first difference " << firstdifference(expected, chip);
    outcome show = runtool({(bindir / "simbench").string(), "show", at.bench.string()}, at.dir, at.bench);
    EXPECT_EQ(configline(show), configtext(implemented(config, e.section)));
}

// On a bench whose chip has the entry's own configuration mask (unimplemented
// bits read 0): --verify passes, --read gives the chip as the bench holds it,
// and programming that file into an erased chip gives back the same chip.
TEST_P(shippedpart, verifiesandreadsback) {
    const shippedentry &e = GetParam();
#ifdef PICWREN_ROUNDTRIP_SAMPLED
    if (!sampled(e, 0x20)) GTEST_SKIP() << "sampled under the sanitizers";
#endif
    const size_t size = static_cast<size_t>(e.panelsize) * e.panelcount;
    const picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    const auto mask = picspecs::parseconfigmask(picspecs::readstring(table, e.section, "configmask", ""));
    ASSERT_TRUE(mask) << "no configmask for " << e.name;
    std::string maskvalue;
    for (uint8_t b : *mask) maskvalue += (maskvalue.empty() ? "" : " ") + configtext({b}).substr(7);

    scratch at;
    const std::string simbench = (bindir / "simbench").string();
    const std::string flashwren = (bindir / "flashwren").string();
    ASSERT_EQ(runtool({simbench, "init", at.bench.string(), e.section}, at.dir, at.bench).exitcode, 0);
    outcome set = runtool({simbench, "set", at.bench.string(), "configmask=" + maskvalue}, at.dir, at.bench);
    ASSERT_EQ(set.exitcode, 0) << set.out;

    // Data at the start, in the last panel and at the very end; configuration
    // bytes with bits set outside the mask too, so that only the mask makes the
    // chip match, and inside it apart from the erased state, but for the
    // protection bits (CONFIG5L to 7H), which stay 1: a protected chip reads
    // otherwise (protectedimage below).
    std::vector<uint8_t> expected(size, 0xFF);
    std::string hex;
    auto put = [&](uint32_t address, std::vector<uint8_t> data) {
        hex += hexrecord(0, 4, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)});
        hex += hexrecord(static_cast<uint16_t>(address), 0, data);
        std::copy(data.begin(), data.end(), expected.begin() + address);
    };
    put(0, {0xEF, 0x10, 0xF0, 0x00});
    put(static_cast<uint32_t>((e.panelcount - 1) * e.panelsize + 0x40), {0x5A, 0xA5});
    put(static_cast<uint32_t>(size - 4), {0x01, 0x02, 0x03, 0x04});
    std::vector<uint8_t> config, maskedconfig;
    for (size_t i = 0; i < 14; ++i) {
        config.push_back(static_cast<uint8_t>((i % 2 == 0 ? 0x55 : 0xAA) | (i >= 8 ? (*mask)[i] : 0)));
        maskedconfig.push_back(config[i] & (*mask)[i]);
    }
    hex += hexrecord(0, 4, {0x00, 0x30}) + hexrecord(0, 0, config) + hexrecord(0, 1, {});
    std::ofstream(at.dir / "program.hex", std::ios::binary) << hex;

    outcome verify = runtool({flashwren, "--verify", "program.hex"}, at.dir, at.bench);
    ASSERT_EQ(verify.exitcode, 0) << verify.out;
    EXPECT_NE(verify.out.find("verified: " + std::to_string(size) + " bytes of program memory"), std::string::npos)
        << verify.out;

    outcome read = runtool({flashwren, "--read", "read.hex"}, at.dir, at.bench);
    ASSERT_EQ(read.exitcode, 0) << read.out;
    const std::string readtext = readfile(at.dir / "read.hex");
    const std::vector<uint8_t> readimage = imageof(readtext, size);
    EXPECT_TRUE(readimage == expected) << "read file, first difference " << firstdifference(expected, readimage);
    const std::string configrecords = hexrecord(0, 4, {0x00, 0x30}) + hexrecord(0, 0, maskedconfig) + hexrecord(0, 1, {});
    EXPECT_EQ(readtext.substr(readtext.size() - std::min(readtext.size(), configrecords.size())), configrecords);

    // Back into an erased chip: the same chip again.
    ASSERT_EQ(runtool({simbench, "erase", at.bench.string()}, at.dir, at.bench).exitcode, 0);
    outcome again = runtool({flashwren, "--verify", "read.hex"}, at.dir, at.bench);
    ASSERT_EQ(again.exitcode, 0) << again.out;
    ASSERT_EQ(runtool({simbench, "export", at.bench.string(), (at.dir / "chip.hex").string()}, at.dir, at.bench).exitcode, 0);
    const std::vector<uint8_t> chip = imageof(readfile(at.dir / "chip.hex"), size);
    EXPECT_TRUE(chip == expected) << "chip, first difference " << firstdifference(expected, chip);
    outcome show = runtool({simbench, "show", at.bench.string()}, at.dir, at.bench);
    EXPECT_EQ(configline(show), configtext(maskedconfig));
}

// The whole program memory: an erased-looking stale program on the chip
// first, so that an erase that leaves any of it fails the verify; then a
// pattern in every byte, --verify, --read, and the file and the chip compared
// with the pattern.
TEST_P(shippedpart, roundtripsawholeflash) {
    const shippedentry &e = GetParam();
#ifdef PICWREN_ROUNDTRIP_SAMPLED
    // Under the sanitizers a whole flash takes long: the parts of up to 64 KB
    // written a group a packet are sampled by their id, and of those over
    // 64 KB the first alone (the erase words and addresses beyond 64 KB). The
    // parts written one panel at a time (over 4 panels: thousands of packets)
    // are left to isidentifiedandprogrammed, which writes into each of their
    // panels, and to verifiesandreadsback, which reads them whole.
    const auto bygroups = [](const shippedentry &o) { return o.panelcount <= 4; };
    const std::vector<shippedentry> all = shippedentries();
    const auto first = std::find_if(all.begin(), all.end(),
                                    [&](const shippedentry &o) { return over64k(o) && bygroups(o); });
    const bool firstover64k = first != all.end() && first->section == e.section;
    if (!firstover64k && (over64k(e) || !bygroups(e) || std::stoi(e.section, nullptr, 16) % 0x80 != 0x00))
        GTEST_SKIP() << "sampled under the sanitizers";
#endif
    const size_t size = static_cast<size_t>(e.panelsize) * e.panelcount;
    scratch at;
    const std::string simbench = (bindir / "simbench").string();
    const std::string flashwren = (bindir / "flashwren").string();
    ASSERT_EQ(runtool({simbench, "init", at.bench.string(), e.section}, at.dir, at.bench).exitcode, 0);

    // Intel HEX of an image: 16-byte records, an extended address at each 64 KB.
    auto hexof = [](const std::vector<uint8_t> &image) {
        std::string hex;
        for (size_t a = 0; a < image.size(); a += 16) {
            if (a % 0x10000 == 0) hex += hexrecord(0, 4, {0x00, static_cast<uint8_t>(a >> 16)});
            hex += hexrecord(static_cast<uint16_t>(a), 0, std::vector<uint8_t>(image.begin() + a, image.begin() + a + 16));
        }
        return hex + hexrecord(0, 1, {});
    };
    std::vector<uint8_t> stale(size), pattern(size);
    uint8_t f0 = 0, f1 = 1;
    for (size_t a = 0; a < size; ++a) {
        stale[a] = static_cast<uint8_t>(a % 3 == 0 ? 0x00 : a >> 8);
        pattern[a] = f0;  // the Fibonacci numbers modulo 256, as gridseed's
        f0 = static_cast<uint8_t>(f0 + f1);
        std::swap(f0, f1);
    }
    std::ofstream(at.dir / "stale.hex", std::ios::binary) << hexof(stale);
    std::ofstream(at.dir / "pattern.hex", std::ios::binary) << hexof(pattern);
    outcome load = runtool({simbench, "load", at.bench.string(), "stale.hex"}, at.dir, at.bench);
    ASSERT_EQ(load.exitcode, 0) << load.out;

    outcome verify = runtool({flashwren, "--verify", "pattern.hex"}, at.dir, at.bench);
    ASSERT_EQ(verify.exitcode, 0) << verify.out;
    EXPECT_NE(verify.out.find("verified: " + std::to_string(size) + " bytes of program memory"), std::string::npos)
        << verify.out;
    outcome read = runtool({flashwren, "--read", "read.hex"}, at.dir, at.bench);
    ASSERT_EQ(read.exitcode, 0) << read.out;
    const std::vector<uint8_t> file = imageof(readfile(at.dir / "read.hex"), size);
    EXPECT_TRUE(file == pattern) << "read file, first difference " << firstdifference(pattern, file);
    ASSERT_EQ(runtool({simbench, "export", at.bench.string(), (at.dir / "chip.hex").string()}, at.dir, at.bench).exitcode, 0);
    const std::vector<uint8_t> chip = imageof(readfile(at.dir / "chip.hex"), size);
    EXPECT_TRUE(chip == file) << "chip against the read file, first difference " << firstdifference(file, chip);
}

INSTANTIATE_TEST_SUITE_P(table, shippedpart, testing::ValuesIn(shippedentries()),
                         [](const testing::TestParamInfo<shippedentry> &info) { return info.param.name; });

// ---- production images: ID locations and every protection bit

// An image of program memory, ID locations and configuration for a part, and
// the blocks of program memory (first, last address, from Microchip's
// programming documents) that its configuration code-protects.
struct imagecase {
    const char *name;
    const char *part;  // section of the shipped table
    std::vector<std::pair<size_t, uint8_t>> config;  // bytes other than 0xFF
    std::vector<uint8_t> ids;                         // empty: none in the file
    std::vector<std::pair<uint32_t, uint32_t>> hidden;
    std::vector<uint32_t> blockstarts;  // where to put data: every block of the part
};

void PrintTo(const imagecase &c, std::ostream *os) { *os << c.name; }

const std::vector<uint32_t> blocks452{0x0, 0x200, 0x2000, 0x4000, 0x6000};
const std::vector<uint32_t> blocks2585{0x0, 0x800, 0x1000, 0x4000, 0x8000};

std::vector<imagecase> imagecases() {
    const std::vector<uint8_t> ids{0xF1, 0xF2, 0xF3, 0xF4, 0x05, 0x16, 0x27, 0x38};
    return {
        {"plain452", "0420", {}, {}, {}, blocks452},
        {"ids452", "0420", {}, ids, {}, blocks452},
        {"cpb452", "0420", {{9, 0xBF}}, {}, {{0x0, 0x1FF}}, blocks452},
        {"cp0452", "0420", {{8, 0xFE}}, {}, {{0x200, 0x1FFF}}, blocks452},
        {"cp1452", "0420", {{8, 0xFD}}, ids, {{0x2000, 0x3FFF}}, blocks452},
        {"cp2452", "0420", {{8, 0xFB}}, {}, {{0x4000, 0x5FFF}}, blocks452},
        {"cp3452", "0420", {{8, 0xF7}}, {}, {{0x6000, 0x7FFF}}, blocks452},
        {"cpall452", "0420", {{8, 0xF0}, {9, 0x3F}}, ids, {{0x0, 0x7FFF}}, blocks452},
        {"wrtcebtr452", "0420", {{11, 0xDF}, {12, 0xF0}, {13, 0xBF}}, {}, {}, blocks452},
        {"wrtblocks452", "0420", {{10, 0xF5}, {11, 0x1F}}, ids, {}, blocks452},
        {"cpwrtcall452", "0420", {{8, 0xF0}, {9, 0xBF}, {10, 0xF0}, {11, 0x9F}, {12, 0xF0}, {13, 0xBF}}, ids,
         {{0x0, 0x7FFF}}, blocks452},
        {"ids2520", "1100", {}, ids, {}, {0x0, 0x800, 0x2000, 0x4000, 0x6000}},
        // A new-family part whose boot block size BBSIZ selects: 4 KB, 8 KB.
        {"cpbcp02585", "0EE0", {{6, 0xD5}, {8, 0xFE}, {9, 0xBF}}, ids, {{0x0, 0x3FFF}}, blocks2585},
        {"wrtcbbsiz2585", "0EE0", {{6, 0xE5}, {8, 0xFB}, {11, 0xDF}, {12, 0xFA}}, {}, {{0x8000, 0xBFFF}}, blocks2585},
    };
}

// The checksum line of a run's output.
std::string checksumof(const std::string &out) {
    const size_t at = out.find("\nchecksum 0x");
    return at == std::string::npos ? "" : out.substr(at + 1, 15);
}

class protectedimage : public testing::TestWithParam<imagecase> {};

// Programmed with --verify, the chip holds the whole image and the whole
// configuration (the table-read bits too, under write-protected
// configuration); read back, its protected blocks give zeros, and the two
// runs agree on the checksum.
TEST_P(protectedimage, verifiesthenreadsbackwhattheprotectionleaves) {
    const imagecase &c = GetParam();
    const picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    const size_t size = static_cast<size_t>(picspecs::readinteger(table, c.part, "panelsize", 0)) *
                        static_cast<size_t>(picspecs::readinteger(table, c.part, "panelcount", 0));
    scratch at;
    const std::string simbench = (bindir / "simbench").string();
    const std::string flashwren = (bindir / "flashwren").string();
    ASSERT_EQ(runtool({simbench, "init", at.bench.string(), c.part}, at.dir, at.bench).exitcode, 0);

    std::vector<uint8_t> image(size, 0xFF);
    std::string hex;
    auto put = [&](uint32_t address, std::vector<uint8_t> data) {
        hex += hexrecord(0, 4, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)});
        hex += hexrecord(static_cast<uint16_t>(address), 0, data);
        std::copy(data.begin(), data.end(), image.begin() + address);
    };
    for (uint32_t first : c.blockstarts) put(first, {0x12, static_cast<uint8_t>(first >> 8), 0x5A});
    put(static_cast<uint32_t>(size - 2), {0xA5, 0x3C});
    if (!c.ids.empty()) hex += hexrecord(0, 4, {0x00, 0x20}) + hexrecord(0, 0, c.ids);
    std::vector<uint8_t> config(14, 0xFF);
    for (const auto &[index, value] : c.config) config[index] = value;
    hex += hexrecord(0, 4, {0x00, 0x30}) + hexrecord(0, 0, config) + hexrecord(0, 1, {});
    std::ofstream(at.dir / "image.hex", std::ios::binary) << hex;

    const outcome programmed = runtool({flashwren, "--verify", "image.hex"}, at.dir, at.bench);
    ASSERT_EQ(programmed.exitcode, 0) << programmed.out;
    EXPECT_NE(programmed.out.find(c.ids.empty() ? "of program memory and 14 configuration bytes match"
                                                : "of program memory, 8 ID location bytes and 14 configuration"),
              std::string::npos)
        << programmed.out;
    EXPECT_EQ(programmed.out.find("not programmed"), std::string::npos) << programmed.out;

    // The chip itself: the whole image, the IDs, every configuration byte.
    ASSERT_EQ(runtool({simbench, "export", at.bench.string(), (at.dir / "chip.hex").string()}, at.dir, at.bench).exitcode,
              0);
    const std::vector<uint8_t> chip = imageof(readfile(at.dir / "chip.hex"), size);
    EXPECT_TRUE(chip == image) << "chip, first difference " << firstdifference(image, chip);
    const outcome show = runtool({simbench, "show", at.bench.string()}, at.dir, at.bench);
    EXPECT_EQ(configline(show), configtext(implemented(config, c.part)));
    EXPECT_NE(show.out.find("idlocations " + configtext(c.ids.empty() ? std::vector<uint8_t>(8, 0xFF) : c.ids).substr(7)),
              std::string::npos)
        << show.out;

    // Read back: zeros where the chip is code-protected, said on standard error.
    const outcome read = runtool({flashwren, "--read", "read.hex"}, at.dir, at.bench);
    ASSERT_EQ(read.exitcode, 0) << read.out;
    std::vector<uint8_t> seen = image;
    for (const auto &[first, last] : c.hidden) std::fill(seen.begin() + first, seen.begin() + last + 1, 0x00);
    const std::string readtext = readfile(at.dir / "read.hex");
    const std::vector<uint8_t> readimage = imageof(readtext, size);
    EXPECT_TRUE(readimage == seen) << "read file, first difference " << firstdifference(seen, readimage);
    EXPECT_EQ(read.out.find("read as zeros") != std::string::npos, !c.hidden.empty()) << read.out;
    const std::string idbase = hexrecord(0, 4, {0x00, 0x20});
    EXPECT_EQ(readtext.find(idbase) != std::string::npos, !c.ids.empty()) << "ID records";
    if (!c.ids.empty()) {
        EXPECT_NE(readtext.find(idbase + hexrecord(0, 0, c.ids)), std::string::npos);
    }
    EXPECT_NE(checksumof(programmed.out), "") << programmed.out;
    EXPECT_EQ(checksumof(read.out), checksumof(programmed.out)) << read.out;
}

INSTANTIATE_TEST_SUITE_P(images, protectedimage, testing::ValuesIn(imagecases()),
                         [](const testing::TestParamInfo<imagecase> &info) { return info.param.name; });

// ---- toolchain output on benches of its parts

std::vector<std::string> generatedfiles() {
    std::vector<std::string> names;
    if (!fs::exists(PICWREN_GENERATED)) return names;
    for (const auto &f : fs::directory_iterator(PICWREN_GENERATED))
        if (f.path().extension() == ".hex" && f.path().filename().string().rfind("pic18f", 0) == 0)
            names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class toolchainfile : public testing::TestWithParam<std::string> {};

TEST_P(toolchainfile, programsthechipassreccatreadsit) {
    const std::string srec = sreccat();
    if (srec.empty()) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    const fs::path file = fs::path(PICWREN_GENERATED) / GetParam();
    // pic18f452-config.hex: the part is the name up to the dash.
    std::string part = GetParam().substr(0, GetParam().find('-'));
    std::transform(part.begin(), part.end(), part.begin(), [](unsigned char c) { return std::toupper(c); });

    picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    std::string section;
    for (const picspecs::iniline &line : table.lines)
        if (line.key == "name" && line.value == part) section = line.section;
    ASSERT_FALSE(section.empty()) << part << " is not in the shipped table";
    const size_t size = static_cast<size_t>(picspecs::readinteger(table, section, "panelsize", 0)) *
                        picspecs::readinteger(table, section, "panelcount", 0);

    scratch at;
    outcome init = runtool({(bindir / "simbench").string(), "init", at.bench.string(), part}, at.dir, at.bench);
    ASSERT_EQ(init.exitcode, 0) << init.out;
    outcome run = runtool({(bindir / "flashwren").string(), file.string()}, at.dir, at.bench);
    SCOPED_TRACE(run.out);
    ASSERT_EQ(run.exitcode, 0);
    EXPECT_NE(run.out.find("\ntarget device detected is a " + part + "\n"), std::string::npos);

    // Program memory as srec_cat reads the file, cut to the chip and filled
    // with the erased state.
    const std::string end = std::to_string(size);
    outcome want = runtool({srec, file.string(), "-intel", "-crop", "0", end, "-fill", "0xFF", "0", end, "-o",
                            (at.dir / "want.bin").string(), "-binary"},
                           at.dir, at.bench);
    ASSERT_EQ(want.exitcode, 0) << want.out;
    outcome exported = runtool({(bindir / "simbench").string(), "export", at.bench.string(), (at.dir / "chip.hex").string()},
                               at.dir, at.bench);
    ASSERT_EQ(exported.exitcode, 0) << exported.out;
    const std::string wantbytes = readfile(at.dir / "want.bin");
    const std::vector<uint8_t> expected(wantbytes.begin(), wantbytes.end());
    const std::vector<uint8_t> chip = imageof(readfile(at.dir / "chip.hex"), size);
    EXPECT_TRUE(chip == expected) << "first difference " << firstdifference(expected, chip);

    // The configuration bytes the file gives; those it leaves out keep the
    // part's erased values (its configerased, else every bit 1); of each,
    // the bits the part implements. A byte that srec_cat fills differently
    // with 0xFF and with 0x00 is one that the file leaves out.
    std::string filled[2];
    for (int k = 0; k < 2; ++k) {
        const fs::path bin = at.dir / ("config" + std::to_string(k) + ".bin");
        outcome config = runtool({srec, file.string(), "-intel", "-crop", "0x300000", "0x30000E", "-offset",
                                  "-0x300000", "-fill", k == 0 ? "0xFF" : "0x00", "0", "14", "-o", bin.string(),
                                  "-binary"},
                                 at.dir, at.bench);
        ASSERT_EQ(config.exitcode, 0) << config.out;
        filled[k] = readfile(bin);
        ASSERT_EQ(filled[k].size(), 14u);
    }
    const std::optional<std::array<uint8_t, 14>> erased =
        picspecs::parseconfigmask(picspecs::readstring(table, section, "configerased", ""));
    std::vector<uint8_t> configbytes(filled[0].begin(), filled[0].end());
    for (size_t i = 0; i < configbytes.size(); ++i)
        if (filled[0][i] != filled[1][i] && erased) configbytes[i] = (*erased)[i];
    outcome show = runtool({(bindir / "simbench").string(), "show", at.bench.string()}, at.dir, at.bench);
    EXPECT_EQ(configline(show), configtext(implemented(configbytes, section)));
}

INSTANTIATE_TEST_SUITE_P(gputils, toolchainfile, testing::ValuesIn(generatedfiles()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string s = info.param.substr(0, info.param.size() - 4);
                             for (char &c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

// Without gputils there is nothing to program: say so rather than pass; with
// it, the build must have made the files.
TEST(toolchainfiles, weremade) {
    if (!fs::exists("/usr/bin/gpasm")) GTEST_SKIP() << "gputils is not installed";
    EXPECT_FALSE(generatedfiles().empty()) << "no gputils-made HEX files in " << PICWREN_GENERATED;
}

}  // namespace
