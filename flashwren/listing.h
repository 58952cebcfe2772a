// What is there, without touching a chip: the attached programmers (--list).
#pragma once
#include <cstdint>
#include <string>

namespace listing {

// "0 bench:0 firmware 00.00.02": the instance index, where the programmer is
// plugged in, and its firmware version ("unknown" when it cannot be opened or
// does not answer the version query; the reason goes to standard error).
std::string programmerline(uint32_t instance, const std::string &location, const std::string &firmware);

// --list: one programmerline per attached programmer on standard output, in
// instance order. No Vpp, no script: each programmer is only opened for the
// version query and closed again. None attached ends the run with exit code
// 1 after a hint on standard error.
void listprogrammers();

}  // namespace listing
