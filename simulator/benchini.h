// bench.ini as text: its sections and keys in file order, so that simbench
// can change one key and write the rest back as it was. What the keys mean is
// benchconfig's.
#pragma once
#include <string>
#include <vector>

namespace benchconfig {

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

}  // namespace benchconfig
