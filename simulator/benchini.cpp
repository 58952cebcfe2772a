/*
 * Reads bench.ini into its sections and keys in file order, lets getkey, setkey and removekey work
 * on them, and writes them back. Each line comes from inilines, and a key starts a new section
 * entry whenever its section differs from the one before it. Writing lays the text out in
 * bench.ini.new and reads it back with the same reader. Only when the result equals what was meant
 * is it renamed over bench.ini. Section and key names match without regard to case.
 */
#include "benchini.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "benchpaths.h"
#include "inilines.h"

namespace benchconfig {

namespace {

inisection *findsection(inifile &f, const std::string &name) {
    for (auto &s : f.sections)
        if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return &s;
    return nullptr;
}

// The file as the writer lays it out ("key = value"); sections without keys
// are left out.
std::string initext(const inifile &f) {
    std::string text;
    for (const inisection &s : f.sections) {
        if (s.keys.empty()) continue;
        if (!text.empty()) text += "\n";
        text += "[" + s.name + "]\n";
        for (const inikey &k : s.keys) {
            // Blanks around "=" unless they would take a line that was read
            // past the reader's limit.
            const bool fits = k.key.size() + 3 + k.value.size() <= static_cast<std::size_t>(inilines::longestline);
            text += k.key + (fits ? " = " : "=") + k.value + "\n";
        }
    }
    return text;
}

// The first key of `wrote` that `read` does not give back as it stands.
std::string firstdifference(const inifile &wrote, const inifile &read) {
    // Both files are flattened into (section, key) pairs in order, so the n-th key written is set
    // against the n-th key read; keys compare by name and value, not by line.
    std::vector<std::pair<std::string, const inikey *>> a, b;
    for (const inisection &s : wrote.sections)
        for (const inikey &k : s.keys) a.emplace_back(s.name, &k);
    for (const inisection &s : read.sections)
        for (const inikey &k : s.keys) b.emplace_back(s.name, &k);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i < b.size() && a[i].first == b[i].first && *a[i].second == *b[i].second) continue;
        const std::string line = "[" + a[i].first + "] " + a[i].second->key + " = " + a[i].second->value;
        // A different section or key name means the key did not come back in its place; the same
        // name with another value means the reader changed the value.
        if (i >= b.size() || a[i].first != b[i].first || a[i].second->key != b[i].second->key)
            return line + " would not read back";
        return line + " would read back as " + b[i].second->value;
    }
    return "the file would read back with more keys than were written";
}

}  // namespace

bool readinifile(const std::string &path, inifile &out, std::string &error) {
    out = inifile{};
    out.path = path;
    const int fd = openbenchfile(path, O_RDONLY);
    if (fd < 0) {
        error = errno == ENOENT ? "cannot read " + path + ": " + std::strerror(errno) : openerror(path, errno);
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> file(fdopen(fd, "rb"), std::fclose);
    if (!file) {
        ::close(fd);
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const inilines::outcome o = inilines::read(file.get(), [&](const inilines::line &l) {
        // Sections come only from keys: a [section] with no keys leaves no entry, and a section
        // name that comes back after another section becomes a second entry.
        if (out.sections.empty() || out.sections.back().name != l.section)
            out.sections.push_back(inisection{std::string(l.section), {}});
        out.sections.back().keys.push_back(inikey{std::string(l.key), std::string(l.value), l.number});
    });
    if (std::ferror(file.get())) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Whichever comes first in the file.
    if (o.firstlong != 0 && (o.firsterror == 0 || o.firstlong <= o.firsterror)) {
        // Both are line numbers with 0 for none; the lower nonzero one is reported, and a tie goes
        // to the long line.
        error = path + " line " + std::to_string(o.firstlong) + ": longer than " +
                std::to_string(inilines::longestline) + " characters";
        return false;
    }
    if (o.firsterror != 0) {
        error = path + " line " + std::to_string(o.firsterror) +
                ": syntax error (not [section], name = value, blank or a comment)";
        return false;
    }
    return true;
}

bool writeinifile(const std::string &path, const inifile &f, std::string &error) {
    const std::string temp = path + ".new";
    // Whatever stands at the temporary name goes (a link itself, not what it names).
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    // With O_EXCL and O_NOFOLLOW, the open fails if anything, a link included, appears at the name
    // after the unlink.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = initext(f);
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        error = "cannot write " + temp + ": " + std::strerror(err);
        ::unlink(temp.c_str());
        return false;
    }
    // What the programs will read must be what was meant.
    inifile wrote;
    // The expected read-back is f without its keyless sections, which the reader cannot recreate.
    for (const inisection &s : f.sections)
        if (!s.keys.empty()) wrote.sections.push_back(s);
    inifile back;
    std::string why;
    if (!readinifile(temp, back, why) || back.sections != wrote.sections) {
        // When the reader failed, its message names the temporary file, and path is put in its
        // place; otherwise firstdifference names the key that came back changed.
        if (why.empty()) why = firstdifference(wrote, back);
        else if (size_t at = why.find(temp); at != std::string::npos) why.replace(at, temp.size(), path);
        error = "cannot write " + path + ": " + why + "; it is left as it was";
        ::unlink(temp.c_str());
        return false;
    }
    // rename replaces bench.ini in one step, so a reader sees either the old file or the new one
    // whole.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Case is ignored in both names, and every section of that name is searched. The pointer points
// into f's vectors, so a setkey that adds a section or key may leave it dangling.
const std::string *getkey(const inifile &f, const std::string &section, const std::string &key) {
    for (const auto &s : f.sections)
        if (strcasecmp(s.name.c_str(), section.c_str()) == 0)
            for (const inikey &k : s.keys)
                if (strcasecmp(k.key.c_str(), key.c_str()) == 0) return &k.value;
    return nullptr;
}

void setkey(inifile &f, const std::string &section, const std::string &key, const std::string &value) {
    inisection *s = findsection(f, section);
    if (!s) {
        f.sections.push_back(inisection{section, {}});
        s = &f.sections.back();
    }
    for (inikey &k : s->keys)
        if (strcasecmp(k.key.c_str(), key.c_str()) == 0) {
            k.value = value;
            k.line = 0;
            return;
        }
    s->keys.push_back(inikey{key, value, 0});
}

void removekey(inifile &f, const std::string &section, const std::string &key) {
    inisection *s = findsection(f, section);
    if (!s) return;
    // Only the first section of that name is searched, and every matching key in it goes. A
    // section left empty stays here, but writeinifile leaves it out.
    std::erase_if(s->keys, [&](const inikey &k) { return strcasecmp(k.key.c_str(), key.c_str()) == 0; });
}

}  // namespace benchconfig
