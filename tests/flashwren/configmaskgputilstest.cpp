// The configmask of every entry of the shipped table against gputils' device
// data: `gpasm -s -p <part>` lists each configuration byte that the part has,
// with the mask of its implemented bits and its default; a byte it does not
// list is 00. A new-style entry's configerased (what its chip erase restores)
// is that default under the mask.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devicetable.h"

namespace {

// One programmable row of the shipped table and the test's parameter: its section, its name, and
// its configmask and configerased strings as written, empty when the row has no such key.
struct shippedmask {
    std::string section, name;
    std::optional<std::string> configmask;
    std::optional<std::string> configerased;
    bool newstyle = false;
};

// gtest calls this to name a failing parameter, so a failure shows the section and part rather
// than the struct's bytes.
void PrintTo(const shippedmask &e, std::ostream *os) { *os << e.section << " " << e.name; }

std::vector<shippedmask> shippedmasks() {
    picspecs::inifile table = picspecs::openinifile(PICWREN_SHIPPED_TABLE);
    std::vector<shippedmask> entries;
    for (const picspecs::iniline &line : table.lines) {
        // A row is taken at the first line of its section and its later lines are skipped, since
        // they share that section with the entry just pushed.
        if (!entries.empty() && entries.back().section == line.section) continue;
        if (picspecs::findvalue(table, line.section, "cannotprogram")) continue;  // no entry to program
        // A row without a name gets an empty one, which the "PIC" check in the test then rejects.
        entries.push_back({line.section, picspecs::readstring(table, line.section, "name", ""),
                           picspecs::findvalue(table, line.section, "configmask"),
                           picspecs::findvalue(table, line.section, "configerased"),
                           picspecs::readflag(table, line.section, "newstyle", false).value});
    }
    return entries;
}

// What gpasm says of one part.
struct gputilspart {
    int exitcode = -1;
    std::vector<std::string> names;  // the "Names" lines: gpasm lists every part for a name it does not know
    std::string configrange;
    // Indexed by offset from 0x300000; a byte gpasm does not list stays 00, as the table expects
    // for unimplemented bytes.
    std::array<uint8_t, 14> mask{};
    std::array<uint8_t, 14> defaults{};
    std::vector<std::string> problems;
};

gputilspart gpasmshows(const std::string &part) {
    gputilspart shown;
    // The part name goes unquoted into a shell command, so anything but letters and digits is
    // refused before popen runs it.
    for (char c : part)
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            shown.problems.push_back("not a part name: " + part);
            return shown;
        }
    // Errors go to /dev/null: only the listing on standard output is parsed.
    const std::string command = std::string(PICWREN_GPASM) + " -s -p " + part + " 2>/dev/null";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        shown.problems.push_back("cannot run " + command);
        return shown;
    }
    std::array<bool, 14> listed{};
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        unsigned address = 0, mask = 0, byte = 0;
        if (text.rfind("Names", 0) == 0) {
            // The text after the colon keeps its leading space and trailing newline; the name
            // check in the test relies on that space.
            shown.names.push_back(text.substr(text.find(':') + 1));
        } else if (text.rfind("Config Range", 0) == 0) {
            shown.configrange = text.substr(text.find(':') + 1);
        } else if (std::sscanf(line, " Config Word : address = %x, mask = %x, default = %x", &address, &mask,
                               &byte) == 3) {
            // Unsigned, so an address below 0x300000 wraps to a large offset; 0x30000D gives 13,
            // the last byte, and 0x30000E gives 14 and is reported.
            const unsigned offset = address - 0x300000;
            // A second line for the same address or a mask wider than a byte is reported as a
            // problem, not stored.
            if (address < 0x300000 || offset >= listed.size() || mask > 0xFF || listed[offset]) {
                shown.problems.push_back("unexpected line: " + text);
                continue;
            }
            listed[offset] = true;
            shown.mask[offset] = static_cast<uint8_t>(mask);
            shown.defaults[offset] = static_cast<uint8_t>(byte);
        }
    }
    const int status = pclose(pipe);
    // A gpasm killed by a signal counts as exit code -1, which fails the exit-code assertion.
    shown.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

class shippedconfigmask : public testing::TestWithParam<shippedmask> {};

TEST_P(shippedconfigmask, isthemaskthatgputilsgives) {
    // PICWREN_GPASM is empty when the build found no gputils.
    if (std::string(PICWREN_GPASM).empty()) GTEST_SKIP() << "gputils is not installed";
    const shippedmask &e = GetParam();
    ASSERT_EQ(e.name.rfind("PIC", 0), 0u) << e.name;
    // "PIC18F452" becomes "18f452", the form the test passes to gpasm -p.
    std::string part = e.name.substr(3);
    for (char &c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const gputilspart shown = gpasmshows(part);
    ASSERT_EQ(shown.exitcode, 0);
    // More than one Names line means gpasm listed every part because it does not know this one.
    ASSERT_EQ(shown.names.size(), 1u) << "gputils does not know " << part;
    // The leading space and trailing comma keep "18f45" from matching inside "pic18f4520".
    EXPECT_NE(shown.names[0].find(" pic" + part + ","), std::string::npos) << shown.names[0];
    EXPECT_NE(shown.configrange.find("0x300000 - 0x30000D"), std::string::npos) << shown.configrange;
    for (const std::string &problem : shown.problems) ADD_FAILURE() << problem;

    ASSERT_TRUE(e.configmask) << e.section << " has no configmask";
    std::optional<std::array<uint8_t, 14>> mask = picspecs::parseconfigmask(*e.configmask);
    ASSERT_TRUE(mask) << "configmask=" << *e.configmask;
    for (std::size_t i = 0; i < mask->size(); ++i)
        EXPECT_EQ(int{(*mask)[i]}, int{shown.mask[i]}) << "at 0x" << std::hex << std::uppercase << 0x300000 + i;

    // Only a new-style chip erase restores the defaults; an old-style entry
    // keeps every implemented bit 1.
    ASSERT_EQ(e.configerased.has_value(), e.newstyle) << e.section << ": configerased on exactly the new-style rows";
    // Old-style rows stop here: no erase defaults to compare.
    if (!e.configerased) return;
    std::optional<std::array<uint8_t, 14>> erased = picspecs::parseconfigmask(*e.configerased);
    ASSERT_TRUE(erased) << "configerased=" << *e.configerased;
    // Each expected byte is gpasm's default with the unimplemented bits cleared: a default of 0x25
    // under a mask of 0x07 expects 0x05.
    for (std::size_t i = 0; i < erased->size(); ++i)
        EXPECT_EQ(int{(*erased)[i]}, int{shown.defaults[i] & shown.mask[i]})
            << "configerased at 0x" << std::hex << std::uppercase << 0x300000 + i;
}

// Each test instance is named after its part, so a failure names the part directly.
INSTANTIATE_TEST_SUITE_P(table, shippedconfigmask, testing::ValuesIn(shippedmasks()),
                         [](const testing::TestParamInfo<shippedmask> &info) { return info.param.name; });

}  // namespace
