/*
 * Turns errors that end a run into thrown runfailure values that carry a kind and an optional
 * hint, and turns those back into a report. runguarded catches whatever body throws. quietend
 * writes only its hint and returns its own code. runfailure, bad_alloc and any other
 * std::exception get a report, their hint and exit code 1. The report's module name comes from
 * /proc/self/exe, and its location from a hash of the message.
 */
#include "runerror.h"

#include "nameescape.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <vector>
#include <unistd.h>

namespace runerror {

std::ostream *hintstream = &std::cerr;

void fail(const std::string &message, const std::string &hint) { throw runfailure(kexception, message, hint); }
void failio(const std::string &message, const std::string &hint) { throw runfailure(kinouterror, message, hint); }
void failcreate(const std::string &filename, const std::string &hint) {
    throw runfailure(kfcreateerror, "Cannot create file " + nameescape::escaped(filename), hint);
}

void writehint(const std::string &hint) {
    if (hint.empty()) return;
    // Standard output goes first, so a hint lands below the lines it explains when both reach one
    // terminal.
    std::cout.flush();
    *hintstream << modulename() << ": " << hint << "\n";
    hintstream->flush();
}

std::string iomessage(int err) {
    switch (err) {
    case ENOENT: return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG: return "Invalid filename";
    case EACCES:
    case EPERM: return "File access denied";
    default: return "I/O error " + std::to_string(err);
    }
}

std::string programpath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink neither terminates nor reports truncation; a result filling the whole buffer
        // may be cut short, so the buffer doubles and the read repeats.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) return "";
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string programfolder() {
    const std::string path = programpath();
    // With no '/' (an empty path too), find_last_of gives npos and substr keeps the whole string.
    return path.substr(0, path.find_last_of('/'));
}

std::string filebehind(const std::string &path) {
    namespace fs = std::filesystem;
    fs::path at = path;
    // As many links as the system itself follows (its ELOOP limit).
    for (int links = 0; links < 40; ++links) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) {
            // A path that is no link is returned exactly as given, not normalised.
            if (links == 0) return path;
            std::string file = at.lexically_normal().string();
            // The root "/" keeps its slash because of the size check.
            if (file.size() > 1 && file.back() == '/') file.pop_back();  // a link to a folder ("dir/.")
            return file;
        }
        // A relative target is resolved against the folder of the link that names it.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    // A circle of links runs out the 40 steps and names the path as given.
    return path;
}

std::string modulename() {
    const std::string path = programpath();
    if (path.empty()) return "unknown";
    return nameescape::escaped(path.substr(path.find_last_of('/') + 1));
}

unsigned codelocation(const std::string &message) {
    // FNV-1a, folded into the range where a small program's code lives.
    unsigned h = 2166136261u;
    for (unsigned char c : message) h = (h ^ c) * 16777619u;
    // The mask keeps bits 4 to 19: h = 0x12345678 gives 0x00445670, always within
    // 0x00400000..0x004FFFF0.
    return 0x00400000u | (h & 0x000FFFF0u);
}

void writereport(std::ostream &out, const runfailure &e, const std::string &module) {
    char location[9];
    std::snprintf(location, sizeof location, "%08X", codelocation(e.what()));
    std::string message = e.what();
    // "Out of memory" becomes "Out of memory."; an empty message stays empty.
    if (!message.empty() && message.back() != '.') message += '.';
    out << "Exception " << e.kind << " in module " << module << " at " << location << ".\n"
        << message << "\n";
    out.flush();
}

int runguarded(void (*body)(int, char **), int argc, char **argv, std::ostream &reportto,
               const char *title) {
    auto report = [&](const runfailure &e) {
        std::cout.flush();
        if (title != nullptr) reportto << title << "\n";
        writereport(reportto, e, modulename());
        writehint(e.hint);
        return 1;
    };
    try {
        body(argc, argv);
        return 0;
    } catch (const quietend &e) {
        writehint(e.hint);
        return e.exitcode;
    } catch (const runfailure &e) {
        return report(e);
    } catch (const std::bad_alloc &) {
        return report(runfailure("EOutOfMemory", "Out of memory"));
    } catch (const std::exception &e) {
        // Not one of ours: still a report and exit code 1, never an abort.
        return report(runfailure(kexception, e.what()));
    }
}

}  // namespace runerror
