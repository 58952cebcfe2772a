// simbench's shared pieces: its two kinds of error, the bench as the tool
// reads and writes it, the chips it opens or holds, and its commands.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchconfig.h"
#include "chipmemory.h"

namespace simbench {

// A command line the tool does not take (exit code 2) and a command that
// failed (exit code 1).
struct usageerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct toolerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The device table beside the tool, named as the file behind it.
std::string tablepath();
// A bench folder that others could change is not used (see
// benchconfig::checkfolder).
void checkfolder(const std::string &dir);
benchconfig::bench readbench(const std::string &dir);
benchconfig::inifile readini(const std::string &dir);
// Checks the whole bench as the programs will read it, then writes bench.ini.
void writebench(const std::string &dir, const benchconfig::inifile &f);
const benchconfig::programmer &programmerin(const benchconfig::bench &b, uint32_t instance);
std::string busy(uint32_t instance);

// The chip of a programmer, mapped and locked: refused while a program has
// the programmer open, and kept from any program while simbench has it.
struct openedchip {
    chipmemory::chip chip;
    ~openedchip() { chipmemory::closechip(chip); }
};
void openbenchchip(const std::string &dir, const benchconfig::programmer &p, openedchip &c);

// Chip files held locked as a program holds the one it has open, without
// mapping them: none of them is open in a program now, and no program can
// open them until they are let go.
struct heldchips {
    std::vector<int> fds;
    std::vector<std::string> paths;  // each held once: a second lock of it would fail
    heldchips() = default;
    heldchips(const heldchips &) = delete;
    heldchips &operator=(const heldchips &) = delete;
    ~heldchips() {
        for (int fd : fds) ::close(fd);
    }
    void hold(const std::string &path, uint32_t instance);
};

// The instance of a chip file name "chipN.mem"; false for any other name.
bool chipfileinstance(const std::string &name, uint32_t &instance);
// True when `file` names one of the bench's own files (the name in the bench
// folder, however it is spelt, or a hard link to one): the rule that every
// program's output files follow for the bench in use.
bool benchfile(const std::string &dir, const std::string &file);

// The commands that only look (simbenchread.cpp).
void show(const std::string &dir, int64_t instance);
void exporthex(const std::string &dir, uint32_t instance, const std::string &file);
void trace(const std::string &dir, const std::vector<std::string> &args);

}  // namespace simbench
