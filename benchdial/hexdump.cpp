#include "hexdump.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "bytestring.h"
#include "consoleinput.h"
#include "hexfilewrite.h"
#include "nameescape.h"
#include "outputfile.h"
#include "picprocs.h"
#include "resync.h"
#include "runerror.h"

namespace hexdump {

namespace {

// The line that stops a dump whose file could not be written, and its hint.
void writingaborted(const std::string &name, int err) {
    std::cout << "error-writing aborted\n";
    runerror::writehint("cannot write " + nameescape::escaped(name) + ": " + std::strerror(err) +
                        "; free some space or dump to another file");
}

// The dump loop proper; false when it stopped early (its line is written).
bool writedump(hexfilewrite::hexwriter &writer, const std::string &name) {
    for (int i = 0; i < reads; ++i) {
        // One script sets the table pointer to 0; every later read goes on
        // from where the previous one left it.
        bytestring block = i == 0 ? picprocs::readblock(0, readsize) : picprocs::readmore(readsize);
        // A read gives exactly the bytes asked for, or none after its own
        // failure lines.
        if (block.size() != readsize) {
            std::cout << "error-reading aborted\n";
            return false;
        }
        if (!hexfilewrite::writedata(writer, i * readsize, block.data(), block.size(), recordsize)) {
            writingaborted(name, writer.error);
            return false;
        }
        if (i % readspermark == readspermark - 1) std::cout << "*" << std::flush;
    }
    std::cout << "\n";
    // The reads' replies all have one length: one that came twice would
    // shift every later one unnoticed. One query shows the link in step.
    if (!resync::confirmstep()) {
        std::cout << "error-reading aborted\n";
        runerror::writehint("the dump's replies came out of step with its reads (a reply came twice, or late), so "
                            "the dump is wrong and was not written; dump again");
        return false;
    }
    return true;
}

}  // namespace

void dumphexfile() {
    std::cout << "enter filename\n";
    std::string name;
    consoleinput::readline(std::cin, name);
    outputfile::openedfile file(name);
    hexfilewrite::hexwriter writer;
    hexfilewrite::inithexwriter(writer, file.fd);
    if (!writedump(writer, name)) return;
    // The file is only whole once its end record and the close went through;
    // until then the name is left as it was.
    if (!hexfilewrite::writeeofrecord(writer))
        writingaborted(name, writer.error);
    else if (!file.close())
        writingaborted(name, errno);
}

}  // namespace hexdump
