// The firmware and chip model against the PIC18 programming scheme, driven
// packet by packet through firmware::handlepacket.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "benchconfig.h"
#include "chipmemory.h"
#include "firmware.h"
#include "hextext.h"
#include "parttable.h"
#include "picspecs.h"
#include "scriptbuild.h"

namespace {

using scriptbuild::packet;
using bytes = std::vector<uint8_t>;

benchconfig::programmer makeprogrammer(const char *name, uint16_t id, uint32_t flash, uint32_t panel,
                                       uint32_t buffer, bool newstyle) {
    benchconfig::programmer p;
    p.chip.attached = true;
    p.chip.geometry = {name, id, flash, panel, buffer, newstyle};
    p.chip.revision = 0x07;
    p.chip.configmask.fill(0xFF);
    return p;
}

const benchconfig::programmer pic18f452 = makeprogrammer("PIC18F452", 0x0420, 32768, 8192, 8, false);
const benchconfig::programmer pic18f2520 = makeprogrammer("PIC18F2520", 0x1100, 32768, 32768, 32, true);
const benchconfig::programmer pic18f2620 = makeprogrammer("PIC18F2620", 0x0C80, 65536, 65536, 64, true);

class model : public ::testing::Test {
  protected:
    std::string dir;
    chipmemory::chip chip;
    benchconfig::programmer prog;

    void SetUp() override {
        char templ[] = "/tmp/simmodelXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        chipmemory::closechip(chip);
        std::filesystem::remove_all(dir);
    }
    void attach(const benchconfig::programmer &p) {
        prog = p;
        chipmemory::closechip(chip);  // the file is locked while it is open
        std::string error;
        ASSERT_EQ(chipmemory::openchip(dir + "/chip0.mem", p.chip.geometry.flashsize, p.chip.configmask, chip,
                                       error),
                  chipmemory::openresult::created)
            << error;
    }
    firmware::outcome send(const bytes &b) { return firmware::handlepacket(prog, chip, b.data(), b.size()); }
    bytes run(const packet &p) {
        firmware::outcome o = send(p.bytes);
        EXPECT_TRUE(o.replied) << o.violation;
        EXPECT_EQ(o.reply.size(), p.replylength());
        return o.reply;
    }
    // Reads count bytes from address a as the host does: one block read, then more.
    bytes readmem(uint32_t a, size_t count) {
        bytes out;
        size_t first = std::min<size_t>(count, 32);
        bytes r = run(scriptbuild::readblock(a, static_cast<int>(first)));
        out.insert(out.end(), r.begin() + 1, r.end());
        while (out.size() < count) {
            size_t n = std::min<size_t>(count - out.size(), 32);
            r = run(scriptbuild::readmore(static_cast<int>(n)));
            out.insert(out.end(), r.begin() + 1, r.end());
        }
        return out;
    }
    static bytes pattern(size_t n, uint8_t start) {
        bytes b(n);
        std::iota(b.begin(), b.end(), start);
        return b;
    }
};

TEST_F(model, versioncommandsandreplylengths) {
    attach(pic18f452);
    prog.firmware = {0x01, 0x02, 0x03};
    prog.lastbreak = {0x00, 0x00, 0x01};
    benchconfig::parsecommstext("ab", prog.commstext);
    firmware::outcome o = send({0x50, 0x00});
    ASSERT_TRUE(o.replied);
    EXPECT_EQ(o.reply, (bytes{0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x00, 0x00}));
    o = send({0x52, 0x33});
    ASSERT_TRUE(o.replied);
    EXPECT_EQ(o.reply, (bytes{'a', 'b', 0, 0, 0, 0, 0, 0}));
    o = send({0x51, 0x00});
    ASSERT_TRUE(o.replied);
    EXPECT_EQ(o.reply.size(), 1u);
    EXPECT_EQ(chip.state->vpp, 1);
    send({0x51, 0x01});
    EXPECT_EQ(chip.state->vpp, 0);
    // A script without reads has a one-byte reply; with three reads four bytes.
    EXPECT_EQ(run(packet{}.core(0)).size(), 1u);
    EXPECT_EQ(run(scriptbuild::readblock(0, 3)).size(), 4u);
}

TEST_F(model, deviceidandrevision) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    bytes id = run(scriptbuild::readblock(0x3FFFFE, 2));
    EXPECT_EQ(id, (bytes{0x00, 0x27, 0x04}));  // DEVID1 = id bits 7-5 | revision, DEVID2
    attach(pic18f2620);
    send(scriptbuild::vpp(true));
    EXPECT_EQ(run(scriptbuild::readblock(0x3FFFFE, 2)), (bytes{0x00, 0x87, 0x0C}));
}

TEST_F(model, freshchipiserasedandunimplementedmemoryreadszero) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    EXPECT_EQ(readmem(0, 40), bytes(40, 0xFF));
    EXPECT_EQ(readmem(0x7FF0, 16), bytes(16, 0xFF));
    EXPECT_EQ(readmem(0x8000, 8), bytes(8, 0x00));     // past program memory
    EXPECT_EQ(readmem(0x200000, 8), bytes(8, 0xFF));   // ID locations
    EXPECT_EQ(readmem(0x200008, 4), bytes(4, 0x00));
    EXPECT_EQ(readmem(0x300000, 14), bytes(14, 0xFF)); // configuration
    EXPECT_EQ(readmem(0x30000E, 2), bytes(2, 0x00));
    EXPECT_EQ(readmem(0x3C0004, 3), bytes(3, 0x00));
}

TEST_F(model, tablepointerwrapsandreadmorecontinues) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    chip.flash[0] = 0x11;
    chip.flash[1] = 0x22;
    chip.flash[0x123] = 0x33;
    bytes r = run(scriptbuild::readblock(0x3FFFFF, 2));  // DEVID2, then address 0
    EXPECT_EQ(r, (bytes{0x00, 0x04, 0x11}));
    EXPECT_EQ(run(scriptbuild::readmore(1)), (bytes{0x00, 0x22}));
    // An address over 22 bits (a location typed at the console) keeps its low
    // 22 bits, whether loaded by MOVWF or by settableptr.
    EXPECT_EQ(run(scriptbuild::readblock(0xC00123, 1)), (bytes{0x00, 0x33}));
    packet p;
    firmware::outcome o = send(p.settableptr(0xC00123).read().bytes);
    ASSERT_TRUE(o.replied) << o.violation;
    EXPECT_EQ(o.reply, (bytes{0x00, 0x33}));
}

TEST_F(model, oldstyleeraseandmultipanelplacement) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    std::fill(chip.flash, chip.flash + 32768, 0x00);
    run(scriptbuild::oldstyleerase());
    EXPECT_EQ(readmem(0x1230, 16), bytes(16, 0xFF));
    for (uint32_t a = 0; a < 32768; ++a) ASSERT_EQ(chip.flash[a], 0xFF) << a;
    // Four panels of 8 bytes at 0x10: panel i lands at 0x10 + i * 0x2000.
    const bytes data = pattern(32, 0x40);
    run(scriptbuild::panelwrite(false, 0x58, 0x10, data));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(readmem(0x10 + i * 0x2000, 8), bytes(data.begin() + i * 8, data.begin() + i * 8 + 8)) << i;
    EXPECT_EQ(readmem(0x08, 8), bytes(8, 0xFF));
    EXPECT_EQ(readmem(0x18, 8), bytes(8, 0xFF));
    // Two panels of 8 bytes: op 0x54; the other panels keep what they had.
    const bytes two = pattern(16, 0x80);
    run(scriptbuild::panelwrite(false, 0x54, 0x100, two));
    EXPECT_EQ(readmem(0x100, 8), bytes(two.begin(), two.begin() + 8));
    EXPECT_EQ(readmem(0x2100, 8), bytes(two.begin() + 8, two.end()));
    EXPECT_EQ(readmem(0x4100, 8), bytes(8, 0xFF));
}

TEST_F(model, withoutmultipanelenableonlythelastpanelisprogrammed) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    // The new-style frame puts a NOP where the enable would be.
    const bytes data = pattern(32, 1);
    run(scriptbuild::panelwrite(true, 0x58, 0x20, data));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(readmem(0x20 + i * 0x2000, 8), bytes(8, 0xFF)) << i;
    EXPECT_EQ(readmem(0x6020, 8), bytes(data.begin() + 24, data.end()));
}

TEST_F(model, newstyleeraseandsinglepanelwrite) {
    attach(pic18f2520);
    send(scriptbuild::vpp(true));
    std::fill(chip.flash, chip.flash + 32768, 0x5A);
    run(scriptbuild::newstyleerase());
    for (uint32_t a = 0; a < 32768; ++a) ASSERT_EQ(chip.flash[a], 0xFF) << a;
    const bytes data = pattern(32, 0x10);
    run(scriptbuild::panelwrite(true, 0x52, 0x7FE0, data));
    EXPECT_EQ(readmem(0x7FE0, 32), data);
}

TEST_F(model, sixtyfourbyterowtakestwochunksandprogramsonlyonthelast) {
    attach(pic18f2620);
    send(scriptbuild::vpp(true));
    const bytes data = pattern(64, 0x20);
    run(scriptbuild::panelwrite(true, 0x72, 0x80, bytes(data.begin(), data.begin() + 32)));
    EXPECT_EQ(readmem(0x80, 32), bytes(32, 0xFF));  // only loaded so far
    run(scriptbuild::panelwrite(true, 0x52, 0xA0, bytes(data.begin() + 32, data.end())));
    EXPECT_EQ(readmem(0x80, 64), data);
}

TEST_F(model, eachpartanswersonlytoitsownerasestyle) {
    struct row {
        const benchconfig::programmer *part;
        bool newscript;
        bool erases;
    } rows[] = {{&pic18f452, false, true}, {&pic18f452, true, false},
                {&pic18f2520, true, true}, {&pic18f2520, false, false}};
    for (const row &r : rows) {
        chipmemory::closechip(chip);
        std::filesystem::remove(dir + "/chip0.mem");
        attach(*r.part);
        send(scriptbuild::vpp(true));
        chip.flash[5] = 0x00;
        chip.state->config[1] = 0x00;
        firmware::outcome o = send((r.newscript ? scriptbuild::newstyleerase() : scriptbuild::oldstyleerase()).bytes);
        ASSERT_TRUE(o.replied);
        EXPECT_EQ(chip.flash[5], r.erases ? 0xFF : 0x00) << r.part->chip.geometry.name << " new " << r.newscript;
        EXPECT_EQ(chip.state->config[1], r.erases ? 0xFF : 0x00);
        EXPECT_EQ(o.notes.empty(), r.erases);  // an ignored erase says why in the trace
    }
}

// The new-style erase by its option bits: 0x3C0005 selects code blocks, so
// a part over 64 KB keeps what 0x0F0F does not reach, and says so.
TEST_F(model, newstyleeraseleavestheblocksitswordsdonotselect) {
    struct erasecase {
        uint32_t flash;
        uint8_t cp;  // CONFIG5L mask: one bit per code block
        uint16_t word5, word4;
        uint32_t keptfrom;  // program memory from here on is not erased
        bool idsandconfig;
    } cases[] = {
        {0x20000, 0xFF, 0x0F0F, 0x8787, 0x10000, true},   // 8 blocks of 16 KB
        {0x20000, 0xFF, 0xFFFF, 0x8787, 0x20000, true},
        {0x18000, 0x3F, 0x3F3F, 0x8F8F, 0x18000, true},   // 6 blocks
        {0x18000, 0x3F, 0x0F0F, 0x8787, 0x10000, true},
        {0x6000, 0x07, 0x0F0F, 0x8787, 0x6000, true},     // 3 blocks of 8 KB
        {0x8000, 0x0F, 0x0707, 0x8585, 0x6000, false},    // block 3 and the configuration left
    };
    for (const erasecase &c : cases) {
        benchconfig::programmer p = makeprogrammer("wide", 0x2700, c.flash, c.flash, 64, true);
        p.chip.configmask[8] = c.cp;
        chipmemory::closechip(chip);
        std::filesystem::remove(dir + "/chip0.mem");
        attach(p);
        send(scriptbuild::vpp(true));
        std::fill(chip.flash, chip.flash + c.flash, 0x00);
        chip.state->idlocs[0] = 0x00;
        firmware::outcome o = send(scriptbuild::newstyleerase(c.word5, c.word4).bytes);
        ASSERT_TRUE(o.replied);
        SCOPED_TRACE(std::to_string(c.flash) + " " + std::to_string(c.word5));
        EXPECT_EQ(std::count(chip.flash, chip.flash + c.keptfrom, 0xFF), c.keptfrom);
        EXPECT_EQ(std::count(chip.flash + c.keptfrom, chip.flash + c.flash, 0x00), c.flash - c.keptfrom);
        EXPECT_EQ(chip.state->idlocs[0], c.idsandconfig ? 0xFF : 0x00);
        // What the erase left is named in the trace, and nothing when it left nothing.
        EXPECT_EQ(o.notes.empty(), c.keptfrom == c.flash) << (o.notes.empty() ? "" : o.notes[0]);
    }
}

// Multi-panel writes off (0x00 at 0x3C0006): the start of programming writes
// the addressed panel's buffer only, on a part of 16 panels too.
TEST_F(model, singlepanelwriteprogramsonlyitspanel) {
    attach(makeprogrammer("panels16", 0x0600, 0x20000, 0x2000, 8, false));
    send(scriptbuild::vpp(true));
    run(scriptbuild::oldstyleerase());
    const bytes data = pattern(8, 0x30);
    run(scriptbuild::panelwrite(false, 0x50, 0x1E010, data, true));
    EXPECT_EQ(readmem(0x1E010, 8), data);
    EXPECT_EQ(readmem(0x10, 8), bytes(8, 0xFF));
    EXPECT_EQ(std::count(chip.flash, chip.flash + 0x20000, 0xFF), 0x20000 - 8);
}

// The parts of the shipped table that carry a key, by section, in table order.
std::vector<std::string> tablesectionswith(const char *key) {
    const picspecs::inifile table = picspecs::openinifile(SHIPPEDTABLE);
    std::vector<std::string> sections;
    for (const picspecs::iniline &line : table.lines)
        if (picspecs::sameletters(line.key, key)) sections.push_back(line.section);
    return sections;
}

// A bench programmer with the shipped table's part, as `part = ` gives it.
benchconfig::programmer fromtable(const std::string &section) {
    benchconfig::programmer p;
    p.chip.attached = true;
    p.chip.revision = benchconfig::defaultrevision;
    std::string error;
    EXPECT_TRUE(parttable::findpart(SHIPPEDTABLE, section, p.chip.geometry, p.chip.configmask, error)) << error;
    return p;
}

// Each table part that takes its own erase words (PIC18F2682/2685/4682/4685
// 3F3F/8F8F, the 8722 family over 64 KB FFFF/8787): its words leave nothing
// of an older program, while the usual 0x0F0F/0x8787 would leave every 16 KB
// block from 64 KB on, as the trace says, for a verify to find.
TEST_F(model, thetableserasewordsreacheveryblockwheretheusualonesleavesome) {
    const picspecs::inifile table = picspecs::openinifile(SHIPPEDTABLE);
    const std::vector<std::string> sections = tablesectionswith("erase3c0005");
    ASSERT_FALSE(sections.empty());
    for (const std::string &section : sections) {
        const uint16_t word5 = static_cast<uint16_t>(picspecs::readinteger(table, section, "erase3c0005", 0));
        const uint16_t word4 = static_cast<uint16_t>(picspecs::readinteger(table, section, "erase3c0004", 0x8787));
        chipmemory::closechip(chip);
        std::filesystem::remove(dir + "/chip0.mem");
        attach(fromtable(section));
        const uint32_t flash = prog.chip.geometry.flashsize;
        SCOPED_TRACE(prog.chip.geometry.name);
        ASSERT_GT(flash, 0x10000u);
        send(scriptbuild::vpp(true));
        std::fill(chip.flash, chip.flash + flash, 0x00);
        firmware::outcome o = send(scriptbuild::newstyleerase(word5, word4).bytes);
        ASSERT_TRUE(o.replied);
        EXPECT_EQ(std::count(chip.flash, chip.flash + flash, 0xFF), flash);
        EXPECT_TRUE(o.notes.empty()) << o.notes[0];

        std::fill(chip.flash, chip.flash + flash, 0x00);
        o = send(scriptbuild::newstyleerase(0x0F0F, 0x8787).bytes);
        EXPECT_EQ(std::count(chip.flash, chip.flash + 0x10000, 0xFF), 0x10000);
        EXPECT_EQ(std::count(chip.flash + 0x10000, chip.flash + flash, 0x00), flash - 0x10000);
        ASSERT_EQ(o.notes.size(), 1u);
        EXPECT_NE(o.notes[0].find("left code blocks 4 (010000-013FFF)"), std::string::npos) << o.notes[0];
        EXPECT_NE(o.notes[0].find(hextext::hex6(flash - 0x4000) + "-" + hextext::hex6(flash - 1) + ") as they were"),
                  std::string::npos)
            << o.notes[0];
    }
}

// Each table part of more than 4 panels (6, 8 or 16 of 8 KB), written one
// panel at a time as its entry says: a group in every panel, each written
// alone, lands in its own panel and nowhere else.
TEST_F(model, thetablespartsofmanypanelstakeonepanelawrite) {
    const std::vector<std::string> sections = tablesectionswith("singlepanel");
    ASSERT_FALSE(sections.empty());
    for (const std::string &section : sections) {
        chipmemory::closechip(chip);
        std::filesystem::remove(dir + "/chip0.mem");
        attach(fromtable(section));
        const parttable::partgeometry &g = prog.chip.geometry;
        const uint32_t panels = g.flashsize / g.panelsize;
        SCOPED_TRACE(g.name);
        ASSERT_GT(panels, 4u);
        send(scriptbuild::vpp(true));
        run(scriptbuild::oldstyleerase());
        for (uint32_t i = 0; i < panels; ++i)
            run(scriptbuild::panelwrite(false, 0x50, i * g.panelsize + i * 8, pattern(8, static_cast<uint8_t>(i * 8)),
                                        true));
        for (uint32_t i = 0; i < panels; ++i)
            EXPECT_EQ(readmem(i * g.panelsize + i * 8, 8), pattern(8, static_cast<uint8_t>(i * 8))) << "panel " << i;
        EXPECT_EQ(std::count(chip.flash, chip.flash + g.flashsize, 0xFF), g.flashsize - 8 * panels);
    }
}

TEST_F(model, programmingwithouteraseandsthebits) {
    attach(pic18f2520);
    send(scriptbuild::vpp(true));
    bytes first(32, 0xF0), second(32, 0x3C);
    run(scriptbuild::panelwrite(true, 0x52, 0x40, first));
    run(scriptbuild::panelwrite(true, 0x52, 0x40, second));
    EXPECT_EQ(readmem(0x40, 32), bytes(32, 0x30));
    run(scriptbuild::newstyleerase());
    run(scriptbuild::panelwrite(true, 0x52, 0x40, second));
    EXPECT_EQ(readmem(0x40, 32), second);
}

TEST_F(model, configurationwriteandmask) {
    benchconfig::programmer p = pic18f452;
    p.chip.configmask = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    attach(p);
    send(scriptbuild::vpp(true));
    EXPECT_EQ(readmem(0x300000, 14), bytes(p.chip.configmask.begin(), p.chip.configmask.end()));
    const bytes values = pattern(14, 0xF1);
    run(scriptbuild::configwrite(values));
    bytes expected(14);
    for (size_t k = 0; k < 14; ++k) expected[k] = values[k] & p.chip.configmask[k];
    EXPECT_EQ(readmem(0x300000, 14), expected);
    // Configuration cells are rewritten, not ANDed: bits come back, but for
    // the protection bits of CONFIG5L to 7H, which only a bulk erase sets.
    run(scriptbuild::configwrite(bytes(14, 0xFF)));
    for (size_t k = 0; k < 8; ++k) expected[k] = p.chip.configmask[k];
    EXPECT_EQ(readmem(0x300000, 14), expected);
    run(scriptbuild::oldstyleerase());
    EXPECT_EQ(readmem(0x300000, 14), bytes(p.chip.configmask.begin(), p.chip.configmask.end()));
    // Program memory is untouched by it.
    EXPECT_EQ(readmem(0, 16), bytes(16, 0xFF));
}

// Code protection (DS39576B sections 3.1 and 5, the data sheets' code
// protection chapters) on a PIC18F452: boot block 0-1FF, blocks of 8 KB.
benchconfig::programmer protectable452() {
    benchconfig::programmer p = pic18f452;
    p.chip.configmask = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    p.chip.geometry.layout = {{0x1FF}, 0, {0x1FFF, 0x3FFF, 0x5FFF, 0x7FFF}};
    return p;
}

bytes configwith(std::initializer_list<std::pair<size_t, uint8_t>> set) {
    bytes c(14, 0xFF);
    for (const auto &[index, value] : set) c[index] = value;
    return c;
}

TEST_F(model, acodeprotectedblockreadsaszeroandkeepsitscontents) {
    attach(protectable452());
    send(scriptbuild::vpp(true));
    const bytes data = pattern(32, 0x40);
    run(scriptbuild::panelwrite(false, 0x58, 0x10, data));  // 0x10, 0x2010, 0x4010, 0x6010
    run(scriptbuild::configwrite(configwith({{8, 0xFD}, {9, 0xBF}})));  // CP1, CPB
    EXPECT_EQ(readmem(0x10, 8), bytes(8, 0x00));
    EXPECT_EQ(readmem(0x200, 8), bytes(8, 0xFF)) << "the boot block ends at 1FF";
    EXPECT_EQ(readmem(0x2010, 8), bytes(8, 0x00));
    EXPECT_EQ(readmem(0x4010, 8), bytes(data.begin() + 16, data.begin() + 24));
    EXPECT_EQ(chip.flash[0x2010], 0x48) << "the chip still holds it";
    EXPECT_EQ(readmem(0x1FF8, 16), (bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Configuration, ID locations and device id stay readable.
    EXPECT_EQ(readmem(0x300008, 2), (bytes{0x0D, 0x80}));
    EXPECT_EQ(readmem(0x200000, 8), bytes(8, 0xFF));
    EXPECT_EQ(run(scriptbuild::readblock(0x3FFFFE, 2)), (bytes{0x00, 0x27, 0x04}));
    // Writes into a protected block are ignored, with a note; others go on.
    firmware::outcome o = send(scriptbuild::panelwrite(false, 0x58, 0x20, bytes(32, 0x00)).bytes);
    ASSERT_TRUE(o.replied);
    EXPECT_FALSE(o.notes.empty());
    EXPECT_EQ(chip.flash[0x20], 0xFF);
    EXPECT_EQ(chip.flash[0x2020], 0xFF);
    EXPECT_EQ(chip.flash[0x4020], 0x00);
    // Only a bulk erase lifts it.
    run(scriptbuild::oldstyleerase());
    EXPECT_EQ(readmem(0x2010, 8), bytes(8, 0xFF));
    EXPECT_EQ(readmem(0x300008, 2), (bytes{0x0F, 0xC0}));
}

TEST_F(model, awriteprotectedblockignoreswritesandreadsnormally) {
    attach(protectable452());
    send(scriptbuild::vpp(true));
    run(scriptbuild::panelwrite(false, 0x58, 0x10, bytes(32, 0x11)));
    run(scriptbuild::configwrite(configwith({{10, 0xFB}, {11, 0xBF}, {12, 0xFE}})));  // WRT2, WRTB, EBTR0
    run(scriptbuild::panelwrite(false, 0x58, 0x10, bytes(32, 0x01)));
    EXPECT_EQ(readmem(0x10, 8), bytes(8, 0x11)) << "boot block";
    EXPECT_EQ(readmem(0x2010, 8), bytes(8, 0x01));
    EXPECT_EQ(readmem(0x4010, 8), bytes(8, 0x11)) << "block 2";
    EXPECT_EQ(readmem(0x6010, 8), bytes(8, 0x01));
}

TEST_F(model, aclearwrtcrefuseseverylaterconfigurationwrite) {
    attach(protectable452());
    send(scriptbuild::vpp(true));
    // In address order CONFIG6H comes before 7L and 7H: they are lost.
    run(scriptbuild::configwrite(configwith({{1, 0x22}, {11, 0xDF}, {12, 0xF0}, {13, 0xBF}})));
    EXPECT_EQ(readmem(0x300000, 14),
              (bytes{0x00, 0x22, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xC0, 0x0F, 0x40}));
    firmware::outcome o = send(scriptbuild::configwrite(bytes(14, 0x00)).bytes);
    ASSERT_TRUE(o.replied);
    EXPECT_FALSE(o.notes.empty());
    packet single;
    single.core(0x8EA6).core(0x8CA6).settableptr(0x30000C).tablewritestart(0x0000).programhold();
    run(single);
    EXPECT_EQ(readmem(0x300000, 2), (bytes{0x00, 0x22}));
    EXPECT_EQ(readmem(0x30000C, 2), (bytes{0x0F, 0x40}));
    // Written with CONFIG6H last, everything gets there.
    run(scriptbuild::oldstyleerase());
    run(scriptbuild::configwrite(configwith({{1, 0x22}, {12, 0xF0}, {13, 0xBF}})));
    packet last;
    last.core(0x8EA6).core(0x8CA6).core(0x86A6).settableptr(0x30000B).tablewritestart(0xDFDF).programhold();
    run(last);
    EXPECT_EQ(readmem(0x300000, 14),
              (bytes{0x00, 0x22, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xC0, 0x00, 0x00}));
}

// A PIC18FXX31's bulk erase (DS30500A section 3.1 note) clears the code and
// its protection bits but leaves the other configuration bits as they were;
// the other old-style parts' erase sets every implemented bit.
TEST_F(model, anerasethatkeepstheconfigurationresetsonlyitsprotection) {
    const bytes written = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 0x03, 0xC0, 0x03, 0x40};
    for (const bool keeps : {true, false}) {
        benchconfig::programmer p = makeprogrammer("PIC18F2331", 0x08E0, 8192, 8192, 8, false);
        p.chip.configmask = {0x00, 0xCF, 0x0F, 0x3F, 0x3C, 0x80, 0x85, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40};
        p.chip.geometry.layout = {{0x1FF}, 0, {0xFFF, 0x1FFF}};
        p.chip.geometry.erasekeepsconfig = keeps;
        chipmemory::closechip(chip);
        std::filesystem::remove(dir + "/chip0.mem");  // a fresh chip each time
        attach(p);
        send(scriptbuild::vpp(true));
        run(scriptbuild::panelwrite(false, 0x50, 0x10, bytes(8, 0x11)));
        run(scriptbuild::configwrite(written));  // CP0, CP1, CPB, WRTC cleared
        run(scriptbuild::oldstyleerase());
        EXPECT_EQ(chip.flash[0x10], 0xFF) << keeps;
        const bytes left = keeps ? bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x81, 0x00, 0x03, 0xC0, 0x03, 0xE0, 0x03, 0x40}
                                 : bytes(p.chip.configmask.begin(), p.chip.configmask.end());
        EXPECT_EQ(readmem(0x300000, 14), left) << keeps;
    }
}

TEST_F(model, thebootblocksizefreezesonceitsblocksareprotected) {
    benchconfig::programmer p = pic18f2620;
    p.chip.configmask = {0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x86, 0xF5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    p.chip.geometry.layout = {{0x7FF, 0xFFF, 0x1FFF, 0x1FFF}, 0x30, {0x3FFF, 0x7FFF, 0xBFFF, 0xFFFF}};
    attach(p);
    send(scriptbuild::vpp(true));
    run(scriptbuild::configwrite(configwith({{6, 0xD5}, {8, 0xFE}})));  // 2K-word boot block, CP0
    EXPECT_EQ(readmem(0x300006, 1), bytes{0xD5});
    run(scriptbuild::configwrite(configwith({{6, 0xC5}, {8, 0xFF}})));
    EXPECT_EQ(readmem(0x300006, 1), bytes{0xD5}) << "BBSIZ kept, the rest of CONFIG4L written";
    EXPECT_EQ(readmem(0x300008, 1), bytes{0x0E}) << "CP0 stays 0";
    run(scriptbuild::configwrite(configwith({{6, 0x55}})));
    EXPECT_EQ(readmem(0x300006, 1), bytes{0x55});
    const bytes block0 = readmem(0x1000, 8), boot = readmem(0xFF8, 8);
    EXPECT_EQ(block0, bytes(8, 0x00)) << "block 0 starts after the 4 KB boot block";
    EXPECT_EQ(boot, bytes(8, 0xFF));
}

TEST_F(model, eecon1decideswhataprogrammingwritereaches) {
    attach(pic18f2520);
    send(scriptbuild::vpp(true));
    // A panel write with CFGS still set (no BCF EECON1, CFGS) programs nothing.
    packet p;
    p.core(0x8EA6).core(0x8CA6).panelwrite(0x50, 0x00, bytes(8, 0x00)).programhold();
    firmware::outcome o = send(p.bytes);
    ASSERT_TRUE(o.replied);
    EXPECT_EQ(readmem(0, 8), bytes(8, 0xFF));
    EXPECT_FALSE(o.notes.empty());
    // A configuration write without CFGS programs nothing either.
    packet c;
    c.core(0x9CA6).settableptr(0x300000).configwrite(bytes(14, 0x00));
    o = send(c.bytes);
    ASSERT_TRUE(o.replied);
    EXPECT_EQ(readmem(0x300000, 14), bytes(14, 0xFF));
    EXPECT_FALSE(o.notes.empty());
}

// The console's first write test: multi-panel writes off, four word writes,
// the last of which starts programming.
TEST_F(model, wordwritesprogramonepanelrow) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    const bytes writetest1{0x53, 0x0D, 0x00, 0xA6, 0x8E, 0x00, 0xA6, 0x8C, 0x00, 0xA6, 0x86, 0x30, 0x3C, 0x00,
                           0x06, 0x0C, 0x00, 0x00, 0x00, 0xA6, 0x8E, 0x00, 0xA6, 0x9C, 0x30, 0x00, 0x00, 0x00,
                           0x0D, 0x01, 0x01, 0x0D, 0x02, 0x03, 0x0D, 0x05, 0x08, 0x0F, 0x0D, 0x15, 0x40};
    ASSERT_EQ(writetest1.size(), 41u);
    firmware::outcome o = send(writetest1);
    ASSERT_TRUE(o.replied) << o.violation;
    EXPECT_EQ(o.reply.size(), 1u);
    EXPECT_EQ(readmem(0, 16), (bytes{0x01, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(chip.state->multipanel, 0);
}

TEST_F(model, idlocationsthroughtablewrites) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    packet p;
    p.core(0x8EA6).core(0x9CA6).settableptr(0x200000).tablewritepostinc(0x2211).tablewritepostinc(0x4433)
        .tablewritepostinc(0x6655).tablewritestart(0x8877).programhold();
    run(p);
    EXPECT_EQ(readmem(0x200000, 8), (bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    run(scriptbuild::oldstyleerase());
    EXPECT_EQ(readmem(0x200000, 8), bytes(8, 0xFF));
}

TEST_F(model, withoutvppthechipreadszeroandignoreswrites) {
    attach(pic18f2520);
    EXPECT_EQ(chip.state->vpp, 0);
    EXPECT_EQ(run(scriptbuild::readblock(0x3FFFFE, 2)), (bytes{0, 0, 0}));
    EXPECT_EQ(run(scriptbuild::readblock(0, 4)), (bytes{0, 0, 0, 0, 0}));
    run(scriptbuild::panelwrite(true, 0x52, 0, bytes(32, 0x00)));
    chip.flash[100] = 0x12;
    run(scriptbuild::newstyleerase());
    run(scriptbuild::configwrite(bytes(14, 0)));
    EXPECT_EQ(chip.flash[0], 0xFF);
    EXPECT_EQ(chip.flash[100], 0x12);
    EXPECT_EQ(chip.state->config[0], 0xFF);
    send(scriptbuild::vpp(true));
    EXPECT_EQ(readmem(0, 1), bytes{0xFF});
    send(scriptbuild::vpp(false));
    EXPECT_EQ(run(scriptbuild::readblock(100, 1)), (bytes{0, 0}));
}

TEST_F(model, nochipattachedreadszero) {
    benchconfig::programmer p;  // part = none
    prog = p;
    std::string error;
    ASSERT_NE(chipmemory::openchip(dir + "/chip0.mem", 0, p.chip.configmask, chip, error),
              chipmemory::openresult::failed);
    send(scriptbuild::vpp(true));
    EXPECT_EQ(run(scriptbuild::readblock(0x3FFFFE, 2)), (bytes{0, 0, 0}));
}

// One case per kind of protocol violation: no reply, nothing done to the chip.
TEST_F(model, violationsgetnoreplyandchangenothing) {
    attach(pic18f2520);
    send(scriptbuild::vpp(true));
    run(scriptbuild::readblock(0x001234, 0));
    auto erasethenbad = [](bytes tail) {
        bytes b = scriptbuild::newstyleerase().bytes;
        b[1] = static_cast<uint8_t>(b[1] + 1);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct row {
        const char *kind;
        bytes packet;
        const char *says;
    } rows[] = {
        {"longer than 64", bytes(65, 0x19), "longer than 64"},
        {"empty packet", {}, "empty"},
        {"unknown command", {0x54, 0x00}, "unknown command 54"},
        {"P not 2 bytes", {0x50}, "not 2"},
        {"R not 2 bytes", {0x52, 0x00, 0x00}, "not 2"},
        {"Vpp argument", {0x51, 0x02}, "Vpp argument 02"},
        {"script without count", {0x53}, "without a step count"},
        {"too few steps", {0x53, 0x03, 0x19, 0x19}, "ends after 2 steps"},
        {"bytes after the last step", {0x53, 0x01, 0x19, 0x19}, "1 bytes after"},
        {"step cut short", {0x53, 0x01, 0x00, 0x00}, "needs 2 operand bytes"},
        {"unknown op byte", erasethenbad({0x10}), "unknown op byte 10"},
        {"unknown instruction", erasethenbad({0x00, 0xA6, 0x84}), "instruction 84A6"},
        {"erasehold word", {0x53, 0x01, 0x20, 0x01, 0x00}, "erasehold word 0001"},
        {"configwrite elsewhere", packet{}.core(0x8EA6).core(0x8CA6).settableptr(0x300001).configwrite(bytes(14, 0)).bytes,
         "not 300000"},
    };
    chip.flash[0] = 0x00;
    for (const row &r : rows) {
        firmware::outcome o = send(r.packet);
        EXPECT_FALSE(o.replied) << r.kind;
        EXPECT_TRUE(o.reply.empty()) << r.kind;
        EXPECT_NE(o.violation.find(r.says), std::string::npos) << r.kind << ": " << o.violation;
        EXPECT_EQ(firmware::expectedreply(r.packet.data(), r.packet.size()),
                  std::string(r.kind) == "configwrite elsewhere" ? 1u : 0u)
            << r.kind;
    }
    // The bad scripts that began with an erase never ran it, nor moved the
    // table pointer; only the configwrite case ran up to its bad step.
    EXPECT_EQ(chip.flash[0], 0x00);
    EXPECT_EQ(chip.state->tblptr, 0x300001u);
}

TEST_F(model, everyproperpackethasitsexpectedreplylength) {
    attach(pic18f452);
    send(scriptbuild::vpp(true));
    const bytes packets[] = {
        {0x50, 0x00}, {0x51, 0x00}, {0x52, 0x00}, scriptbuild::oldstyleerase().bytes, scriptbuild::newstyleerase().bytes,
        scriptbuild::panelwrite(false, 0x52, 0, bytes(32, 1)).bytes, scriptbuild::configwrite(bytes(14, 1)).bytes,
        scriptbuild::readblock(0, 44).bytes, scriptbuild::readmore(62).bytes,
    };
    for (const bytes &p : packets) {
        EXPECT_LE(p.size(), 64u);
        firmware::outcome o = send(p);
        ASSERT_TRUE(o.replied) << o.violation;
        EXPECT_EQ(o.reply.size(), firmware::expectedreply(p.data(), p.size()));
    }
    EXPECT_EQ(firmware::expectedreply(packets[8].data(), packets[8].size()), 63u);
}

// A chip file on a full disk: its blocks are taken before it is mapped, so the
// open fails with a message; without that the first store into the mapping
// would end the program with SIGBUS. Run in a child process with a small
// file system of its own (a private mount of 64 KB), skipped where no such
// mount may be made.
TEST(chipfile, afulldiskfailstheopenwithamessage) {
    char templ[] = "/tmp/simfullXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        auto say = [&](const std::string &text, int code) {
            if (write(report[1], text.data(), text.size()) < 0) _exit(3);
            _exit(code);
        };
        const uid_t uid = geteuid();
        if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) say("no mount namespace", 77);
        if (uid != 0) {
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            say("no tmpfs mount", 77);
        chipmemory::chip chip;
        std::string error;
        std::array<uint8_t, 14> mask;
        mask.fill(0xFF);
        // 64 KB of program memory and the header do not fit.
        if (chipmemory::openchip(dir + "/chip0.mem", 65536, mask, chip, error) != chipmemory::openresult::failed)
            say("a chip file larger than the disk was opened", 1);
        const std::string big = error;
        // A small one still does.
        if (chipmemory::openchip(dir + "/chip1.mem", 4096, mask, chip, error) != chipmemory::openresult::created)
            say("a small chip file failed: " + error, 1);
        chip.flash[4095] = 0x12;
        chipmemory::closechip(chip);
        say(big, 0);
    }
    close(report[1]);
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended with signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << said;
    ASSERT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_EQ(said, "cannot allocate 69632 bytes for " + dir + "/chip0.mem: No space left on device");
}

}  // namespace
