/*
 * Maps a masked device id to its section of picspecs.ini and turns that entry into a
 * devicespecrecord. lookup ends the run when the section has no name, with unrecognisedhint saying
 * why, and refuses parts marked cannotprogram. It then has readentry fill globaldata::devicespec.
 * readentry only records bad flags, malformed masks and layout problems in the record.
 * entryproblem, through checkentry or on any record readentry filled, later reports the first of
 * these problems.
 */
#include "devicetable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <iostream>
#include <utility>

#include "deviceid.h"
#include "hextext.h"
#include "nameescape.h"
#include "packets.h"
#include "runerror.h"

namespace devicetable {

using picspecs::sameletters;

std::string tablepath() { return runerror::programfolder() + "/picspecs.ini"; }

std::string unrecognisedhint(const picspecs::inifile &table, uint16_t maskedid, uint8_t revision) {
    char id[40];
    // The first text leaves out the revision, since the no-chip hint names only the id. It is then
    // rewritten with the revision for the other hints.
    std::snprintf(id, sizeof id, "device id 0x%04X", maskedid);
    if (deviceid::nochipanswered(maskedid)) return deviceid::nochiphint(id);
    std::snprintf(id, sizeof id, "device id 0x%04X revision 0x%02X", maskedid, revision);
    const std::string name = picspecs::sectionname(maskedid), section = "[" + name + "]";
    const std::string restore = "restore the picspecs.ini that came with picwren";
    // The file to edit or restore: the installed table beside the program is
    // a link to the one in /etc/picwren.
    const std::string path = nameescape::escaped(runerror::filebehind(table.path));
    // The causes go from the table as a whole down to this one section, and the first that applies
    // is the hint given.
    if (table.notafile)
        return "the device table " + path + " is not a regular file (a FIFO, a device or a socket); " + restore;
    if (table.error != 0)
        return "cannot read the device table " + path + ": " + std::strerror(table.error) + "; " +
               (table.error == EACCES ? "make it readable or " : "") + restore;
    if (table.linesread == 0) return "the device table " + path + " holds no entries; " + restore;
    // Any line filed under this section shows that the section exists. Since lookup found no name
    // there, the section lacks its name line.
    const auto insection = [&](const picspecs::iniline &line) { return sameletters(line.section, name); };
    if (std::any_of(table.lines.begin(), table.lines.end(), insection))
        return "the entry " + section + " in " + path + " for " + id + " has no name; add a name line to it";
    return "no entry for " + std::string(id) + " in " + path + "; add a " + section + " section for the part";
}

namespace {

void readblocklayout(const picspecs::inifile &table, const std::string &section, globaldata::devicespecrecord &spec) {
    // The size is multiplied as 64-bit, so a large panelsize times panelcount cannot overflow
    // before panelproblem judges it.
    const picspecs::layoutentry entry =
        picspecs::readlayout(table, section, int64_t{spec.panelsize} * spec.panelcount);
    // These are cleared first, so an entry without a valid layout keeps no block ends from a
    // record filled earlier.
    spec.bootblockends.clear();
    spec.blockends.clear();
    spec.bbsizbits = 0;
    spec.layoutproblem = entry.problem;
    if (!entry.layout) return;
    spec.bootblockends.assign(entry.layout->bootends.begin(), entry.layout->bootends.end());
    spec.blockends.assign(entry.layout->blockends.begin(), entry.layout->blockends.end());
    spec.bbsizbits = entry.layout->bbsizbits;
}

globaldata::entryword readword(const picspecs::inifile &table, std::string_view section, std::string_view key) {
    globaldata::entryword word;
    if (std::optional<std::string> text = picspecs::findvalue(table, section, key)) {
        word.given = true;
        // A key that is present but does not parse becomes given with value -1. eraseproblem then
        // rejects it as outside 0 to 0xFFFF.
        word.value = picspecs::parseinteger(*text).value_or(-1);
    }
    return word;
}

}  // namespace

void refuseunprogrammable(const picspecs::inifile &table, std::string_view section, const std::string &name,
                          uint16_t maskedid) {
    const std::string why = picspecs::readstring(table, section, "cannotprogram", "");
    // A missing key reads as empty, so only parts that give a reason are refused.
    if (why.empty()) return;
    runerror::fail("cannot program the " + name + " (device id 0x" + hextext::hex4(maskedid) + "): " + why,
                   "Vpp is off again; take the " + name + " off this programmer and use one made for it");
}

std::string lookup(const picspecs::inifile &table, uint16_t maskedid, uint8_t revision) {
    const std::string section = picspecs::sectionname(maskedid);
    std::string name = picspecs::readstring(table, section, "name", "");
    // A missing section and a section without a name both read as an empty name here.
    if (name.empty()) runerror::fail("unrecognised device", unrecognisedhint(table, maskedid, revision));
    // A UTF-8 continuation byte has 10 as its top two bits. Stepping back until name[cut] is not
    // one puts the cut at a character's first byte. If a three-byte character starts at byte 1022,
    // name[1023] is a continuation byte, so cut becomes 1022 and the whole character is dropped.
    if (name.size() > maxnamelength) {
        // Cut at the start of a character, not inside one.
        std::size_t cut = maxnamelength;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    // Shown escaped: a line end or an escape sequence in the table must not
    // forge a line or drive the terminal.
    name = nameescape::escaped(name);
    // The refusal comes before the detection line and before devicespec is filled, and it uses the
    // escaped name.
    refuseunprogrammable(table, section, name, maskedid);
    std::cout << "target device detected is a " << name << "\n";
    readentry(table, section, globaldata::devicespec);
    return name;
}

void readentry(const picspecs::inifile &table, const std::string &section, globaldata::devicespecrecord &spec) {
    // A missing size reads as 0, which panelproblem rejects as less than 1.
    spec.panelsize = picspecs::readinteger(table, section, "panelsize", 0);
    spec.panelcount = picspecs::readinteger(table, section, "panelcount", 0);
    spec.bytestowriteperpanel = picspecs::readinteger(table, section, "bytestowriteperpanel", 0);
    spec.flagproblem.clear();
    auto readflag = [&](const char *key) {
        const picspecs::flag f = picspecs::readflag(table, section, key, false);
        // Only the first bad flag is kept, in the order newstyle, singlepanel, erasekeepsconfig.
        // The flag still gives its default value, false, so the record stays usable until
        // entryproblem reports the problem.
        if (f.bad && spec.flagproblem.empty()) spec.flagproblem = picspecs::flagproblem(key, nameescape::escaped(*f.bad));
        return f.value;
    };
    spec.newstyle = readflag("newstyle");
    // With no valid configmask, every configuration bit counts as implemented. A malformed mask
    // keeps this default but is marked for entryproblem.
    spec.configmask.fill(0xFF);
    spec.configmaskgiven = globaldata::maskgiven::missing;
    if (std::optional<std::string> text = picspecs::findvalue(table, section, "configmask")) {
        std::optional<std::array<uint8_t, 14>> mask = picspecs::parseconfigmask(*text);
        if (mask) spec.configmask = *mask;
        spec.configmaskgiven = mask ? globaldata::maskgiven::valid : globaldata::maskgiven::malformed;
    }
    // configerased defaults to the mask, meaning every implemented bit reads 1. A given value is
    // masked, so with mask 0x0F and configerased 0xFF the byte becomes 0x0F.
    spec.configerased = spec.configmask;
    spec.configerasedmalformed = false;
    if (std::optional<std::string> text = picspecs::findvalue(table, section, "configerased")) {
        std::optional<std::array<uint8_t, 14>> erased = picspecs::parseconfigmask(*text);
        if (erased)
            for (std::size_t i = 0; i < erased->size(); ++i) spec.configerased[i] = (*erased)[i] & spec.configmask[i];
        spec.configerasedmalformed = !erased;
    }
    // This comes after panelsize and panelcount because the layout is read against their product.
    readblocklayout(table, section, spec);
    spec.erase3c0005 = readword(table, section, "erase3c0005");
    spec.erase3c0004 = readword(table, section, "erase3c0004");
    spec.singlepanel = readflag("singlepanel");
    spec.erasekeepsconfig = readflag("erasekeepsconfig");
}

namespace {

// Whether the panel-write packets express a write group of the entry.
std::string shapeproblem(const globaldata::devicespecrecord &spec) {
    const int32_t count = spec.panelcount, bytes = spec.bytestowriteperpanel;
    const std::string countof = "panelcount " + std::to_string(count);
    const std::string bytesof = "bytestowriteperpanel " + std::to_string(bytes);
    // Groups larger than 32 bytes go out as 32-byte chunks of panel 0 only. So
    // bytestowriteperpanel 64 with panelcount 2 is refused, while 64 with panelcount 1 passes.
    if (bytes > 32 && bytes % 32 == 0) {
        // Written as 32-byte chunks of panel 0 only.
        if (count != 1) return bytesof + " over 32 needs panelcount 1, not " + std::to_string(count);
        return "";
    }
    // One panel a packet: any number of panels.
    const int32_t together = spec.singlepanel ? 1 : count;
    if (packets::panelshapefits(together, bytes)) return "";
    // Which part of the shape one panel write cannot carry.
    if (!packets::panelshapefits(1, bytes)) return bytesof + " must be 8, 16, 32 or a multiple of 32";
    if (!packets::panelshapefits(count, 8)) return countof + " must be 1, 2 or 4, or the panels written singly (singlepanel=1)";
    return countof + " x " + bytesof + " is over 32 bytes for one panel write";
}

std::string panelproblem(const globaldata::devicespecrecord &spec) {
    const int32_t size = spec.panelsize, count = spec.panelcount, bytes = spec.bytestowriteperpanel;
    const std::string countof = "panelcount " + std::to_string(count);
    const std::string bytesof = "bytestowriteperpanel " + std::to_string(bytes);
    if (size < 1 || count < 1)
        return "panelsize " + std::to_string(size) + " and " + countof + " must both be at least 1";
    // For example, 65536 times 32768 is 2^31, one more than INT32_MAX. The product is taken in 64
    // bits so this test itself cannot overflow.
    if (int64_t{size} * count > INT32_MAX)
        return "panelsize " + std::to_string(size) + " x " + countof + " is over 2147483647 bytes";
    // What a PIC18 can have: 21 address bits of program memory, and a write
    // group that lies within its panel.
    if (int64_t{size} * count > maxprogrammemory)
        return "panelsize " + std::to_string(size) + " x " + countof + " is over the " +
               std::to_string(maxprogrammemory) + " bytes of a PIC18's program memory";
    // This test comes before the shape check, so a group larger than its panel is named as such
    // rather than as a packet shape.
    if (bytes > size) return bytesof + " is over panelsize " + std::to_string(size);
    std::string shape = shapeproblem(spec);
    if (!shape.empty()) return shape;
    // Every byte of a panel lies in some write group.
    if (size % bytes != 0)
        return "panelsize " + std::to_string(size) + " is not a whole number of " + std::to_string(bytes) +
               "-byte write groups";
    return "";
}

// The bulk-erase words: 16 bits each, and 0x3C0005 is written by the
// new-style erase only.
std::string eraseproblem(const globaldata::devicespecrecord &spec) {
    // The pairs refer to the record's own fields, so the loop checks the values readentry stored.
    // An unparseable value, stored as -1, fails here.
    const std::pair<const char *, const globaldata::entryword &> words[] = {
        {"erase3c0005", spec.erase3c0005}, {"erase3c0004", spec.erase3c0004}};
    for (const auto &[key, word] : words)
        if (word.given && (word.value < 0 || word.value > 0xFFFF))
            return std::string(key) + " must be a 16-bit word (0 to 0xFFFF)";
    // erase3c0005 given with newstyle=0 is refused even when its value is a valid word.
    if (spec.erase3c0005.given && !spec.newstyle) return "erase3c0005 needs the new-style erase (newstyle=1)";
    return "";
}

}  // namespace

std::string entryproblem(const globaldata::devicespecrecord &spec) {
    // A flag that is no flag leaves the rest of the entry in doubt.
    if (!spec.flagproblem.empty()) return spec.flagproblem;
    std::string problem = panelproblem(spec);
    if (problem.empty()) problem = eraseproblem(spec);
    if (problem.empty() && spec.configmaskgiven == globaldata::maskgiven::malformed)
        problem = "configmask must be 14 hex bytes separated by blanks";
    if (problem.empty() && spec.configerasedmalformed)
        problem = "configerased must be 14 hex bytes separated by blanks";
    if (problem.empty() && !spec.layoutproblem.empty()) problem = spec.layoutproblem;
    return problem;
}

void checkentry() {
    // This judges the global devicespec, so it means something only after lookup has filled it.
    std::string problem = entryproblem(globaldata::devicespec);
    if (!problem.empty()) runerror::fail("device entry cannot be programmed: " + problem);
}

}  // namespace devicetable
