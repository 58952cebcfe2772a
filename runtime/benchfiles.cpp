/*
 * Tells whether a path names a file of the bench folder: either by a bench file name inside that
 * very folder, compared by device and inode, or as a hard link to one of the folder's bench files.
 */
#include "benchfiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace benchfiles {

namespace {

bool samefile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `file` is a hard link to a bench file of the folder: an output
// file written in place (a run's log) would cut it.
bool linkstobenchfile(const std::string &dir, const struct stat &at) {
    // A regular file with a single link has no other name, so the folder need not be scanned.
    if (!S_ISREG(at.st_mode) || at.st_nlink < 2) return false;
    const std::unique_ptr<DIR, int (*)(DIR *)> folder(::opendir(dir.c_str()), ::closedir);
    if (!folder) return false;
    while (const dirent *entry = ::readdir(folder.get())) {
        if (!isbenchname(entry->d_name)) continue;
        struct stat bench {};
        // lstat, so a symbolic link in the folder is not taken for the file it points to.
        if (::lstat((dir + "/" + entry->d_name).c_str(), &bench) == 0 && samefile(bench, at)) return true;
    }
    return false;
}

}  // namespace

bool isbenchname(const std::string &name) {
    if (name == "bench.ini" || name == "bench.ini.new" || name == "trace.txt") return true;
    // Nine characters at least, "chip", one digit and ".mem", so "chip.mem" is refused.
    if (name.size() < 9 || name.rfind("chip", 0) != 0 || name.substr(name.size() - 4) != ".mem") return false;
    const std::string digits = name.substr(4, name.size() - 8);
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // Ten digits at most keep stoull in range; the bound then takes "chip4294967295.mem" and
    // refuses "chip4294967296.mem".
    return std::stoull(digits) <= 0xFFFFFFFFull;
}

bool ofbench(const std::string &dir, const std::string &file) {
    struct stat bench {};
    if (dir.empty() || ::stat(dir.c_str(), &bench) != 0 || !S_ISDIR(bench.st_mode)) return false;
    const std::size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    struct stat in {};
    // Folders compare by device and inode, so another spelling of the bench directory still
    // matches.
    if (isbenchname(name) && ::stat(folder.c_str(), &in) == 0 && samefile(in, bench)) return true;
    struct stat at {};
    return ::lstat(file.c_str(), &at) == 0 && linkstobenchfile(dir, at);
}

std::string benchinuse() {
    const char *dir = std::getenv("MPUSBAPI_SIM");
    return dir != nullptr ? dir : "";
}

}  // namespace benchfiles
