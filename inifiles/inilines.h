// Reading an ini file a line at a time through libinih: comment lines begin
// with ";" or "#", " ;" starts a comment after a value, "name: value" reads as
// "name=value", and every line stands on its own (no continuation lines).
#pragma once
#include <cstdio>
#include <functional>
#include <string_view>

namespace inilines {

// The reader's buffer. A line of up to maxline - 2 characters is taken whole;
// of a longer one only that many are taken and the rest is passed over, never
// read as a line of its own.
inline constexpr int maxline = 4096;
inline constexpr int longestline = maxline - 2;

// One name=value line as the reader gives it: name and value stripped of
// blanks, the section as it stands between its brackets.
struct line {
    std::string_view section;
    std::string_view key;
    std::string_view value;
    int number;  // in the file, from 1
};

struct outcome {
    int firsterror = 0;  // the first line that is none of the above (0: none)
    int firstlong = 0;   // the first line longer than longestline (0: none)
};

// Hands every name=value line of the file to `online`, in file order, with no
// more than one line of the file in memory. libinih's options are
// process-wide: they are set for the reading and put back afterwards, and one
// reading runs at a time in the process.
outcome read(std::FILE *file, const std::function<void(const line &)> &online);

}  // namespace inilines
