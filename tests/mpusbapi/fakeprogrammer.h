// A programmer on a umockdev testbed, served to the real libusb: its usbdevfs
// requests are answered here, and its bulk pipes play a script of exchanges,
// each expected OUT packet paired with the IN reply that follows it.
#pragma once
#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bytestring.h"

namespace fakeprogrammer {

// How the device takes an OUT packet, or answers the IN request after it.
enum class act {
    answer,   // OUT accepted; IN answered with the reply
    stall,    // the endpoint halts until the host clears it
    silence,  // nothing happens: the host's request times out
    late,     // OUT: taken just as the host's write timed out, and answered all the same;
              // IN: the reply comes just after the host's read timed out
    unplug,   // IN only: the device is pulled out while the host waits for the reply
    babble,   // IN only: the reply, then full packets of 0xBB to every IN request, for ever
    doubled,  // IN only: the reply, and the same reply again right behind it
};

struct exchange {
    bytestring out;  // the packet the device expects
    // Its reply. One longer than a packet goes as the bus carries it: full
    // 64-byte packets, then a short one with the rest (none when the reply
    // fills its last packet).
    bytestring in;
    act onout = act::answer;
    act onin = act::answer;
    unsigned latems = 0;  // a late IN reply comes this long after the read gave up
};

// A request libusb has submitted, until it is reaped.
struct urb {
    UMockdevIoctlClient *client;  // the connection it came on (one per open)
    UMockdevIoctlData *data;      // the usbdevfs_urb, as resolved
    UMockdevIoctlData *buffer;    // its data buffer, as resolved
};

struct device {
    // Set by plug() in usbbus.cpp.
    std::string syspath;  // /sys/devices/...
    std::string devnode;  // /dev/bus/usb/BBB/DDD
    UMockdevTestbed *testbed = nullptr;  // where the device's sysfs attributes live
    UMockdevIoctlBase *handler = nullptr;

    // Everything below is shared with umockdev's worker thread.
    std::mutex lock;
    std::deque<exchange> script;
    std::optional<exchange> answering;  // the exchange whose IN reply is due
    std::deque<bytestring> sending;     // IN packets ready to go, in order
    std::optional<exchange> takenlate;  // taken once the host gives its write up
    std::optional<bytestring> late;     // a reply held back until the host gives its read up
    unsigned latems = 0;                // and then this long
    std::vector<GSource *> timers;      // late replies on their way
    int latepending = 0;                // of them, not come yet: later replies wait behind them
    bool babbling = false;              // every IN request gets a full packet
    int configuration = 1;              // 0: unconfigured, interface 0 does not exist
    int setconfigurationerror = 0;      // errno that setting a configuration fails with; 0: works
    bool keepsconfiguration = false;    // a configuration set is answered but not taken
    unsigned endpointnumber = 1;        // its bulk endpoints, each way (the programmer's: 1)
    bool heldelsewhere = false;         // interface 0 claimed by another program
    std::vector<urb> inflight;
    std::vector<urb> completed;
    bool halted[2] = {false, false};  // endpoint 0x01, endpoint 0x81
    bool gone = false;
    UMockdevIoctlClient *claimedby = nullptr;  // interface 0
    int claims = 0;                            // claims granted so far
    std::vector<UMockdevIoctlClient *> connections;  // one per open of the node
    std::vector<std::string> problems;         // mismatches and surprises
};

// Attaches the request handler; the device starts with an empty script.
void attach(device &d);
// Detaches the handler and drops whatever libusb left in flight.
void detach(device &d);

void expect(device &d, const exchange &e);
// The device disappears: requests in flight end with "no device", new ones fail.
void unplug(device &d);
// Another program holds interface 0: claims fail with EBUSY.
void holdelsewhere(device &d);
// The device is left unconfigured (configuration 0), as after another program
// set that. Setting a configuration fails with `seterror` unless it is 0.
void unconfigure(device &d, int seterror);
// The device is left unconfigured, and stays so: a request for a
// configuration is answered, but the device does not take it.
void refuseconfiguration(device &d);
int configuration(device &d);

// What is left of the script, and every problem seen, as text; empty when the
// device was used exactly as scripted.
std::string leftover(device &d);
bool claimed(device &d);
int claims(device &d);
// Connections to the device node still open.
int clients(device &d);

// "50 00 1F" for a problem report.
std::string hex(const bytestring &bytes);

}  // namespace fakeprogrammer
