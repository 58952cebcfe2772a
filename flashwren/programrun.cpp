#include "programrun.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "bytestring.h"
#include "checksum.h"
#include "chipops.h"
#include "deviceid.h"
#include "devicetable.h"
#include "globaldata.h"
#include "hexfileread.h"
#include "hextext.h"
#include "interruption.h"
#include "linesaside.h"
#include "nameescape.h"
#include "picprocs.h"
#include "readback.h"
#include "runerror.h"
#include "usbprocs.h"
#include "versiongate.h"

namespace programrun {

namespace {

std::string devicename;  // set by lookupdevice: the part's name in the table

void say(const char *line) { std::cout << line << "\n"; }

// The report of a run that met a programmer gone from the bus, and its hint.
constexpr const char *disconnected = "programmer disconnected";
constexpr const char *disconnectedhint =
    "the programmer left the USB bus during the run; check the cable, plug the programmer in again and run again";
constexpr const char *notansweringhint =
    "power-cycle the programmer (unplug it and plug it in again), then run again";

// Time-outs in a row after which the programmer counts as no longer answering.
constexpr int timeoutlimit = 3;
// Time-outs in a whole run: each holds Vpp on for a second, so a programmer
// that times out off and on ends the run too.
constexpr int timeoutbudget = 5;

bool programmergone() { return usbprocs::lasterror == usbprocs::invalidhandle; }

// Ends the run after a failed exchange with what the link knows of the
// programmer (gone, or not answering, each with its hint), or else with the
// plain failure line.
[[noreturn]] void failusb() {
    if (programmergone()) runerror::fail(disconnected, disconnectedhint);
    if (usbprocs::notanswering) runerror::fail("programmer not answering", notansweringhint);
    runerror::fail(picprocs::usbfailed);
}

// Vpp up (0) or down (1): the run cannot go on without it.
void switchvpp(uint8_t argument) {
    if (!picprocs::setvpp(argument)) failusb();
}

// Vpp down. A stall (which the library has cleared), a time-out or an I/O
// error may be passing, and Vpp must not stay on: such a failure is tried
// once more.
bool lowervpp() {
    if (picprocs::setvpp(1)) return true;
    if (!usbprocs::mightpass()) return false;
    return picprocs::setvpp(1);
}

// Vpp off and the programmer closed, at the end of the run however it ends
// (`cause`: the message of the error that ends it, empty for a run that got
// to its end). If lowering Vpp fails, its own error is the one raised and
// the programmer stays open; with the programmer gone that error says so.
// Otherwise the hint gives the run's own cause and what to do about Vpp.
void endsession(const std::string &cause) {
    if (lowervpp()) {
        picprocs::closeprogrammer();
        return;
    }
    if (programmergone()) runerror::fail(disconnected, disconnectedhint);
    // Pipes that never opened never carried a Vpp-up either.
    if (usbprocs::outpipe == -1 || usbprocs::inpipe == -1) runerror::fail(picprocs::usbfailed);
    std::string why = usbprocs::linkcause();
    if (!cause.empty() && cause != why && cause != picprocs::usbfailed)
        why = cause + (why.empty() ? "" : "; then " + why);
    runerror::fail(picprocs::usbfailed, (why.empty() ? "" : runfailed + why + "; ") + vppmaybeon);
}

// After each exchange of the erase, the group writes and the configuration
// write: a programmer gone from the bus, or one that has stopped answering,
// ends the run at once instead of failing every packet that is left.
void checkprogrammer() {
    if (programmergone()) runerror::fail(disconnected, disconnectedhint);
    if (usbprocs::notanswering) runerror::fail("programmer not answering", notansweringhint);
    if (usbprocs::timeoutsinrow >= timeoutlimit)
        runerror::fail("programmer not answering: " + std::to_string(usbprocs::timeoutsinrow) + " time-outs in a row",
                       notansweringhint);
    if (usbprocs::timeoutsinrun > timeoutbudget)
        runerror::fail("programmer not answering: " + std::to_string(usbprocs::timeoutsinrun) + " time-outs in this run",
                       notansweringhint);
}

// A write whose exchange failed may still have taken: once the link is back
// in step the chip is read there (readback::readsback), and the write counts
// as done when it holds what was to be written, which a line on standard
// error says. Nothing is written again.
void saywritten(const std::string &what, int32_t address) {
    std::cout.flush();
    std::cerr << runerror::modulename() << ": " << what << " at " << hextext::address(static_cast<uint32_t>(address))
              << ": its exchange failed, but the chip reads back what was written; counted as written\n"
              << std::flush;
}

// The write group at this offset, in every panel.
bool groupreadsback(int32_t offset) {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    for (int32_t panel = 0; panel < spec.panelcount; ++panel) {
        const int32_t address = panel * spec.panelsize + offset;
        if (!readback::readsback(address, globaldata::memimage + address, nullptr, spec.bytestowriteperpanel))
            return false;
    }
    saywritten("write group", offset);
    return true;
}

bool configreadsback() {
    if (!readback::readsback(readback::configaddress, globaldata::configbytes.data(),
                             globaldata::devicespec.configmask.data(), readback::configsize))
        return false;
    saywritten("the configuration", readback::configaddress);
    return true;
}

bool idsreadback() {
    if (!readback::readsback(readback::idaddress, globaldata::idlocations.data(), nullptr, readback::idsize))
        return false;
    saywritten("the ID locations", readback::idaddress);
    return true;
}

struct chipid {
    uint16_t masked;
    uint8_t revision;
};

// Reads the two id bytes and writes the device line.
chipid readdeviceid() {
    bytestring id = picprocs::readblock(deviceid::address, 2);
    if (id.size() != 2) runerror::fail(usbprocs::notanswering ? "programmer not answering" : picprocs::usbfailed);
    const chipid chip{deviceid::masked(id[0], id[1]), static_cast<uint8_t>(id[0] & 0x1F)};
    char line[48];
    std::snprintf(line, sizeof line, "device found: id=0x%04X revision=0x%02X", chip.masked, chip.revision);
    say(line);
    return chip;
}

// The device table is open for the lookup and the entry checks, and released
// when this returns or one of them ends the run. The write-size gate concerns
// only runs that write.
void lookupdevice(chipid id, bool writing) {
    const picspecs::inifile table =
        picspecs::openinifile(devicetable::tablepath(), picspecs::sectionname(id.masked));
    devicename = devicetable::lookup(table, id.masked, id.revision);
    devicetable::checkentry();
    if (writing) versiongate::checkwritesize();
}

// Firmware, Vpp and the device table entry: the same lines for every session.
chipid identifychip(bool writing) {
    say("reading firmware revision");
    versiongate::checkfirmware();
    interruption::check();
    say("bringing up vpp");
    switchvpp(0);
    interruption::check();
    say("reading device id");
    const chipid id = readdeviceid();
    lookupdevice(id, writing);
    return id;
}

// The configuration bytes. When they write-protect the configuration (WRTC
// clear), CONFIG6H goes first as 0xFF among the 14 and then alone, last:
// nothing can be written after it (DS39622K Table 3-9 note 1). A failed
// first write leaves the configuration unprotected.
bool writeconfiguration() {
    const std::array<uint8_t, 14> &config = globaldata::configbytes;
    if (!checksum::protectionof(globaldata::devicespec, config).configuration) {
        const bool written = picprocs::writeconfig();
        checkprogrammer();
        return written;
    }
    std::array<uint8_t, 14> first = config;
    first[checksum::config6h] = 0xFF;
    const bool written = picprocs::writeconfigbytes(first.data());
    checkprogrammer();
    if (!written) return false;
    const bool last = picprocs::writeconfigbyte(readback::configaddress + checksum::config6h, config[checksum::config6h]);
    checkprogrammer();
    return last;
}

writeoutcome programsteps(const options::commandline &line) {
    writeoutcome outcome;
    identifychip(true);
    allocateimage();
    std::cout.flush();  // the device lines show before the run waits for its input
    // --all's runs read the file that --all checked from standard input, and
    // name it as the file it is.
    if (line.inputname)
        hexfileread::loadhexfd(hexfileread::openhexfile("").fd, *line.inputname);
    else
        hexfileread::loadhexfile(line.hexfile);
    const std::string &recordsname = line.inputname ? *line.inputname : line.hexfile;
    const std::string filename = recordsname.empty() ? "standard input" : nameescape::escaped(recordsname);
    checkoutside(filename, devicename);
    erasedwherenotgiven(filename);
    interruption::check();
    outcome.erased = picprocs::bulkerase(picprocs::entryerasewords());
    checkprogrammer();
    writegroups(outcome);
    interruption::check();
    if (readback::idsgiven()) {
        outcome.idswritten =
            picprocs::writeidlocations(globaldata::devicespec.newstyle, globaldata::idlocations.data()) || idsreadback();
        checkprogrammer();
    }
    // Everything but the configuration is verified before the configuration
    // is written: once it protects a block, the block reads as zeros.
    if (line.verify) readback::verifymemory(std::cerr);
    interruption::check();
    outcome.configured = writeconfiguration() || configreadsback();
    checkprogrammer();
    if (line.verify) {
        readback::verifyconfig(std::cerr);  // ends the run when the configuration differs
        // Read back equal: written, whatever became of the write's exchange.
        if (!outcome.configured) saywritten("the configuration", readback::configaddress);
        outcome.configured = true;
    }
    return outcome;
}

// The chip's checksum and, for a chip read back, what its code protection
// hid from the file.
void reportchecksum(const options::commandline &line, const readback::chipcontents &contents) {
    checksum::configuration config;
    checksum::idbytes ids;
    const uint8_t *code = globaldata::memimage;
    std::size_t size = static_cast<std::size_t>(globaldata::imagesize);
    if (line.readfile) {
        std::copy_n(contents.config.begin(), config.size(), config.begin());
        std::copy_n(contents.idlocations.begin(), ids.size(), ids.begin());
        code = contents.programmemory.data();
        size = contents.programmemory.size();
        const checksum::protection p = checksum::protectionof(globaldata::devicespec, config);
        const std::string prefix = runerror::modulename() + ": " + *line.readfile + ": ";
        if (!p.code.empty())
            std::cerr << prefix << "code-protected on the chip, read as zeros (not the chip's program): "
                      << checksum::blockstext(p.code) << "\n";
        else if (p.anycode)
            std::cerr << prefix << "the chip is code-protected (blocks unknown: the device table gives no layout); "
                      << "its protected blocks read as zeros\n";
    } else {
        config = globaldata::configbytes;
        ids = globaldata::idlocations;
    }
    const std::optional<uint16_t> sum = checksum::compute(globaldata::devicespec, code, size, config, ids);
    // Without --verify nothing was read back: the sum is the file's, which
    // the chip holds only if every write took.
    const bool fileonly = !line.readfile && !line.verify && sum;
    std::cerr << checksum::line(sum) << (fileonly ? " (of the file's image, not read back from the chip)" : "")
              << "\n" << std::flush;
}

// --erase, --blank-check and --info: what they found, for after Vpp is down.
struct chipoutcome {
    bool erased = true;
    bool configerased = true;  // the configuration programmed to its erased values, where the erase keeps it
    bool erasereplylost = false;  // the erase went out, its reply did not come back as it should
    std::optional<chipops::blankresult> blank;
    std::string info;
    std::string checksumline;  // --info: the chip's checksum, on standard error as after programming
};

chipoutcome chipsteps(const options::commandline &line) {
    chipoutcome outcome;
    const chipid id = identifychip(false);
    interruption::check();
    if (line.erase) {
        usbprocs::packetwent = false;  // an erase script that is never sent leaves it so
        outcome.erased = chipops::erasechip();
        outcome.erasereplylost = !outcome.erased && usbprocs::packetwent;
        checkprogrammer();
        if (outcome.erased) {
            outcome.configerased = chipops::eraseconfiguration();
            checkprogrammer();
        }
        // An erase whose reply was lost may have taken: the blank check tells.
        if ((outcome.erased || outcome.erasereplylost) && outcome.configerased && line.verify)
            outcome.blank = chipops::blankcheck(std::cerr);
    } else if (line.blankcheck) {
        outcome.blank = chipops::blankcheck(std::cerr);
    } else {
        chipops::particulars p{picprocs::openedinstance, picprocs::programmerlocation(picprocs::openedinstance),
                               id.masked, id.revision, devicename, {}, {}, {}, {}};
        chipops::readparticulars(p, std::cerr);
        outcome.info = chipops::infotext(p);
        outcome.checksumline = checksum::line(p.checksum);
    }
    return outcome;
}

// After the session: the erase that failed, the chip that is not blank.
void reportchip(const chipoutcome &outcome) {
    if (!outcome.erased && !outcome.erasereplylost)
        runerror::fail("erase failed: the programmer did not take the bulk erase");
    if (outcome.erasereplylost && !outcome.blank)
        runerror::fail("erase failed: the bulk erase's reply was lost; the chip may be erased "
                       "(flashwren --blank-check tells)");
    if (!outcome.configerased)
        runerror::fail("erase failed: the programmer did not take the configuration write after the bulk erase");
    if (outcome.erasereplylost) {
        std::cout.flush();
        std::cerr << runerror::modulename() << ": the bulk erase's reply was lost; the blank check tells whether it "
                                               "took\n";
    }
    if (outcome.blank) {
        const bool blank = outcome.blank->c.differing == 0;
        std::cout.flush();
        std::cerr << (blank ? chipops::blankmessage(*outcome.blank)
                            : runerror::modulename() + ": " + chipops::notblankmessage(*outcome.blank))
                  << "\n" << std::flush;
        if (!blank) throw runerror::quietend{1};
    }
    std::cout << outcome.info << std::flush;
    if (!outcome.checksumline.empty()) std::cerr << outcome.checksumline << "\n" << std::flush;
}

readback::chipcontents readsteps() {
    identifychip(false);
    return readback::readchip(std::cerr);
}

}  // namespace

void run(const options::commandline &line) {
    // The HEX records on standard input are read from its file descriptor,
    // so that a signal ends the wait for them: nothing is to be read ahead
    // of them into stdin's buffer by the instance prompt.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    // --info's standard output is its lines alone: the run's go to standard error.
    std::optional<linesaside> aside;
    if (line.info) aside.emplace();
    say("initialising usb");
    try {
        if (line.port)
            picprocs::openlocation(*line.port);
        else if (line.instance)
            picprocs::openinstance(static_cast<uint32_t>(*line.instance));
        else
            picprocs::openprogrammer();
    } catch (const runerror::quietend &e) {
        throw runerror::quietend{1, e.hint};  // no programmer: nothing was programmed
    }
    // From here on a signal ends the run through the clean-up below.
    interruption::catchsignals();
    readback::chipcontents contents;
    writeoutcome outcome;
    chipoutcome chip;
    const bool onchip = line.erase || line.blankcheck || line.info;
    try {
        if (line.readfile)
            contents = readsteps();
        else if (onchip)
            chip = chipsteps(line);
        else
            outcome = programsteps(line);
    } catch (const std::exception &e) {
        endsession(e.what());
        throw;
    } catch (...) {
        endsession("");
        throw;
    }
    endsession("");
    interruption::check();
    aside.reset();
    if (onchip) reportchip(chip);
    // The file is written once Vpp is down: only a whole chip's contents.
    if (line.readfile) {
        readback::writehexfile(*line.readfile, contents);
        std::cout.flush();
        std::cerr << readback::writtenline(*line.readfile, contents) << std::flush;
    }
    const std::string failed = failuremessage(outcome);
    if (!failed.empty()) runerror::fail(failed);
    std::cout.flush();
    if (!onchip) reportchecksum(line, contents);
}

void writegroups(writeoutcome &outcome) {
    const globaldata::devicespecrecord &spec = globaldata::devicespec;
    const int32_t groups = spec.bytestowriteperpanel > 0 ? spec.panelsize / spec.bytestowriteperpanel : 0;
    for (int32_t group = 0; group < groups; ++group) {
        interruption::check();
        const int32_t offset = group * spec.bytestowriteperpanel;
        if (groupholdsdata(offset)) {
            ++outcome.groupssent;
            if (!picprocs::writechunked(offset, spec.panelcount, spec.bytestowriteperpanel) && !groupreadsback(offset))
                ++outcome.groupsfailed;
            checkprogrammer();
        }
        if (group % 16 == 15) std::cout << '*' << std::flush;
    }
    std::cout << "\n";
}

std::string failuremessage(const writeoutcome &outcome) {
    std::string failed;
    auto add = [&](const std::string &what) { failed += (failed.empty() ? "" : ", ") + what; };
    if (!outcome.erased) add("bulk erase");
    if (outcome.groupsfailed > 0)
        add(std::to_string(outcome.groupsfailed) + " of " + std::to_string(outcome.groupssent) + " write group" +
            (outcome.groupssent == 1 ? "" : "s"));
    if (!outcome.idswritten) add("ID locations write");
    if (!outcome.configured) add("configuration write");
    return failed.empty() ? "" : "programming failed: " + failed;
}

void reset() {
    releaseimage();
    devicename.clear();
}

}  // namespace programrun
