// benchdial, the bench console: opens the programmer once, then runs one
// operation per menu choice until the user chooses 0.
#include <cstdint>
#include <iostream>

#include "consoleinput.h"
#include "consoleops.h"
#include "hexdump.h"
#include "interruption.h"
#include "picprocs.h"
#include "helpoptions.h"
#include "outputend.h"
#include "runerror.h"
#include "usbprocs.h"

namespace {

const char *const usageline = "usage: benchdial [-h|--help] [--version]\n";

const char *const helptext =
    "\n"
    "The bench console: opens the programmer (asking for the instance index when\n"
    "several are attached) and runs one operation per number read from standard\n"
    "input until 0 ends it:\n"
    "  1 bring up Vpp, 2 take down Vpp, 3 test comms, 4 read location,\n"
    "  5 read block, 6 dump hex file (the first 32 KB, to a file name it asks for),\n"
    "  7 bulk erase, 8 write test 1, 9 read location v2, 10 write test 2.\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the program's name and version\n"
    "\n"
    "Exit status: 0 when the menu ends or no programmer is attached, 1 when an\n"
    "error ends the run, 2 for a usage error. With MPUSBAPI_SIM naming a bench\n"
    "folder, the virtual bench stands in for the USB programmer (simbench --help).\n";

void showmenu() {
    std::cout << "0: exit\n"
                 "1: bring up Vpp\n"
                 "2: take down Vpp\n"
                 "3: test comms\n"
                 "4: read location\n"
                 "5: read block\n"
                 "6: dump hex file\n"
                 "7: bulk erase\n"
                 "8: write test 1\n"
                 "9: read location v2\n"
                 "10: write test 2\n";
}

// Vpp up (0) or down (1); the menu goes on after a failure. A Vpp-up that
// reached the programmer counts as raised whatever became of its reply (late,
// short, lost), so that the end still lowers it; a failed Vpp-down leaves Vpp
// counted as up.
void switchvpp(uint8_t argument) {
    if (picprocs::setvpp(argument)) {
        consoleops::vppup = argument == 0;
        return;
    }
    if (argument == 0 && usbprocs::packetwent) consoleops::vppup = true;
    std::cout << picprocs::usbfailed << "\n";
}

// Runs the operation of one choice; false for 0, which ends the menu. Any
// other number does nothing and the menu comes again.
bool dispatch(int32_t choice) {
    switch (choice) {
    case 0: return false;
    case 1: switchvpp(0); break;  // raise Vpp
    case 2: switchvpp(1); break;  // lower Vpp
    case 3: consoleops::testcomms(); break;
    case 4: consoleops::readlocation(); break;
    case 5: consoleops::printblock(); break;
    case 6: hexdump::dumphexfile(); break;
    case 7: picprocs::bulkerase(false); break;  // always the old-style script here
    case 8: consoleops::writetest1(); break;
    case 9: consoleops::readlocation2(); break;
    case 10: consoleops::writetest2(); break;
    default: break;
    }
    return true;
}

// The link closes itself without a word when the programmer leaves the bus,
// and every later operation fails; the first time, one line says why.
void tellifgone(bool &told) {
    if (told || usbprocs::lasterror != usbprocs::invalidhandle) return;
    std::cout.flush();
    std::cerr << "benchdial: the programmer was disconnected; every operation fails until benchdial is started "
                 "again\n";
    told = true;
}

// Vpp lowered, when benchdial raised it, and the programmer closed, however
// the menu ends: choice 0, end of input, an error that ends the run (a token
// that is not a number, a dump file that cannot be created) or a signal. The
// Vpp-down is the exchange alone: standard output stays as the menu left it.
struct sessionend {
    sessionend() = default;
    sessionend(const sessionend &) = delete;
    sessionend &operator=(const sessionend &) = delete;
    ~sessionend() {
        if (consoleops::vppup && usbprocs::lasterror != usbprocs::invalidhandle) {
            bool lowered = picprocs::sendvpp(1);
            if (!lowered && usbprocs::mightpass()) lowered = picprocs::sendvpp(1);
            if (lowered) {
                consoleops::vppup = false;
            } else {
                std::cout.flush();
                std::cerr << "benchdial: Vpp could not be lowered and may still be on; unplug the programmer\n";
            }
        }
        picprocs::closeprogrammer();
    }
};

void run(int, char **) {
    picprocs::openprogrammer();
    if (usbprocs::outpipe == -1 || usbprocs::inpipe == -1) {
        std::cout.flush();
        std::cerr << "benchdial: the programmer's pipes did not open; every operation fails until benchdial is "
                     "started again\n";
    }
    const sessionend end;
    // From here on a signal ends the menu through the clean-up, also while it
    // waits for a number.
    interruption::catchsignals();
    bool going = true;
    bool toldgone = false;
    while (going) {
        showmenu();
        going = dispatch(consoleinput::readnumber(std::cin, "type one of the menu's numbers, 0 to 10 (0 exits)").value);
        tellifgone(toldgone);
        interruption::check();
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int optionsexit = helpoptions::commandline(argc, argv, {"benchdial", PICWREN_VERSION, usageline, helptext});
    if (optionsexit >= 0) return optionsexit;
    // The console is read through a buffer whose waits a signal ends.
    interruption::inputbuffer console(0);
    std::cin.rdbuf(&console);
    std::cin.exceptions(std::ios::badbit);
    return outputend::finish(runerror::runguarded(run, argc, argv, std::cout));
}
