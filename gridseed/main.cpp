// gridseed: writes testpattern.hex, 32 KB of the Fibonacci sequence modulo 256
// at addresses 0x0000..0x7FFF, into the current directory.
#include <cerrno>
#include <cstdint>
#include <iostream>

#include "bytestring.h"
#include "hexfilewrite.h"
#include "outputfile.h"
#include "helpoptions.h"
#include "outputend.h"
#include "runerror.h"

namespace {

const char *const usageline = "usage: gridseed [-h|--help] [--version]\n";

const char *const helptext =
    "\n"
    "Writes testpattern.hex into the current folder, replacing a file of that\n"
    "name: 32 KB of the Fibonacci numbers modulo 256 at addresses 0x0000-0x7FFF\n"
    "as Intel HEX, 16 bytes a record, the same on every run; flashwren programs\n"
    "it and benchdial's dump of the chip gives it back.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the program's name and version\n"
    "\n"
    "Exit status: 0 when the file is written, 1 when it cannot be, 2 for a usage\n"
    "error.\n";

const char *const filename = "testpattern.hex";
constexpr int patternsize = 32768;

void run(int, char **) {
    uint8_t current = 1;
    uint8_t following = 1;
    bytestring pattern(patternsize);
    for (uint8_t &b : pattern) {
        b = current;
        uint8_t next = static_cast<uint8_t>(current + following);
        current = following;
        following = next;
    }

    outputfile::openedfile file(filename);
    hexfilewrite::hexwriter writer;
    hexfilewrite::inithexwriter(writer, file.fd);
    if (!hexfilewrite::writedata(writer, 0, pattern.data(), pattern.size()))
        outputfile::failwrite(filename, writer.error);
    if (!hexfilewrite::writeeofrecord(writer)) outputfile::failwrite(filename, writer.error);
    // A close that reports an error after all was written is a failed write.
    if (!file.close()) outputfile::failwrite(filename, errno);
}

}  // namespace

// No console: the report of an error that ends the run goes to standard error
// under the title of the message box it stands for.
int main(int argc, char **argv) {
    const int optionsexit = helpoptions::commandline(argc, argv, {"gridseed", PICWREN_VERSION, usageline, helptext});
    if (optionsexit >= 0) return optionsexit;
    return outputend::finish(runerror::runguarded(run, argc, argv, std::cerr, "Application Error"));
}
