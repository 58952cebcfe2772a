// flashwren's command line: -i N / --instance N chooses the programmer
// without asking, --all programs every attached programmer at once. Any
// other argument is taken as the run has always taken it: the first names
// the HEX file, the rest are ignored.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace commandline {

struct options {
    bool all = false;
    int64_t instance = -1;          // -1: list the programmers and ask
    std::vector<std::string> rest;  // the other arguments, in order
};

// A command line that cannot be run: the message for the usage line.
struct usageerror : std::runtime_error {
    using std::runtime_error::runtime_error;
};

options parse(int argc, char **argv);

// The usage text of the options, for standard error.
extern const char *usage;

}  // namespace commandline
