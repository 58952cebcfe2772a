// The bench directory's files and the rules that keep them safe: bench.ini,
// one chip memory file per programmer, and the trace.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace benchconfig {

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

}  // namespace benchconfig
