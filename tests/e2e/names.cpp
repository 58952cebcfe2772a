// Names through every message that prints one: file names, the bench folder,
// the program's folder and a part name from the device table. Each name of
// the table (a line end that would forge a line, an escape sequence, a
// carriage return, a backslash, a long UTF-8 name) must show escaped, and the
// run must otherwise go as it goes for an ordinary name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "benchrun.h"
#include "hexrecord.h"

namespace {

namespace fs = std::filesystem;
using benchrun::outcome;

// One name under test: `raw` is the exact bytes put into a file name, argument, typed line or ini
// value, and `shown` is how every message must print it, with control characters and backslashes
// escaped.
struct namerow {
    const char *what;
    std::string raw, shown;
    bool inaline;  // can be typed on one line of input or of an ini file
};

// Eight repetitions of a segment mixing accented Latin, CJK and an emoji make a long multibyte
// name; its raw and shown forms are equal, so the cases check that it passes through unchanged
// rather than escaped.
std::string longutf8() {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "Grüße-日本語-😀-";
    return s;
}

// Built once on the first call and returned by reference. In `shown`, a line feed becomes \n, the
// escape byte \e, BEL \x07, a carriage return \r, and a backslash is doubled; only the newline row
// cannot be written on one line.
const std::vector<namerow> &namerows() {
    static const std::vector<namerow> rows = {
        {"newline", "a\nflashwren: success", "a\\nflashwren: success", false},
        {"escape", "\x1b]0;owned\x07x", "\\e]0;owned\\x07x", true},
        {"carriagereturn", "fw\rsuccess", "fw\\rsuccess", true},
        {"backslash", "C:\\new", "C:\\\\new", true},
        {"longutf8", longutf8(), longutf8(), true},
    };
    return rows;
}

// The Intel HEX end-of-file record.
const std::string endrecord = ":00000001FF";
// A file that reads without warnings: four data bytes at address 0, then the end record, with CRLF
// line ends.
const std::string goodhex = testhex::record(0, 0, {1, 2, 3, 4}) + "\r\n" + endrecord + "\r\n";

// One run: the working folder and a bench with a PIC18F452 are made fresh.
struct place {
    benchrun::scratch folder{"names"};
    // The working folder and the bench are siblings in one scratch folder, so a case can make
    // further folders (a program's bin, a named bench) beside them.
    fs::path work = folder.path / "work", bench = folder.path / "bench";
    // The working folder must exist before simbench runs in it to create the bench.
    place() {
        fs::create_directories(work);
        benchrun::tool({"simbench", "init", bench.string(), "PIC18F452"}, work);
    }
    // `bin` chooses the folder the program is run from, so a case can run a copy with its own
    // picspecs.ini; `benchdir` lets a case point the run at a bench folder other than this place's
    // own.
    outcome run(const std::vector<std::string> &argv, const std::string &input = "", fs::path bin = PICWREN_BIN_DIR,
                fs::path benchdir = {}) const {
        benchrun::runspec r;
        r.argv = argv;
        r.dir = work;
        r.input = input;
        // An empty `benchdir` means this place's own bench.
        r.bench = benchdir.empty() ? bench : benchdir;
        r.bin = bin;
        r.seconds = 60;
        return benchrun::run(r);
    }
};

// Each message that prints a name: it sets the run up with the name and
// gives what the run must print with the name shown.
struct messagecase {
    const char *what;
    bool needsaline;  // the name must fit on one line (typed, or in an ini file)
    // Gets the name row and a fresh place, sets the run up, runs it and makes all its own
    // expectations.
    std::function<void(const namerow &, const place &)> check;
};

// Wrapping both in line feeds makes only a whole line match, including the first line of `text`;
// e.g. text "a\nb\n" becomes "\na\nb\n", which holds "\nb\n". A last line without a trailing line
// feed does not match.
void expectline(const std::string &text, const std::string &line) {
    EXPECT_NE(("\n" + text).find("\n" + line + "\n"), std::string::npos) << "no line\n" << line << "\nin\n" << text;
}

// A name that holds a control character must not reach the output raw.
void expectnoraw(const outcome &o, const namerow &n) {
    // When nothing needs escaping the raw name appears legitimately, so there is nothing to rule
    // out.
    if (n.raw == n.shown) return;
    EXPECT_EQ(o.out.find(n.raw), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(n.raw), std::string::npos) << o.err;
}

// Every check creates files, folders or table entries under the raw name and compares output
// against the shown name, so the real path works while only its printed form is escaped.
std::vector<messagecase> messagecases() {
    return {
        {"hexfilecannotbeopened", false,
         [](const namerow &n, const place &p) {
             const outcome o = p.run({"flashwren", n.raw + ".hex"});
             EXPECT_EQ(o.exitcode, 1);
             EXPECT_EQ(o.err, "flashwren: cannot open " + n.shown +
                                  ".hex: No such file or directory; check the file's name and that you may read it\n");
             expectnoraw(o, n);
         }},
        {"hexreaderwarnings", false,
         [](const namerow &n, const place &p) {
             benchrun::writefile(p.work / (n.raw + ".hex"),
                                 "; a note\r\n" + testhex::record(0, 0, {1}) + "\r\n" + testhex::record(0, 7, {1}) +
                                     "\r\n" + testhex::record(0, 4, {0x00, 0xF0}) + "\r\n" + testhex::record(0, 0, {5}) +
                                     "\r\n" + endrecord + "\r\n" + endrecord + "\r\n");
             const outcome o = p.run({"flashwren", n.raw + ".hex"});
             EXPECT_EQ(o.exitcode, 0);
             const std::string f = "flashwren: " + n.shown + ".hex";
             EXPECT_EQ(o.err, f + " line 1 is not a record; skipped\n" + f +
                                  " line 3: record type 07 is not an Intel HEX type; skipped\n" + f +
                                  ": records after the end-of-file record at line 6 are ignored (1 records)\n" + f +
                                  ": 0xF00000-0xF00000 (1 byte): data EEPROM, not programmed\n" + f +
                                  ": no configuration bytes (0x300000-0x30000D); the chip keeps its erased "
                                  "configuration\n"
                                  // a blank PIC18F452's 0x82D8 with 0x01 in place of 0xFF at 0
                                  "checksum 0x81DA (of the file's image, not read back from the chip)\n");
             expectnoraw(o, n);
         }},
        // --all: its warning, and each run's log, which reads the file from
        // its standard input and names it all the same.
        {"allwarningsandlogs", false,
         [](const namerow &n, const place &p) {
             // One byte at 0xF00000 draws the single data-EEPROM warning, which must appear both
             // on standard error and in the log flashwren-0.log.
             benchrun::writefile(p.work / (n.raw + ".hex"), testhex::record(0, 4, {0x00, 0xF0}) + "\r\n" +
                                                                testhex::record(0, 0, {5}) + "\r\n" + endrecord + "\r\n");
             const outcome o = p.run({"flashwren", "--all", n.raw + ".hex"});
             EXPECT_EQ(o.exitcode, 0) << o.out << o.err;
             const std::string warning = "flashwren: " + n.shown + ".hex: 0xF00000-0xF00000 (1 byte): data EEPROM, not programmed";
             EXPECT_EQ(o.err, warning + "\n");
             expectnoraw(o, n);
             const std::string log = benchrun::readfile(p.work / "flashwren-0.log");
             expectline(log, warning);
             // The log is checked for the raw name too, since it names the file even though the
             // run reads it from standard input.
             if (n.raw != n.shown) {
                 EXPECT_EQ(log.find(n.raw), std::string::npos) << log;
             }
         }},
        {"hexrecorddamaged", false,
         [](const namerow &n, const place &p) {
             // The record's bytes 04 00 00 00 01 02 03 04 sum to 0x0E, so the right checksum is
             // F2; F3 makes the file damaged and the run end with exit 1.
             benchrun::writefile(p.work / (n.raw + ".hex"), ":0400000001020304F3\r\n" + endrecord + "\r\n");
             const outcome o = p.run({"flashwren", n.raw + ".hex"});
             EXPECT_EQ(o.exitcode, 1);
             EXPECT_EQ(o.err, "flashwren: " + n.shown +
                                  ".hex line 1: the record's checksum does not match; the file is damaged, build or "
                                  "copy it again\n");
             expectnoraw(o, n);
         }},
        {"readwritesthefile", false,
         [](const namerow &n, const place &p) {
             // --read writes the chip to the named file; the file must exist under its raw name
             // while the message shows it escaped.
             const outcome o = p.run({"flashwren", "--read", n.raw + ".hex"});
             EXPECT_EQ(o.exitcode, 0) << o.out << o.err;
             expectline(o.err, "wrote " + n.shown +
                                   ".hex: 32768 bytes of program memory, the ID locations erased (left out), 14 "
                                   "configuration bytes");
             EXPECT_TRUE(fs::exists(p.work / (n.raw + ".hex")));
             expectnoraw(o, n);
         }},
        {"readfilecannotbecreated", false,
         [](const namerow &n, const place &p) {
             // The folder named by the raw name does not exist, so creating chip.hex in it fails;
             // both standard output and standard error must name it escaped.
             const outcome o = p.run({"flashwren", "--read", n.raw + "/chip.hex"});
             EXPECT_EQ(o.exitcode, 1);
             expectline(o.out, "Cannot create file " + n.shown + "/chip.hex.");
             expectline(o.err, "flashwren: cannot create " + n.shown +
                                   "/chip.hex: No such file or directory; check the name and that you may write in "
                                   "its folder");
             expectnoraw(o, n);
         }},
        {"partnamefromthetable", true,
         [](const namerow &n, const place &p) {
             // A private copy of the program and its library, so that the picspecs.ini beside it
             // supplies the part name under test for device id 0420.
             const fs::path bin = p.folder.path / "bin";
             fs::create_directories(bin);
             for (const char *f : {"flashwren", "libmpusbapi.so"}) fs::copy_file(fs::path(PICWREN_BIN_DIR) / f, bin / f);
             benchrun::writefile(bin / "picspecs.ini", "[0420]\nname=" + n.raw +
                                                           "\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\n");
             // The bench describes its part itself, without that table.
             benchrun::writefile(p.bench / "bench.ini",
                                 "[bench]\ntrace = 1\n\n[programmer0]\ndeviceid = 0420\nname = PIC18F452\n"
                                 "flashsize = 0x8000\npanelsize = 0x2000\nwritebuffer = 8\nerase = old\n");
             fs::remove(p.bench / "chip0.mem");
             // One byte 01 at address 0, then an extended address of 0x0020 and one byte at
             // 0x200000, an ID location.
             benchrun::writefile(p.work / "in.hex", testhex::record(0, 0, {1}) + "\r\n" +
                                                        testhex::record(0, 4, {0x00, 0x20}) + "\r\n" +
                                                        testhex::record(0, 0, {1}) + "\r\n" + endrecord + "\r\n");
             const outcome o = p.run({"flashwren", "in.hex"}, "", bin);
             EXPECT_EQ(o.exitcode, 0) << o.out << o.err;
             expectline(o.out, "target device detected is a " + n.shown);
             // Nothing but the file's lack of configuration and the checksum:
             // 32767 x FF + 01 + 14 x FF (a table without configmask counts
             // every bit), the ID byte programmed.
             EXPECT_EQ(o.err,
                       "flashwren: in.hex: no configuration bytes (0x300000-0x30000D); the chip keeps its erased "
                       "configuration\nchecksum 0x8CF4 (of the file's image, not read back from the chip)\n");
             expectnoraw(o, n);
         }},
        {"partnamebeyondtheflash", true,
         [](const namerow &n, const place &p) {
             // The same private program and table as the case above, here reached through a
             // message about the flash's bounds.
             const fs::path bin = p.folder.path / "bin";
             fs::create_directories(bin);
             for (const char *f : {"flashwren", "libmpusbapi.so"}) fs::copy_file(fs::path(PICWREN_BIN_DIR) / f, bin / f);
             benchrun::writefile(bin / "picspecs.ini", "[0420]\nname=" + n.raw +
                                                           "\npanelsize=8192\npanelcount=4\nbytestowriteperpanel=8\n");
             benchrun::writefile(p.bench / "bench.ini",
                                 "[bench]\ntrace = 1\n\n[programmer0]\ndeviceid = 0420\nname = PIC18F452\n"
                                 "flashsize = 0x8000\npanelsize = 0x2000\nwritebuffer = 8\nerase = old\n");
             fs::remove(p.bench / "chip0.mem");
             // Extended address 0x0001 puts the byte at 0x010000, past the 32 KB flash ending at
             // 0x007FFF, so the run stops with exit 1 and names the part.
             benchrun::writefile(p.work / "in.hex", testhex::record(0, 4, {0x00, 0x01}) + "\r\n" +
                                                        testhex::record(0, 0, {1}) + "\r\n" + endrecord + "\r\n");
             const outcome o = p.run({"flashwren", "in.hex"}, "", bin);
             EXPECT_EQ(o.exitcode, 1);
             expectline(o.out, "program memory data at 0x010000-0x010000 (1 byte) reaches beyond the flash of the " +
                                   n.shown + " (0x000000-0x007FFF).");
             expectnoraw(o, n);
         }},
        {"tableinthefolderoftheprogram", false,
         [](const namerow &n, const place &p) {
             // The program's own folder carries the raw name, and its table lacks [0420], so the
             // failure message prints the table's path with that folder shown escaped.
             const fs::path bin = p.folder.path / n.raw;
             fs::create_directories(bin);
             for (const char *f : {"flashwren", "libmpusbapi.so"}) fs::copy_file(fs::path(PICWREN_BIN_DIR) / f, bin / f);
             benchrun::writefile(bin / "picspecs.ini", "[0440]\nname=PIC18F4620\n");
             benchrun::writefile(p.bench / "bench.ini",
                                 "[bench]\ntrace = 1\n\n[programmer0]\ndeviceid = 0420\nname = PIC18F452\n"
                                 "flashsize = 0x8000\npanelsize = 0x2000\nwritebuffer = 8\nerase = old\n");
             fs::remove(p.bench / "chip0.mem");
             benchrun::writefile(p.work / "in.hex", goodhex);
             const outcome o = p.run({"flashwren", "in.hex"}, "", bin);
             EXPECT_EQ(o.exitcode, 1);
             EXPECT_EQ(o.err, "flashwren: no entry for device id 0x0420 revision 0x04 in " +
                                  (p.folder.path / n.shown).string() + "/picspecs.ini; add a [0420] section for the part\n");
             expectnoraw(o, n);
         }},
        {"unexpectedarguments", false,
         [](const namerow &n, const place &p) {
             // flashwren takes one HEX file, so the name is its second argument; benchdial and
             // gridseed are given the name as their only argument. Each must exit 2, and only the
             // first line of standard error is compared.
             for (const char *program : {"flashwren", "benchdial", "gridseed"}) {
                 const outcome o = program == std::string("flashwren") ? p.run({program, "a.hex", n.raw})
                                                                       : p.run({program, n.raw});
                 EXPECT_EQ(o.exitcode, 2) << program;
                 EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1),
                           std::string(program) + ": unexpected argument '" + n.shown + "'" +
                               (program == std::string("flashwren") ? ": one HEX file at a time" : "") + "\n");
                 expectnoraw(o, n);
             }
         }},
        {"dumpfilecannotbecreated", true,
         [](const namerow &n, const place &p) {
             // Menu choice 6 asks for a file name, typed here as the raw name inside a folder that
             // does not exist; 0 then ends benchdial.
             const outcome o = p.run({"benchdial"}, "6\n" + n.raw + "/dump.hex\n0\n");
             EXPECT_EQ(o.exitcode, 1);
             expectline(o.out, "Cannot create file " + n.shown + "/dump.hex.");
             EXPECT_EQ(o.err, "benchdial: cannot create " + n.shown +
                                  "/dump.hex: No such file or directory; check the name and that you may write in "
                                  "its folder\n");
             expectnoraw(o, n);
         }},
        {"benchfolderofthelibrary", false,
         [](const namerow &n, const place &p) {
             // A bench folder that does not exist: benchdial still exits 0, but the library's line
             // and benchdial's own line must both show the path escaped.
             const fs::path missing = p.folder.path / n.raw;
             const std::string shown = (p.folder.path / n.shown).string();
             const outcome o = p.run({"benchdial"}, "0\n", PICWREN_BIN_DIR, missing);
             EXPECT_EQ(o.exitcode, 0);
             EXPECT_EQ(o.err, "libmpusbapi: bench " + shown + ": cannot read " + shown +
                                  "/bench.ini: No such file or directory\nbenchdial: no programmer on the virtual "
                                  "bench " + shown + " (MPUSBAPI_SIM); the libmpusbapi line above, if any, gives the "
                                  "cause, and simbench show " + shown + " the bench's programmers\n");
             expectnoraw(o, n);
         }},
        {"simbenchfolder", false,
         [](const namerow &n, const place &p) {
             // simbench init creates the bench under the raw name; showing a missing subfolder of
             // it must fail with exactly one line of error that begins with the program's name.
             const std::string folder = (p.folder.path / n.raw).string();
             const std::string shown = (p.folder.path / n.shown).string();
             outcome o = p.run({"simbench", "init", folder, "PIC18F452"});
             EXPECT_EQ(o.exitcode, 0);
             EXPECT_EQ(o.out, "bench " + shown + ": programmer 0 with a PIC18F452, program memory erased\n");
             expectnoraw(o, n);
             o = p.run({"simbench", "show", folder + "/none"});
             EXPECT_EQ(o.exitcode, 1);
             EXPECT_EQ(o.err.rfind("simbench: ", 0), 0u) << o.err;
             EXPECT_NE(o.err.find(shown + "/none"), std::string::npos) << o.err;
             EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
             expectnoraw(o, n);
         }},
    };
}

struct combination {
    namerow name;
    messagecase message;
};
// Prints both parts, so a failure names the message and the name it was run with.
void PrintTo(const combination &c, std::ostream *os) { *os << c.message.what << " " << c.name.what; }

// The newline row is paired only with messages that need no line, so 3 of the 13 messages skip it,
// giving 13 x 5 - 3 = 62 cases.
std::vector<combination> combinations() {
    std::vector<combination> v;
    for (const messagecase &m : messagecases())
        for (const namerow &n : namerows())
            if (n.inaline || !m.needsaline) v.push_back({n, m});
    return v;
}

class names : public testing::TestWithParam<combination> {};

// Each case gets its own place, so files, folders and bench changes from one case never reach
// another.
TEST_P(names, shownescaped) {
    const place p;
    GetParam().message.check(GetParam().name, p);
}

// Test names join the message's and the row's `what`, e.g. hexrecorddamaged_backslash; both use
// only letters, as test names require.
INSTANTIATE_TEST_SUITE_P(messages, names, testing::ValuesIn(combinations()), [](const auto &info) {
    return std::string(info.param.message.what) + "_" + info.param.name.what;
});

}  // namespace
