// What bench.ini means: which programmers are attached and how they behave,
// read key by key from a table per section (the faults of a programmer from
// a table of their kinds, in benchfaults.cpp). The file as text is
// benchini's, the bench folder's files benchpaths'.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "benchpaths.h"
#include "benchini.h"
#include "parttable.h"

namespace benchconfig {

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

// The configuration bytes as a bulk erase leaves them: the part's erased
// values (configerased) under the mask, or every implemented bit 1.
std::array<uint8_t, 14> erasedconfig(const target &chip);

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
