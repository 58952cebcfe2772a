// openprogrammer's console dialogue and calls, openinstance, openlocation, and setvpp.
#include <array>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "linkfixture.h"
#include "runerror.h"

namespace {

using fakempusb::callkind;

enum class ending { returns, quietend, invalidinput };

struct opencase {
    const char *name;
    fakempusb::setup device;
    const char *input;
    uint32_t probes;                // instances 0 .. probes-1 are probed
    std::optional<uint32_t> opened; // the instance whose pipes are opened
    ending ends;
    const char *output;
    int32_t outpipe, inpipe;
};

void PrintTo(const opencase &c, std::ostream *os) { *os << c.name; }

class openprogrammer : public linkfixture, public testing::WithParamInterface<opencase> {};

TEST_P(openprogrammer, linesandcalls) {
    const opencase &c = GetParam();
    fakempusb::reset(c.device);
    std::istringstream in(c.input);
    picprocs::consolein = &in;
    // What an earlier session's link had met does not carry over to the new one.
    usbprocs::lasterror = 6;
    usbprocs::timeoutsinrow = 2;

    switch (c.ends) {
    case ending::returns: picprocs::openprogrammer(); break;
    case ending::quietend: EXPECT_THROW(picprocs::openprogrammer(), runerror::quietend); break;
    case ending::invalidinput:
        try {
            picprocs::openprogrammer();
            ADD_FAILURE() << "no error raised";
        } catch (const runerror::runfailure &e) {
            EXPECT_STREQ(e.kind.c_str(), "EInOutError");
            EXPECT_STREQ(e.what(), "Invalid numeric input");
        }
        break;
    }
    EXPECT_EQ(output(), c.output);
    EXPECT_EQ(usbprocs::outpipe, c.outpipe);
    EXPECT_EQ(usbprocs::inpipe, c.inpipe);
    if (c.ends == ending::returns) {
        EXPECT_EQ(usbprocs::lasterror, 0);
        EXPECT_EQ(usbprocs::timeoutsinrow, 0);
    }

    const auto &calls = fakempusb::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].kind, callkind::getdevicecount);
    EXPECT_EQ(calls[0].selector, "vid_04d8&pid_000c");

    // Probes: instance by instance, each answering one closed at once.
    uint32_t probed = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto &k = calls[i];
        if (k.kind != callkind::open || !k.endpointnull) continue;
        EXPECT_EQ(k.instance, probed++);
        EXPECT_EQ(k.selector, "vid_04d8&pid_000c");
        EXPECT_EQ(k.direction, 1u);
        EXPECT_EQ(k.reserved, 0u);
        if (k.handle != -1) {
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i + 1].kind, callkind::close);
            EXPECT_EQ(calls[i + 1].handle, k.handle);
        }
    }
    EXPECT_EQ(probed, c.probes);

    // The OUT pipe first, then the IN pipe, of the chosen instance.
    std::vector<fakempusb::call> pipes;
    for (const auto &k : calls)
        if (k.kind == callkind::open && !k.endpointnull) pipes.push_back(k);
    if (!c.opened) {
        EXPECT_TRUE(pipes.empty());
        return;
    }
    ASSERT_EQ(pipes.size(), 2u);
    for (uint32_t d = 0; d < 2; ++d) {
        EXPECT_EQ(pipes[d].instance, *c.opened);
        EXPECT_EQ(pipes[d].selector, "vid_04d8&pid_000c");
        EXPECT_EQ(pipes[d].endpoint, "\\MCHP_EP1");
        EXPECT_EQ(pipes[d].direction, d);
        EXPECT_EQ(pipes[d].reserved, 0u);
    }
}

const char *prompt = "found multiple devices\n"
                     "Enter a valid instance index to open a USB connection: \n";

std::string twoat0and3(const char *rest) {
    return std::string("2 devices\nInstance Index # 0\nInstance Index # 3\n") + prompt + rest;
}

// Strings built once for the table below.
const std::string chose3 = twoat0and3("12 13 -1\n");
const std::string chose5 = twoat0and3("-1 -1 -1\nFailed to open data pipes.\\r\\n\n");
const std::string chose0 = twoat0and3("12 13 -1\n");
const std::string choseinvalid = twoat0and3("");

INSTANTIATE_TEST_SUITE_P(
    table, openprogrammer,
    testing::Values(
        opencase{"nodevice", {0, {}, {}}, "", 1, std::nullopt, ending::quietend,
                 "0 devices\nno devices found\n", -1, -1},
        opencase{"countedbutnoneanswers", {2, {}, {}}, "", 127, std::nullopt, ending::quietend,
                 "2 devices\nno devices found\n", -1, -1},
        opencase{"one", {1, {0}, {}}, "", 1, 0, ending::returns,
                 "1 devices\nInstance Index # 0\nfound only one device using it\n11 12 -1\n", 11,
                 12},
        opencase{"twocountedoneanswers", {2, {7}, {}}, "", 127, 7, ending::returns,
                 "2 devices\nInstance Index # 7\nfound only one device using it\n11 12 -1\n", 11,
                 12},
        opencase{"countzerobutinstance0answers", {0, {0}, {}}, "", 127, 0, ending::returns,
                 "0 devices\nInstance Index # 0\nfound only one device using it\n11 12 -1\n", 11,
                 12},
        opencase{"twochoosethree", {2, {0, 3}, {}}, "3\n", 4, 3, ending::returns, chose3.c_str(),
                 12, 13},
        opencase{"twochoosefive", {2, {0, 3}, {}}, "\n  5 junk\n", 4, 5, ending::returns,
                 chose5.c_str(), -1, -1},
        opencase{"twoendofinputchoosesnought", {2, {0, 3}, {}}, "", 4, 0, ending::returns,
                 chose0.c_str(), 12, 13},
        opencase{"twoinvalidinput", {2, {0, 3}, {}}, "3x\n", 4, std::nullopt,
                 ending::invalidinput, choseinvalid.c_str(), -1, -1},
        opencase{"inpipefails", {1, {0}, {{0, 1}}}, "", 1, 0, ending::returns,
                 "1 devices\nInstance Index # 0\nfound only one device using it\n"
                 "11 -1 -1\nFailed to open data pipes.\\r\\n\n",
                 11, -1},
        opencase{"outpipefails", {1, {0}, {{0, 0}}}, "", 1, 0, ending::returns,
                 "1 devices\nInstance Index # 0\nfound only one device using it\n"
                 "-1 11 -1\nFailed to open data pipes.\\r\\n\n",
                 -1, 11}),
    [](const testing::TestParamInfo<opencase> &info) { return info.param.name; });

// openinstance: the instance named on the command line, probed alone and
// opened without a prompt; one that does not answer ends the run before any
// pipe is opened. Standard input is never read.
struct instancecase {
    const char *name;
    fakempusb::setup device;
    uint32_t instance;
    bool ends;  // the run ends: no programmer answers there
    const char *output;
    int32_t outpipe, inpipe;
};

void PrintTo(const instancecase &c, std::ostream *os) { *os << c.name; }

class openinstance : public linkfixture, public testing::WithParamInterface<instancecase> {};

TEST_P(openinstance, probesonlythatinstanceandasksnothing) {
    const instancecase &c = GetParam();
    fakempusb::reset(c.device);
    std::istringstream in("0\n");
    picprocs::consolein = &in;

    if (c.ends) {
        try {
            picprocs::openinstance(c.instance);
            ADD_FAILURE() << "no error raised";
        } catch (const runerror::runfailure &e) {
            EXPECT_STREQ(e.kind.c_str(), "Exception");
            EXPECT_EQ(std::string(e.what()), "no programmer answers at instance index " + std::to_string(c.instance));
        }
    } else {
        picprocs::openinstance(c.instance);
    }
    EXPECT_EQ(output(), c.output);
    EXPECT_EQ(usbprocs::outpipe, c.outpipe);
    EXPECT_EQ(usbprocs::inpipe, c.inpipe);
    EXPECT_EQ(in.tellg(), 0) << "standard input was read";

    std::vector<fakempusb::call> probes, pipes;
    for (const auto &k : fakempusb::calls())
        if (k.kind == callkind::open) (k.endpointnull ? probes : pipes).push_back(k);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].instance, c.instance);
    EXPECT_EQ(probes[0].direction, 1u);
    EXPECT_TRUE(fakempusb::callsof(callkind::write).empty());
    if (c.ends) {
        EXPECT_TRUE(pipes.empty());
        return;
    }
    ASSERT_EQ(pipes.size(), 2u);
    for (uint32_t d = 0; d < 2; ++d) {
        EXPECT_EQ(pipes[d].instance, c.instance);
        EXPECT_EQ(pipes[d].endpoint, "\\MCHP_EP1");
        EXPECT_EQ(pipes[d].direction, d);
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, openinstance,
    testing::Values(
        instancecase{"secondoftwo", {2, {0, 3}, {}}, 3, false, "2 devices\nInstance Index # 3\n11 12 -1\n", 11, 12},
        instancecase{"firstoftwo", {2, {0, 3}, {}}, 0, false, "2 devices\nInstance Index # 0\n11 12 -1\n", 11, 12},
        instancecase{"notthereamongtwo", {2, {0, 3}, {}}, 1, true, "2 devices\n", -1, -1},
        instancecase{"nonethere", {0, {}, {}}, 0, true, "0 devices\n", -1, -1},
        instancecase{"inpipefails", {1, {0}, {{0, 1}}}, 0, false,
                     "1 devices\nInstance Index # 0\n11 -1 -1\nFailed to open data pipes.\\r\\n\n", 11, -1}),
    [](const testing::TestParamInfo<instancecase> &info) { return info.param.name; });

// openlocation: the programmer found by where it is plugged in and opened as
// openinstance opens it; a location where none is ends the run before any
// probe or packet.
TEST_F(linkfixture, openlocationopenstheprogrammerpluggedinthere) {
    fakempusb::reset({3, {0, 2, 5}, {}});
    fakempusb::setlocation(2, "3-1.4");
    fakempusb::setlocation(5, "1-1.4");
    picprocs::openlocation("1-1.4");
    EXPECT_EQ(output(), "3 devices\nInstance Index # 5\n11 12 -1\n");
    EXPECT_EQ(usbprocs::outpipe, 11);
    for (const auto &k : fakempusb::callsof(callkind::open)) EXPECT_EQ(k.instance, 5u);
    EXPECT_TRUE(fakempusb::callsof(callkind::write).empty());
    EXPECT_EQ(picprocs::programmerlocation(2), "3-1.4");
    EXPECT_EQ(picprocs::programmerlocation(0), "1-1");
    EXPECT_EQ(picprocs::programmerlocation(1), "");
}

TEST_F(linkfixture, openlocationwherenoneisendstherunbeforeanyprobe) {
    for (const char *location : {"1-1.5", "1-1.4.", "bench:0"}) {
        fakempusb::reset({1, {0}, {}});
        fakempusb::setlocation(0, "1-1.4");
        try {
            picprocs::openlocation(location);
            ADD_FAILURE() << "no error raised for " << location;
        } catch (const runerror::runfailure &e) {
            EXPECT_EQ(std::string(e.what()), std::string("no programmer at ") + location);
            EXPECT_NE(e.hint.find("--list"), std::string::npos);
        }
        EXPECT_TRUE(fakempusb::callsof(callkind::open).empty()) << location;
        EXPECT_EQ(usbprocs::outpipe, -1);
    }
    EXPECT_EQ(output(), "");
}

// lowervppat: the programmer is found by where it is plugged in, whatever
// its instance is now (instances shift when another programmer leaves), and
// gets the Vpp-down; where none is any more nothing is opened or sent.
TEST_F(linkfixture, lowervppatfindstheprogrammerbyitslocation) {
    fakempusb::reset({2, {0, 1}, {}});
    fakempusb::setlocation(0, "1-1.3");
    fakempusb::setlocation(1, "1-1.4");  // was instance 2 when the run began
    fakempusb::expect(answered(bytes({0x51, 0x01}), 1, 1));
    EXPECT_TRUE(picprocs::lowervppat("1-1.4"));
    for (const auto &k : fakempusb::callsof(callkind::open)) EXPECT_EQ(k.instance, 1u);
    EXPECT_EQ(fakempusb::callsof(callkind::write).size(), 1u);
    EXPECT_EQ(fakempusb::pending(), 0u);
    EXPECT_EQ(usbprocs::outpipe, -1) << "closed again";

    fakempusb::reset({1, {0}, {}});
    fakempusb::setlocation(0, "1-1.3");
    EXPECT_FALSE(picprocs::lowervppat("1-1.4"));
    EXPECT_TRUE(fakempusb::callsof(callkind::open).empty());
    EXPECT_TRUE(fakempusb::callsof(callkind::write).empty());
}

// The programmers that answer, found as openprogrammer finds them, every
// probe closed, and nothing written to the console.
TEST_F(linkfixture, attachedprogrammersarethosethatanswer) {
    struct row {
        fakempusb::setup device;
        std::vector<uint32_t> found;
        uint32_t probes;
    } rows[] = {
        {{0, {}, {}}, {}, 1},
        {{0, {0}, {}}, {0}, 127},            // counted none, yet one answers
        {{3, {0, 4, 9}, {}}, {0, 4, 9}, 10},
        {{2, {0, 4, 9}, {}}, {0, 4}, 5},     // probing stops once as many answered as were counted
        {{4, {1, 2}, {}}, {1, 2}, 127},      // counted more than answer: every instance probed
    };
    for (const row &r : rows) {
        fakempusb::reset(r.device);
        EXPECT_EQ(picprocs::attachedprogrammers(), r.found);
        uint32_t probes = 0;
        int32_t open = 0;
        for (const auto &k : fakempusb::calls()) {
            if (k.kind == callkind::open) {
                EXPECT_TRUE(k.endpointnull);
                ++probes;
                if (k.handle != -1) ++open;
            }
            if (k.kind == callkind::close) --open;
        }
        EXPECT_EQ(probes, r.probes);
        EXPECT_EQ(open, 0);
    }
    EXPECT_EQ(output(), "");
}

// setvpp: the packet, and whether it worked. What a failure means is the
// program's to decide (flashwren ends the run, benchdial reports it): the
// link writes no failure line of its own and never raises.
struct vppcase {
    const char *name;
    uint8_t argument;
    bool linkopen;
    size_t replysize;  // bytes the programmer answers
    int writeerror;
    bool worked;
    const char *output;
};

void PrintTo(const vppcase &c, std::ostream *os) { *os << c.name; }

class setvpp : public linkfixture, public testing::WithParamInterface<vppcase> {};

TEST_P(setvpp, sendsQandsayswhetheritworked) {
    const vppcase &c = GetParam();
    if (c.linkopen) {
        openlink();
        fakempusb::exchange e = answered(bytes({0x51, c.argument}), 1, c.replysize);
        e.writeerror = c.writeerror;
        fakempusb::expect(e);
    }
    bool worked = !c.worked;
    EXPECT_NO_THROW(worked = picprocs::setvpp(c.argument));
    EXPECT_EQ(worked, c.worked);
    EXPECT_EQ(output(), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    table, setvpp,
    testing::Values(
        vppcase{"raises", 0, true, 1, 0, true, "success\n"},
        vppcase{"lowers", 1, true, 1, 0, true, "success\n"},
        vppcase{"noreply", 0, true, 0, 0, false, ""},
        vppcase{"longreply", 1, true, 2, 0, false, ""},
        vppcase{"writefails", 0, true, 1, 5, false, "Error Code 5\n"},
        vppcase{"linkclosedlowering", 1, false, 0, 0, false, ""},
        vppcase{"linkclosedraising", 0, false, 0, 0, false, ""}),
    [](const testing::TestParamInfo<vppcase> &info) { return info.param.name; });

TEST(usbfailedmessage, istwentyfourcharacters) {
    EXPECT_EQ(std::string(picprocs::usbfailed).size(), 24u);
}

}  // namespace
