// The bench directory: bench.ini (which programmers are attached and how they
// behave), one chip memory file per programmer, and the trace.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parttable.h"

namespace benchconfig {

// bench.ini as text: its sections and keys in file order, so that simbench
// can change one key and write the rest back as it was.
struct inikey {
    std::string key;
    std::string value;
    int line = 0;  // where the file gave it; 0 for a key set since
    bool operator==(const inikey &o) const { return key == o.key && value == o.value; }
};
struct inisection {
    std::string name;
    std::vector<inikey> keys;
    bool operator==(const inisection &) const = default;
};
struct inifile {
    std::string path;  // the file it was read from, for messages
    std::vector<inisection> sections;
};

// Reads bench.ini (never through a symbolic link). False with a message that
// names the file, and the line, when it cannot be read: a line that is not
// [section], name = value, blank or a comment, or one longer than the
// reader takes (inilines::longestline characters).
bool readinifile(const std::string &path, inifile &out, std::string &error);
// Written whole to a temporary file, read back and renamed over the old one:
// false, with bench.ini left as it was, when it would not read back as
// written (a value the reader takes otherwise, a line it cannot take). A
// section without keys reads back as no section at all, so none is written.
bool writeinifile(const std::string &path, const inifile &f, std::string &error);
const std::string *getkey(const inifile &f, const std::string &section, const std::string &key);
void setkey(inifile &f, const std::string &section, const std::string &key, const std::string &value);
void removekey(inifile &f, const std::string &section, const std::string &key);

enum class faultkind { writefail, readfail, shortreply, longreply, late, gone };

// A fault at the packet with this ordinal (1 = the first packet written after
// the programmer was opened).
inline constexpr uint32_t maxlatems = 60000;  // the longest delay of a late reply

struct fault {
    uint32_t ordinal = 0;
    faultkind kind = faultkind::writefail;
    int err = 0;  // errno of a failing write or read
    uint32_t latems = 0;  // late: how long after the read gave up the reply comes
};

struct target {
    bool attached = false;            // false: no chip on the programmer ("part = none")
    parttable::partgeometry geometry;
    uint8_t revision = 0;             // five revision bits in DEVID1
    std::array<uint8_t, 14> configmask{};  // implemented bits of each configuration byte
};

struct programmer {
    uint32_t instance = 0;
    bool present = true;   // answers the presence probe
    bool outpipe = true;   // its OUT pipe can be opened
    bool inpipe = true;    // its IN pipe can be opened
    std::array<uint8_t, 3> firmware{0, 0, 2};
    std::array<uint8_t, 3> lastbreak{0, 0, 1};
    std::array<uint8_t, 8> commstext{};
    target chip;
    std::vector<fault> faults;
};

struct bench {
    int64_t count = -1;    // device count reported; -1 = the present programmers
    bool trace = true;     // append packets and replies to the trace file
    bool hardwaretiming = false;  // timing = hardware: each exchange takes its modelled time
    std::vector<programmer> programmers;
};

inline constexpr const char *benchsection = "bench";
inline constexpr uint8_t defaultrevision = 0x04;
inline constexpr const char *defaultcommstext = "picwren";

std::string inipath(const std::string &dir);
std::string newinipath(const std::string &dir);  // bench.ini.new, written before it replaces bench.ini
std::string tracepath(const std::string &dir);
std::string chippath(const std::string &dir, uint32_t instance);
std::string sectionof(uint32_t instance);  // "programmer0"

// A bench folder that this process may use: a folder owned by this user and
// writable by nobody else. False with a message that says why not; the
// programs' files in a folder that others can change could be swapped for
// links to anything this user may write.
bool checkfolder(const std::string &dir, std::string &error);

// Opens a file of the bench without following a symbolic link and without
// waiting on a FIFO; -1 with errno set, ELOOP for a link and EINVAL for
// anything but a regular file.
int openbenchfile(const std::string &path, int flags, mode_t mode = 0644);
// Why openbenchfile failed with `err`, naming the file.
std::string openerror(const std::string &path, int err);

// Reads bench.ini of `dir` into `out`; parts named by `part` are looked up in
// the device table at `tablepath`. False with a message on any bad value.
bool loadbench(const std::string &dir, const std::string &tablepath, bench &out, std::string &error);
bool parsebench(const inifile &f, const std::string &tablepath, bench &out, std::string &error);
const programmer *findprogrammer(const bench &b, uint32_t instance);

// "ORDINAL:KIND[:ERRNO]" with KIND writefail, readfail, short, long, late or
// gone; "ORDINAL:late:MS" gives the late reply's delay (0 to 60000 ms).
bool parsefault(const std::string &text, fault &out, std::string &error);
std::string faulttext(const fault &f);
std::string kindname(faultkind k);

// "00.00.02": three bytes of one or two hex digits.
bool parseversion(const std::string &text, std::array<uint8_t, 3> &out);
std::string versiontext(const std::array<uint8_t, 3> &v);

// Text with \xNN, \0 and \\ escapes, up to 8 bytes, padded with zero bytes.
bool parsecommstext(const std::string &text, std::array<uint8_t, 8> &out);

}  // namespace benchconfig
