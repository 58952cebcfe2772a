// The programming run: one HEX file into the chip, from opening the
// programmer to lowering Vpp and closing it.
#pragma once
#include <cstdint>
#include <string>

#include "options.h"

namespace programrun {

// What the erase and the writes of a run came to.
struct writeoutcome {
    bool erased = true;        // the bulk erase went through
    int32_t groupssent = 0;    // write groups that held data
    int32_t groupsfailed = 0;  // of those, groups that a failed transfer left unwritten
    bool configured = true;    // the configuration write went through
    bool idswritten = true;    // the ID locations write went through (or had nothing to write)
};

// The whole session that the command line asks for, from opening the
// programmer to lowering Vpp and closing it: programming the HEX file
// (standard input when none is named): program memory, the ID locations
// when the file gives them, then the configuration (write protection last),
// with --verify reading back the first two before the configuration is
// written and the configuration after; or with --read the chip into a HEX
// file, written once the programmer is closed. Either way the chip's checksum
// goes to standard error at the end (of the image and the file's
// configuration when programming), and --read says there which blocks the
// chip's code protection read as zeros. No programmer ends it with exit code 1 after "no
// devices found". SIGINT, SIGTERM and SIGHUP, once the programmer is open,
// end it at the next step or group (or the wait for input) through the
// clean-up and the report. A run whose erase or writes failed goes on to the
// end as usual, and then ends with the report of failuremessage.
void run(const options::commandline &line);

// "programming failed: bulk erase, 3 of 1024 write groups, configuration
// write" (the parts that failed), or empty when everything went through.
std::string failuremessage(const writeoutcome &outcome);

// After loading: data for program memory beyond the part's flash ends the
// run (naming the range and the part); data EEPROM and anything else outside
// program memory, the ID locations and the configuration bytes get one
// warning line each range on standard error. filename as shown in the lines.
void checkoutside(const std::string &filename, const std::string &part);
// Only the warnings of checkoutside, which do not depend on the part.
void warnoutside(const std::string &filename);

// imagesize = panelsize x panelcount of a checked device entry; memimage that
// many bytes of 0xFF, held until reset or the end of the process.
void allocateimage();
// Gives the image's memory back (reset).
void releaseimage();

// The configuration bytes that the file does not give are set to the part's
// erased values; a file without any is told once on standard error, as
// `filename`.
void erasedwherenotgiven(const std::string &filename);

// Whether any byte of the write group at this offset, in any panel, differs
// from 0xFF.
bool groupholdsdata(int32_t offset);

// Sends every write group that holds data, a "*" after every sixteenth group,
// then the line end; counts the groups sent and failed into outcome. A
// programmer gone from the bus, or silent for three time-outs in a row, ends
// the run after the group that showed it.
void writegroups(writeoutcome &outcome);

void reset();

// The hint of a run whose Vpp-down failed: "the run failed: CAUSE; " when the
// run had a cause of its own, then vppmaybeon. --all reads it from a run's log.
inline constexpr const char *runfailed = "the run failed: ";
inline constexpr const char *vppmaybeon =
    "lowering Vpp failed, so Vpp may still be on: unplug the programmer before touching the target";

}  // namespace programrun
