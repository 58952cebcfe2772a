// flashwren's command line: flashwren [OPTIONS] [FILE.hex]. Read whole before
// the programmer is opened; a usage error opens nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace options {

// What the command line asks for.
struct commandline {
    bool help = false;                    // -h, --help
    bool version = false;                 // --version
    std::optional<int32_t> instance;      // -i, --instance N: that programmer, no prompt
    bool verify = false;                  // --verify: read back and compare after writing
    std::optional<std::string> readfile;  // --read FILE.hex: the chip into this file
    bool all = false;                     // --all: every attached programmer at once
    bool erase = false;                   // --erase: bulk-erase the chip, nothing written
    bool blankcheck = false;              // --blank-check: is the whole chip erased?
    bool info = false;                    // --info: the programmer's and the chip's particulars
    bool parts = false;                   // --parts [NAME]: the device table's parts (NAME: the file argument)
    bool list = false;                    // --list: the attached programmers, one line each
    std::optional<std::string> port;      // --port LOCATION: the programmer plugged in there
    // --input-name NAME: what the messages call the records read from
    // standard input (--all's runs: the file that --all read). Not in the usage.
    std::optional<std::string> inputname;
    // The HEX file to program; empty (none given, or "-") reads standard input.
    // With --parts, the part name to look for.
    std::string hexfile;
};

// The highest instance index there is: the programmer search probes 0 to 126.
inline constexpr int32_t maxinstance = 126;

struct parsed {
    commandline line;
    std::string error;  // empty when the arguments are well formed
};

// Reads the arguments (without the program name). An argument that starts
// with "-" and is not "-" itself is an option until "--"; the first other
// argument is the HEX file, and a second one, or an empty one, is an error.
// Options with a value take it as the next argument or after "="
// (--instance=2, also -i2); a value that begins with "-" is an error unless
// it follows "--" (--read -- -odd.hex), which then also ends the options.
parsed parse(const std::vector<std::string> &arguments);
parsed parse(int argc, char **argv);

// "usage: flashwren [-h|--help] ... [FILE.hex]" with its line end.
std::string usageline();
// The usage line, what the program does, each option with its text, exit codes.
std::string helptext();
// "flashwren <version>" with its line end.
std::string versionline();

// What main does before any session: a usage error (its line and the usage
// line on `err`, 2), help or version (on `out`, 0; 1 when `out` cannot be
// written). -1 when a session is to run.
int answer(const parsed &p, std::ostream &out, std::ostream &err);

}  // namespace options
