/*
 * Turns the arguments into options in one pass. --all sets a flag, -i or --instance takes the next
 * argument as an instance number, and every other argument is kept in rest in its order. After the
 * pass, combinations that --all forbids are refused.
 */
#include "commandline.h"

namespace commandline {

const char *usage =
    "usage: flashwren [-i N] [FILE.hex]\n"
    "       flashwren --all [FILE.hex]\n";

namespace {

// An instance number: decimal digits, 0 to 126 as the programmers are counted.
int64_t instancenumber(const std::string &text) {
    // The digit and length checks come before stoi, so stoi never sees an empty, signed or
    // oversized text. "126" passes, "127" fails on value, and "0012" fails on length.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) > 126)
        throw usageerror("not an instance number (0 to 126): " + text);
    return std::stoi(text);
}

}  // namespace

options parse(int argc, char **argv) {
    options o;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--all") {
            o.all = true;
        } else if (a == "-i" || a == "--instance") {
            if (k + 1 >= argc) throw usageerror(a + " needs an instance number");
            o.instance = instancenumber(argv[++k]);
        } else {
            o.rest.push_back(a);
        }
    }
    // instance stays -1 unless -i was given, so any value of 0 or more means both options were
    // used.
    if (o.all && o.instance >= 0) throw usageerror("--all programs every programmer: it takes no -i");
    if (o.all && o.rest.size() > 1) throw usageerror("--all takes one HEX file");
    return o;
}

}  // namespace commandline
