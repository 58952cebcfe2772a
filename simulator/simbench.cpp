// simbench: sets up and inspects a virtual bench directory (bench.ini, the
// chips' memory, the trace) from the command line.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "benchconfig.h"
#include "benchfiles.h"
#include "benchload.h"
#include "chipmemory.h"
#include "chipprotection.h"
#include "helpoptions.h"
#include "hexfilewrite.h"
#include "hextext.h"
#include "nameescape.h"
#include "numbers.h"
#include "outputend.h"
#include "outputfile.h"
#include "parttable.h"
#include "picmodel.h"
#include "runerror.h"
#include "simbenchtool.h"

namespace simbench {

namespace fs = std::filesystem;

// Printed ahead of helptext by the help command, and given to helpoptions for -h, --help and
// --version.
const char *usageline = "usage: simbench COMMAND DIR [-i|--instance INSTANCE] [ARGUMENTS]\n";
// Shown in full by help and -h; it describes each command and every bench.ini key that set can
// write.
const char *helptext = R"(
Sets up and inspects a virtual bench: the directory that MPUSBAPI_SIM names
for libmpusbapi.so. Commands that concern one programmer take -i INSTANCE
or --instance INSTANCE (0 to 126, default 0).

  init DIR PART             new bench: programmer 0 (firmware 00.00.02, last
                            break 00.00.01) with the part PART, named as in
                            picspecs.ini beside simbench (PIC18F452, 18f452) or
                            by its masked id (0420); program memory erased. An
                            existing bench in DIR is replaced.
  set DIR KEY=VALUE...      sets keys of bench.ini (see below); the whole file
                            is checked before it is written. A key of [bench]
                            goes there, any other to the programmer's section;
                            programmerN.KEY=VALUE names the section outright.
                            Changing the target gives a fresh, erased chip.
  fault DIR ORDINAL KIND [ERRNO]
                            adds a fault at the packet with that ordinal (1 =
                            the first packet after the programmer was opened).
                            KIND: writefail (errno 5 unless given), readfail
                            (errno 110 unless given), short, long, late (the
                            read times out, errno 110, and the reply comes into
                            the pipe 0 ms after, or the MS of late:MS, up to
                            60000), gone.
  fault DIR clear           removes all faults of the programmer.
  load DIR FILE.hex         puts the file's bytes into the chip directly:
                            program memory, ID locations 0x200000-0x200007,
                            configuration bytes 0x300000-0x30000D. The file
                            is read as flashwren reads it (a damaged or cut
                            file is refused, naming the line) and must be a
                            regular file; nothing is loaded from a file that
                            is refused.
  erase DIR                 erases the chip from the bench side.
  vpp DIR on|off            switches the programming voltage from the bench side.
  show DIR                  part, Vpp, configuration bytes, ID locations,
                            what the configuration protects (when anything)
                            and which 16-byte lines of program memory hold data
                            (all programmers unless -i is given); with timing
                            = hardware also the modelled hardware time of the
                            programmer's last session.
  export DIR FILE           program memory as Intel HEX: one 04 record, 16-byte
                            data records from address 0 to the end, the 01
                            record; lines end in CR LF.
  trace DIR [--clear]       prints the trace, or empties it.
  -h, --help                this text.
  --version                 the name and the version.

init, set, load, erase, vpp, show and export leave a programmer alone while a
program has it open: they stop with a message instead. A bench folder that
belongs to another user, or that group or others may write, is refused, and
no file of a bench is opened through a symbolic link.

bench.ini keys
  [bench]
    count = N               device count reported (default: the programmers
                            that answer the probe)
    trace = 1|0             write the trace (default 1)
    timing = off|hardware   hardware: every exchange takes the time that the
                            real programmer and chip would take (USB frames,
                            ICSP clock, programming and erase holds; default
                            off)
  [programmerN]             N: instance number
    present = 1|0           answers the presence probe (default 1)
    outpipe = 1|0           its OUT pipe can be opened (default 1)
    inpipe = 1|0            its IN pipe can be opened (default 1)
    firmware = 00.00.02     firmware version (default 00.00.02)
    lastbreak = 00.00.01    last break version (default 00.00.01)
    commstext = picwren     communications test text, up to 8 bytes, padded
                            with zero bytes; escapes \xNN, \0, \s (blank), \\
    part = PIC18F452        target from the device table; none = no chip
    revision = 04           revision bits of DEVID1, 00 to 1F (default 04)
    deviceid = 0420         explicit geometry, or overriding the part's:
    flashsize = 32768         masked id, program memory bytes, panel size
    panelsize = 8192          (default: the program memory), write buffer
    writebuffer = 8           per panel (8, 16, 32, 64), erase style old|new,
    erase = old               and a name for show
    name = my part
    configmask = 00 27 ...  implemented bits of each configuration byte, 14
                            hex bytes (default: the part's configmask in
                            picspecs.ini; all bits for a target given by
                            deviceid)
    faults = 3:writefail:5, 9:short, 10:late, 12:gone

Files in DIR: bench.ini, chipN.mem (memory of programmer N's chip), trace.txt.
)";

// The part is looked up before DIR is touched, so an unknown part name leaves an existing bench as
// it was.
void init(const std::string &dir, const std::string &part) {
    parttable::partgeometry g;
    std::array<uint8_t, 14> mask{};
    std::string error;
    if (!parttable::findpart(tablepath(), part, g, mask, error)) throw toolerror(error);
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        // Made for this user alone to change (the umask may take more away).
        const fs::path parent = fs::path(dir).parent_path();
        // Parents are created as needed; a failure there is left for the mkdir below to report.
        if (!parent.empty()) fs::create_directories(parent, ec);
        // EEXIST is let through because the folder may appear between the exists check and mkdir;
        // the is_directory check below still refuses a path that is a plain file.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            throw toolerror("cannot create directory " + dir + ": " + std::strerror(errno));
    }
    if (!fs::is_directory(dir)) throw toolerror("cannot create directory " + dir);
    // The folder check runs before anything in DIR is removed, so a refused folder loses none of
    // its files.
    checkfolder(dir);
    // Replace our own files only: DIR may hold other things. No chip file is
    // taken from a program that has it open.
    heldchips held;
    // Only chip files (names that chipfileinstance recognises), bench.ini, its .new companion and
    // trace.txt are collected; any other entry in DIR stays.
    std::vector<fs::path> ours;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        uint32_t instance = 0;
        if (chipfileinstance(name, instance)) {
            held.hold(entry.path().string(), instance);
            ours.push_back(entry.path());
        } else if (name == "bench.ini" || name == "bench.ini.new" || name == "trace.txt") {
            ours.push_back(entry.path());
        }
    }
    // Removal errors are ignored through ec: a file that is already gone is what is wanted.
    for (const fs::path &path : ours) fs::remove(path, ec);
    // The new bench.ini holds only trace = 1 and programmer 0's section; every other key takes its
    // default when the bench is read.
    benchconfig::inifile f;
    benchconfig::setkey(f, benchconfig::benchsection, "trace", "1");
    const std::string s = benchconfig::sectionof(0);
    benchconfig::setkey(f, s, "firmware", "00.00.02");
    benchconfig::setkey(f, s, "lastbreak", "00.00.01");
    benchconfig::setkey(f, s, "commstext", benchconfig::defaultcommstext);
    // The part is written as the name findpart returned, so a part given by its masked id (0420)
    // is stored under the table's name.
    benchconfig::setkey(f, s, "part", g.name);
    benchconfig::setkey(f, s, "revision", hextext::hex2(benchconfig::defaultrevision));
    writebench(dir, f);
    // The file just written is read back so that programmer 0's chip is opened from the same
    // parsed bench that the other commands use.
    const benchconfig::bench b = readbench(dir);
    openedchip c;
    openbenchchip(dir, programmerin(b, 0), c);
    // The trace is created empty, or emptied if a trace.txt survived; openbenchfile opens it
    // without following a symbolic link.
    const int trace = benchconfig::openbenchfile(benchconfig::tracepath(dir), O_WRONLY | O_CREAT | O_TRUNC);
    if (trace < 0) throw toolerror("cannot create " + benchconfig::tracepath(dir) + ": " + std::strerror(errno));
    ::close(trace);
    std::cout << "bench " << nameescape::escaped(dir) << ": programmer 0 with a " << nameescape::escaped(g.name)
              << ", program memory erased\n";
}

// Keys that define the chip itself; set discards the chip file of a programmer whose target key
// changes. The match ignores case, so PART counts as well; revision, name and the other keys are
// not in this list and leave the chip's memory alone.
bool istargetkey(const std::string &key) {
    static const char *keys[] = {"part", "deviceid", "flashsize", "panelsize", "writebuffer", "erase", "configmask"};
    for (const char *k : keys)
        if (strcasecmp(key.c_str(), k) == 0) return true;
    return false;
}

// Blanks around a value are not kept: the reader strips them.
std::string trimmedvalue(const std::string &v) {
    // For example "  8\t" gives "8"; a value of blanks only gives "", which set treats as removing
    // the key.
    const size_t a = v.find_first_not_of(" \t"), b = v.find_last_not_of(" \t");
    return a == std::string::npos ? "" : v.substr(a, b - a + 1);
}

void set(const std::string &dir, uint32_t instance, const std::vector<std::string> &assignments) {
    // set with no assignments is a usage error (exit 2), not an empty write.
    if (assignments.empty()) throw usageerror("set needs KEY=VALUE");
    benchconfig::inifile f = readini(dir);
    // Nothing of the bench changes under a program that has a programmer of
    // it open: every chip file is held until the new bench.ini stands.
    heldchips held;
    {
        // Chips are held only if the current file parses; a bench.ini that is already broken holds
        // nothing here, though a chip named by a target key below is still held.
        benchconfig::bench current;
        std::string error;
        if (benchconfig::parsebench(f, tablepath(), current, error))
            for (const auto &p : current.programmers) held.hold(benchconfig::chippath(dir, p.instance), p.instance);
    }
    // Instances whose target keys change; their chip files are removed only after the new
    // bench.ini has been written.
    std::vector<uint32_t> newtargets;
    for (const std::string &a : assignments) {
        const size_t eq = a.find('=');
        // "=8" has no key and is refused; "part=" is accepted and removes the key.
        if (eq == std::string::npos || eq == 0) throw usageerror("not KEY=VALUE: " + a);
        std::string key = a.substr(0, eq);
        const std::string value = trimmedvalue(a.substr(eq + 1));
        // Without a dot the key goes to the section of the -i instance, 0 by default.
        std::string section = benchconfig::sectionof(instance);
        uint32_t target = instance;
        bool targeted = true;
        // A dotted key names its section outright: "programmer3.part=PIC18F452" gives section
        // programmer3, key part and target 3, whatever -i says.
        const size_t dot = key.find('.');
        if (dot != std::string::npos) {
            section = key.substr(0, dot);
            key = key.substr(dot + 1);
            // A section that names no programmer has no chip to replace; the
            // bench refuses it when the file is checked.
            targeted = false;
            // The prefix is matched without regard to case; the section name is kept as it was
            // typed.
            if (strncasecmp(section.c_str(), "programmer", 10) == 0) {
                const numbers::parsed<uint64_t> n = numbers::decimal(section.substr(10), 0xFFFFFFFFu);
                // A suffix that is not a decimal number up to 0xFFFFFFFF (programmerX, for
                // example) targets no chip; the section is still written, and the check of the
                // whole file decides about it.
                targeted = static_cast<bool>(n);
                target = static_cast<uint32_t>(n.value);
            }
        } else if (strcasecmp(key.c_str(), "count") == 0 || strcasecmp(key.c_str(), "trace") == 0 ||
                   strcasecmp(key.c_str(), "timing") == 0) {
            section = benchconfig::benchsection;
        }
        if (value.empty()) benchconfig::removekey(f, section, key);
        else benchconfig::setkey(f, section, key, value);
        // The chip file is held here as well, because the target may be a programmer that had no
        // chip file held above.
        if (targeted && istargetkey(key)) {
            newtargets.push_back(target);
            held.hold(benchconfig::chippath(dir, target), target);
        }
    }
    // The changed file is written before any chip file is removed, so if writebench throws, every
    // chip keeps its memory.
    writebench(dir, f);
    std::error_code ec;
    // Each removed file makes the next opening start with a fresh, erased chip; errors are
    // ignored, since a programmer may have had no chip file yet.
    for (uint32_t t : newtargets) fs::remove(benchconfig::chippath(dir, t), ec);
}

void fault(const std::string &dir, uint32_t instance, const std::vector<std::string> &args) {
    benchconfig::inifile f = readini(dir);
    const std::string section = benchconfig::sectionof(instance);
    // "clear" alone removes the whole faults key of the -i programmer.
    if (args.size() == 1 && args[0] == "clear") {
        benchconfig::removekey(f, section, "faults");
    } else {
        if (args.size() < 2 || args.size() > 3) throw usageerror("fault needs ORDINAL KIND [ERRNO], or ORDINAL late[:MS]");
        // The arguments are joined in the form that a faults list uses, e.g. "3", "writefail", "5"
        // become "3:writefail:5"; "10", "late:200" become "10:late:200".
        std::string text = args[0] + ":" + args[1] + (args.size() == 3 ? ":" + args[2] : "");
        benchconfig::fault parsed;
        std::string error;
        // The fault is checked and then stored as faulttext writes it, not as it was typed.
        if (!benchconfig::parsefault(text, parsed, error)) throw toolerror(error);
        const std::string *old = benchconfig::getkey(f, section, "faults");
        // The new fault is appended to the list after ", ": an old "9:short" becomes "9:short,
        // 3:writefail:5". An empty old value is replaced, not prefixed.
        std::string list = old && !old->empty() ? *old + ", " : "";
        benchconfig::setkey(f, section, "faults", list + benchconfig::faulttext(parsed));
    }
    // The programmer's existence is checked against the bench now on disk, not against f, and
    // before anything is written.
    if (!benchconfig::findprogrammer(readbench(dir), instance))
        throw toolerror("no programmer " + std::to_string(instance) + " on this bench");
    writebench(dir, f);
}

void load(const std::string &dir, uint32_t instance, const std::string &file) {
    if (file.empty()) throw usageerror("load needs the name of a HEX file");
    const benchconfig::bench b = readbench(dir);
    const benchconfig::programmer &p = programmerin(b, instance);
    // The chip's absence is reported before the HEX file is read at all.
    if (!p.chip.attached) throw toolerror("programmer " + std::to_string(instance) + " has no chip");
    // Read whole before the chip is touched: nothing of a refused file is loaded.
    benchload::chipbytes bytes;
    try {
        // The flash size is passed so that the reader can measure addresses against this chip's
        // program memory.
        bytes = benchload::readfile(file, p.chip.geometry.flashsize);
    } catch (const runerror::runfailure &e) {
        // The HEX reader's hint says what is wrong and where, as flashwren's does.
        throw toolerror(e.hint.empty() ? e.what() : e.hint);
    }
    openedchip c;
    // The chip file is opened only after the whole file has been read, so a refused file leaves
    // the chip as it was.
    openbenchchip(dir, p, c);
    // The programmer's configuration mask is passed along with the bytes.
    benchload::putinto(bytes, c.chip, p.chip.configmask);
}

void erase(const std::string &dir, uint32_t instance) {
    const benchconfig::bench b = readbench(dir);
    const benchconfig::programmer &p = programmerin(b, instance);
    openedchip c;
    openbenchchip(dir, p, c);
    // Memory is erased to the erased configuration derived from the programmer's chip settings,
    // and the write buffers are emptied too.
    chipmemory::erasememory(c.chip, benchconfig::erasedconfig(p.chip));
    chipmemory::clearbuffers(*c.chip.state);
}

void vpp(const std::string &dir, uint32_t instance, const std::string &state) {
    if (state != "on" && state != "off") throw usageerror("vpp takes on or off");
    const benchconfig::bench b = readbench(dir);
    const benchconfig::programmer &p = programmerin(b, instance);
    openedchip c;
    openbenchchip(dir, p, c);
    // No notes vector is given, so nothing this bench-side change causes is collected for the
    // trace.
    picmodel::setvpp(picmodel::target{&c.chip, &p.chip, nullptr}, state == "on");
}

int run(int argc, char **argv) {
    // Command words start after the program name: args[0] is the command and args[1] is DIR.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) throw usageerror("no command");
    // Help and version are recognised only in first place; after a command they count as ordinary
    // arguments.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")
        return helpoptions::commandline(argc, argv, {"simbench", PICWREN_VERSION, usageline, helptext});
    if (args[0] == "help") {
        std::cout << usageline << helptext;
        return 0;
    }
    const std::string command = args[0];
    // Every command from here on needs DIR, and it must come right after the command.
    if (args.size() < 2) throw usageerror(command + " needs the bench directory");
    const std::string dir = args[1];
    // -1 stands for no -i given: show then covers every programmer, and the other commands use
    // instance 0.
    int64_t instance = -1;
    std::vector<std::string> rest;
    // -i may appear anywhere after DIR; every other argument keeps its order in rest.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "-i" || args[i] == "--instance") {
            if (i + 1 >= args.size()) throw usageerror(args[i] + " needs a number");
            const std::string &n = args[++i];
            // The programs probe instances 0 to 126: a programmer beyond is never reached.
            const numbers::parsed<uint64_t> number = numbers::decimal(n, 126);
            // Besides the 0 to 126 range, anything longer than three characters is refused, e.g.
            // 0012.
            if (!number || n.size() > 3) throw usageerror("not an instance number (0 to 126): " + n);
            instance = static_cast<int64_t>(number.value);
        } else {
            rest.push_back(args[i]);
        }
    }
    const uint32_t one = instance < 0 ? 0 : static_cast<uint32_t>(instance);
    // Exact argument count for the commands that have one; set, fault and trace check their own.
    auto needs = [&](size_t n) {
        if (rest.size() != n) throw usageerror(command + ": wrong number of arguments");
    };
    if (command == "init") {
        needs(1);
        init(dir, rest[0]);
    } else if (command == "set") {
        set(dir, one, rest);
    } else if (command == "fault") {
        fault(dir, one, rest);
    } else if (command == "load") {
        needs(1);
        load(dir, one, rest[0]);
    } else if (command == "erase") {
        needs(0);
        erase(dir, one);
    } else if (command == "vpp") {
        needs(1);
        vpp(dir, one, rest[0]);
    } else if (command == "show") {
        needs(0);
        // show alone gets the raw value, so that -1 selects all programmers.
        show(dir, instance);
    } else if (command == "export") {
        needs(1);
        exporthex(dir, one, rest[0]);
    } else if (command == "trace") {
        trace(dir, rest);
    } else {
        throw usageerror("unknown command " + command);
    }
    return 0;
}

}  // namespace simbench

namespace {

int session(int argc, char **argv) {
    try {
        return simbench::run(argc, argv);
    } catch (const simbench::usageerror &e) {
        std::cerr << "simbench: " << nameescape::escaped(e.what()) << "\n(simbench --help shows the commands)\n";
        // Usage errors exit with 2 and point to --help; every other failure exits with 1.
        return 2;
    } catch (const std::exception &e) {
        // The message quotes names (folders, files, parts, values of
        // bench.ini): shown escaped as a whole, so that none forges a line.
        std::cerr << "simbench: " << nameescape::escaped(e.what()) << "\n";
        return 1;
    }
}

}  // namespace

// The exit status of the session goes through outputend::finish, and main returns what finish
// returns.
int main(int argc, char **argv) { return outputend::finish(session(argc, argv)); }
