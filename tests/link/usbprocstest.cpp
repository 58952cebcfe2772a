// usbtransfer's results, usberror's two reactions and closeprogrammer.
#include <array>

#include "linkfixture.h"
#include "runerror.h"

namespace {

using fakempusb::callkind;

const bytestring packet = bytes({0x52, 0x00});

// Fixture for usbtransfer: a zeroed 64-byte reply buffer and an expected reply length of 8.
// transfer() sends the two-byte packet with both time-outs at 1000.
class usbtransfertest : public linkfixture {
protected:
    std::array<uint8_t, 64> reply{};
    // Passed by reference. On entry it is the length expected. Afterwards the tests read it back
    // as the length received (a full, short or overlong reply) or as the count the library left
    // after a failed read.
    int32_t replylength = 8;
    int32_t transfer() {
        return usbprocs::usbtransfer(packet.data(), static_cast<int32_t>(packet.size()),
                                     reply.data(), replylength, 1000, 1000);
    }
};

// Either handle invalid: result 0, the library untouched, nothing written,
// replylength unchanged.
struct handlescase {
    // Which pipe stays open. Both open is left out, because that is an ordinary transfer.
    bool outopen, inopen;
};

// Gives each parameter a readable name in gtest's output, e.g. "out open in -1".
void PrintTo(const handlescase &c, std::ostream *os) {
    *os << "out " << (c.outopen ? "open" : "-1") << " in " << (c.inopen ? "open" : "-1");
}

class invalidhandles : public usbtransfertest, public testing::WithParamInterface<handlescase> {};

TEST_P(invalidhandles, returnsnothingwithouttouchingthelibrary) {
    openlink();
    // openlink() opens both pipes first; the case then spoils one or both handles with -1.
    if (!GetParam().outopen) usbprocs::outpipe = -1;
    if (!GetParam().inopen) usbprocs::inpipe = -1;
    EXPECT_EQ(transfer(), 0);
    EXPECT_EQ(replylength, 8);
    // Not even the write is attempted when a handle is -1.
    EXPECT_TRUE(fakempusb::calls().empty());
    EXPECT_EQ(output(), "");
}

INSTANTIATE_TEST_SUITE_P(table, invalidhandles,
                         testing::Values(handlescase{false, false}, handlescase{false, true},
                                         handlescase{true, false}));

// The reply's length decides the result; the link writes nothing itself.
struct lengthcase {
    // Bytes the fake library hands back for an expected length of 8.
    size_t received;
    // 1 for exactly the length expected, 2 for a shorter reply (zero bytes included), 0 for a
    // longer one.
    int32_t result;
};

void PrintTo(const lengthcase &c, std::ostream *os) { *os << c.received << " received"; }

class replylengths : public usbtransfertest, public testing::WithParamInterface<lengthcase> {};

TEST_P(replylengths, resultfollowsthelengthreceived) {
    openlink();
    const int32_t out = usbprocs::outpipe, in = usbprocs::inpipe;
    // answered() fills the reply with 0xA0, 0xA1, … which the loop below checks byte by byte.
    fakempusb::expect(answered(packet, 8, GetParam().received));
    EXPECT_EQ(transfer(), GetParam().result);
    EXPECT_EQ(replylength, static_cast<int32_t>(GetParam().received));
    for (size_t i = 0; i < std::min<size_t>(GetParam().received, 8); ++i)
        EXPECT_EQ(reply[i], 0xA0 + i) << "reply byte " << i;
    // For received 64 the result is 0 and replylength becomes 64, yet only reply[0..7] hold A0..A7
    // and reply[8] stays 0.
    EXPECT_EQ(reply[8], 0) << "more than the expected length copied";
    EXPECT_EQ(output(), "");
    EXPECT_EQ(usbprocs::outpipe, out);
    EXPECT_EQ(usbprocs::inpipe, in);
    // A wrong reply length is reported only through the result; both pipes stay open.
    EXPECT_TRUE(fakempusb::callsof(callkind::close).empty());
}

INSTANTIATE_TEST_SUITE_P(table, replylengths,
                         testing::Values(lengthcase{8, 1}, lengthcase{5, 2}, lengthcase{0, 2},
                                         lengthcase{9, 0}, lengthcase{64, 0}));

// Distinct time-outs, 700 and 900, show that the first goes to the write on outpipe and the second
// to the read on inpipe. The read asks for replylength bytes.
TEST_F(usbtransfertest, passeshandlespacketandtimeoutsinorder) {
    openlink();
    fakempusb::expect(answered(packet, 8, 8));
    EXPECT_EQ(usbprocs::usbtransfer(packet.data(), 2, reply.data(), replylength, 700, 900), 1);
    const auto &calls = fakempusb::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, callkind::write);
    EXPECT_EQ(calls[0].handle, usbprocs::outpipe);
    EXPECT_EQ(calls[0].length, 2u);
    EXPECT_EQ(calls[0].timeout, 700u);
    EXPECT_EQ(calls[1].kind, callkind::read);
    EXPECT_EQ(calls[1].handle, usbprocs::inpipe);
    EXPECT_EQ(calls[1].length, 8u);
    EXPECT_EQ(calls[1].timeout, 900u);
}

// A packet or an expected reply beyond one USB packet never reaches the wire.
TEST_F(usbtransfertest, lengthsbeyondonepacketarerefused) {
    openlink();
    std::array<uint8_t, 65> big{};
    // 65 bytes is one more than the 64 that fit one packet.
    EXPECT_EQ(usbprocs::usbtransfer(big.data(), 65, reply.data(), replylength, 1000, 1000), 0);
    replylength = 65;
    EXPECT_EQ(usbprocs::usbtransfer(packet.data(), 2, reply.data(), replylength, 1000, 1000), 0);
    // A refused expected length is left as it was.
    EXPECT_EQ(replylength, 65);
    // A negative expected length is refused as well.
    replylength = -1;
    EXPECT_EQ(usbprocs::usbtransfer(packet.data(), 2, reply.data(), replylength, 1000, 1000), 0);
    EXPECT_TRUE(fakempusb::calls().empty());
}

// A failed write or read: code 6 closes both pipes silently, any other code
// is written and the pipes stay open.
struct failurecase {
    // Picks the side that fails. code is the errno the fake library reports, and output is the
    // text usberror is expected to write.
    bool inread;  // the read fails, otherwise the write
    int code;
    const char *output;
};

void PrintTo(const failurecase &c, std::ostream *os) {
    *os << (c.inread ? "read" : "write") << " errno " << c.code;
}

class transferfailures : public usbtransfertest, public testing::WithParamInterface<failurecase> {};

TEST_P(transferfailures, usberrorreactstothelasterrorcode) {
    const failurecase &c = GetParam();
    openlink();
    const int32_t out = usbprocs::outpipe, in = usbprocs::inpipe;
    fakempusb::exchange e = answered(packet, 8, 8);
    (c.inread ? e.readerror : e.writeerror) = c.code;
    fakempusb::expect(e);
    EXPECT_EQ(transfer(), 0);
    EXPECT_EQ(output(), c.output);
    EXPECT_EQ(usbprocs::lasterror, c.code);
    const auto closes = fakempusb::callsof(callkind::close);
    // Code 6 closes out before in and marks both handles -1. Every other code is printed as "Error
    // Code N" and leaves both handles as they were.
    if (c.code == 6) {
        ASSERT_EQ(closes.size(), 2u);
        EXPECT_EQ(closes[0].handle, out);
        EXPECT_EQ(closes[1].handle, in);
        EXPECT_EQ(usbprocs::outpipe, -1);
        EXPECT_EQ(usbprocs::inpipe, -1);
    } else {
        EXPECT_TRUE(closes.empty());
        EXPECT_EQ(usbprocs::outpipe, out);
        EXPECT_EQ(usbprocs::inpipe, in);
    }
}

INSTANTIATE_TEST_SUITE_P(table, transferfailures,
                         testing::Values(failurecase{false, 6, ""},
                                         failurecase{false, 110, "Error Code 110\n"},
                                         failurecase{false, 5, "Error Code 5\n"},
                                         failurecase{true, 6, ""},
                                         failurecase{true, 110, "Error Code 110\n"},
                                         failurecase{true, 32, "Error Code 32\n"}));

// After code 6 the handles are -1, so the next transfer returns 0 without calling the library.
TEST_F(usbtransfertest, deadlinkstaysdeadandclosesminusonetwice) {
    openlink();
    fakempusb::exchange e = answered(packet, 8, 8);
    e.writeerror = 6;
    fakempusb::expect(e);
    EXPECT_EQ(transfer(), 0);
    const size_t before = fakempusb::calls().size();
    EXPECT_EQ(transfer(), 0);
    EXPECT_EQ(fakempusb::calls().size(), before) << "a dead link touched the library";
    picprocs::closeprogrammer();
    const auto closes = fakempusb::callsof(callkind::close);
    // Two closes from the failure, then two more from closeprogrammer, which still closes the -1
    // handles.
    ASSERT_EQ(closes.size(), 4u);
    EXPECT_EQ(closes[2].handle, -1);
    EXPECT_EQ(closes[3].handle, -1);
    EXPECT_EQ(output(), "");
}

// lasterror tells how the last exchange that reached the library ended, and
// timeoutsinrow counts the time-outs since the last exchange that ended
// otherwise; a dead link keeps saying it is gone.
TEST_F(usbtransfertest, lasterrorandtimeoutsinrowfollowtheexchanges) {
    openlink();
    // One exchange and the lasterror and timeoutsinrow expected after it. Only 110 adds to
    // timeoutsinrow, on the write (step 2) or the read. Anything else resets it: success, a 9- or
    // 5-byte reply, code 32 or code 6. Steps 1 to 4 give 1, 2, 3, 0.
    struct step {
        int writeerror, readerror;
        size_t replysize;
        int lasterror, timeoutsinrow;
    } steps[] = {
        {0, 110, 8, 110, 1}, {110, 0, 8, 110, 2}, {0, 110, 8, 110, 3}, {0, 0, 8, 0, 0},
        {0, 110, 8, 110, 1}, {0, 0, 9, 0, 0},     {0, 110, 8, 110, 1}, {0, 32, 8, 32, 0},
        {0, 110, 8, 110, 1}, {0, 0, 5, 0, 0},     {0, 6, 8, 6, 0},
    };
    int n = 0;
    int markers = 2;  // the first resynchronisation learns the version reply
    bool failed = false;
    for (const step &st : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        // Every step after a failed one starts with a resynchronisation. Its marker count drops to
        // 1 once the version reply is known.
        if (failed) {
            expectresync(markers);
            markers = 1;
        }
        // A reply of the wrong length also counts as failed, even with no error code.
        failed = st.writeerror != 0 || st.readerror != 0 || st.replysize != 8;
        fakempusb::exchange e = answered(packet, 8, st.replysize);
        e.writeerror = st.writeerror;
        e.readerror = st.readerror;
        fakempusb::expect(e);
        replylength = 8;
        transfer();
        EXPECT_EQ(usbprocs::lasterror, st.lasterror);
        EXPECT_EQ(usbprocs::timeoutsinrow, st.timeoutsinrow);
    }
    // The last step's code 6 left the link dead. Its lasterror survives further transfers until
    // clearerrors().
    EXPECT_EQ(transfer(), 0);
    EXPECT_EQ(usbprocs::lasterror, 6) << "the dead link forgot why";
    usbprocs::clearerrors();
    EXPECT_EQ(usbprocs::lasterror, 0);
}

TEST_F(usbtransfertest, failedreadleaveswhatthelibraryreported) {
    openlink();
    fakempusb::exchange e = answered(packet, 8, 0);
    e.readerror = 110;
    // The library reports 3 bytes received on the failed read, and replylength takes that count.
    e.leftcount = 3;
    fakempusb::expect(e);
    EXPECT_EQ(transfer(), 0);
    EXPECT_EQ(replylength, 3);

    // Without a count from the library, replylength keeps the 8 it went in with.
    e.leftcount.reset();
    // The first failure taught no version reply, so this resynchronisation still needs two
    // markers.
    expectresync(2);
    fakempusb::expect(e);
    replylength = 8;
    EXPECT_EQ(transfer(), 0);
    EXPECT_EQ(replylength, 8);
}

TEST_F(usbtransfertest, closeprogrammerclosesoutthenin) {
    openlink();
    const int32_t out = usbprocs::outpipe, in = usbprocs::inpipe;
    picprocs::closeprogrammer();
    const auto closes = fakempusb::callsof(callkind::close);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].handle, out);
    EXPECT_EQ(closes[1].handle, in);
    EXPECT_EQ(usbprocs::outpipe, -1);
    EXPECT_EQ(usbprocs::inpipe, -1);
    // With both handles -1, a transfer is refused before reaching the library.
    EXPECT_EQ(transfer(), 0);
}

}  // namespace

namespace {

// ---- resynchronisation after a failed exchange

const bytestring commspacket = bytes({0x52, 0x00});
// The query written as the resynchronisation marker.
const bytestring versionpacket = bytes({0x50, 0x00});
// An 8-byte reply, the same length as the version reply. That sameness is what makes the
// late-reply case below ambiguous.
const bytestring commsreply = bytes({'p', 'i', 'c', 'w', 'r', 'e', 'n', 0});

// An exchange that writes nothing: a 64-byte read waiting for a reply already on its way.
fakempusb::exchange replyonly(const bytestring &reply, int readerror = 0) {
    fakempusb::exchange e;
    e.readonly = true;
    e.readlength = 64;
    e.reply = reply;
    e.readerror = readerror;
    return e;
}

// A read preceded by writing the version query, as each marker is sent.
fakempusb::exchange marker(const bytestring &reply, int readerror = 0) {
    fakempusb::exchange e = replyonly(reply, readerror);
    e.readonly = false;
    e.packet = versionpacket;
    return e;
}

// The same transfer setup, but each send uses its own length variable, so only the result and
// reply bytes are observed.
class resynchronisation : public linkfixture {
protected:
    std::array<uint8_t, 64> reply{};
    int32_t send(const bytestring &p, int32_t expected) {
        int32_t length = expected;
        return usbprocs::usbtransfer(p.data(), int32_t(p.size()), reply.data(), length, 1000, 1000);
    }
};

// The communications test fails and its reply comes late, ahead of the first
// marker's: the version reply, still unknown, is the 8-byte reply that the
// next one repeats, so the late reply is dropped and the link is in step
// after the second marker's reply, with nothing left in the pipe.
TEST_F(resynchronisation, learnsthemarkerreplypastalatereplyofthesamelength) {
    openlink();
    fakempusb::exchange failed = answered(commspacket, 8, 8);
    failed.readerror = 110;
    fakempusb::expect(failed);
    fakempusb::expect(marker(commsreply));          // the late reply of the test
    fakempusb::expect(marker(markerversion));       // the first marker's
    fakempusb::expect(replyonly(markerversion));    // the second marker's
    // The real command sent after the failure. Its 2-byte reply must not be mistaken for an
    // earlier one.
    fakempusb::expect(answered(bytes({0x53, 0x01, 0x19}), 2, 2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(send(commspacket, 8), 0);
    EXPECT_EQ(send(bytes({0x53, 0x01, 0x19}), 2), 1);
    // Byte 1 of answered()'s reply shows that the command got its own reply and not a marker's.
    EXPECT_EQ(reply[1], 0xA1) << "not the reply of its own packet";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              runerror::modulename() +
                  ": the programmer was out of step: dropped 1 earlier reply (8 bytes) before the next command\n");
    // Dropping the late reply brings the link back in step.
    EXPECT_FALSE(usbprocs::outofstep);
}

// Once learnt, the version reply is the marker: one query, nothing said.
TEST_F(resynchronisation, aknownreplyneedsonemarker) {
    openlink();
    fakempusb::exchange hello = answered(versionpacket, 8, 8);
    // The version query answered with markerversion teaches the link its marker reply.
    hello.reply = markerversion;
    fakempusb::expect(hello);
    // Only 1 of the 2 expected bytes arrives, so the send returns 2 and leaves the link out of
    // step.
    fakempusb::expect(answered(bytes({0x53, 0x01, 0x19}), 2, 1));  // short
    // With the version reply already known, a single marker brings the link back in step.
    expectresync(1);
    fakempusb::expect(answered(bytes({0x53, 0x01, 0x19}), 2, 2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(send(versionpacket, 8), 1);
    EXPECT_EQ(send(bytes({0x53, 0x01, 0x19}), 2), 2);
    EXPECT_TRUE(usbprocs::outofstep);
    EXPECT_EQ(send(bytes({0x53, 0x01, 0x19}), 2), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// No reply to the marker within three time-outs: the link gives up, the
// command is not sent, and the programmer counts as not answering; a
// Vpp-down still goes out after a second try, and its reply is taken.
TEST_F(resynchronisation, givesupafterthreesilentwaitsbutsendsthevppdown) {
    openlink();
    fakempusb::exchange hello = answered(versionpacket, 8, 8);
    hello.reply = markerversion;
    fakempusb::expect(hello);
    fakempusb::exchange failed = answered(bytes({0x53, 0x01, 0x19}), 2, 2);
    failed.readerror = 110;
    fakempusb::expect(failed);
    // Two rounds of a marker and two more reads, all timing out. The first round belongs to the
    // second send, the second to setvpp.
    for (int round = 0; round < 2; ++round) {
        fakempusb::expect(marker({}, 110));
        fakempusb::expect(replyonly({}, 110));
        fakempusb::expect(replyonly({}, 110));
    }
    fakempusb::expect(answered(bytes({0x51, 0x01}), 1, 1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(send(versionpacket, 8), 1);
    EXPECT_EQ(send(bytes({0x53, 0x01, 0x19}), 2), 0);
    const size_t before = fakempusb::callsof(callkind::write).size();
    EXPECT_EQ(send(bytes({0x53, 0x01, 0x19}), 2), 0);
    // The command itself is withheld when the resynchronisation gives up.
    EXPECT_EQ(fakempusb::callsof(callkind::write).size(), before + 1) << "only the marker went out";
    EXPECT_TRUE(usbprocs::notanswering);
    EXPECT_EQ(usbprocs::linkcause(), "programmer not answering");
    // The failed read plus the three silent waits of the first round.
    EXPECT_EQ(usbprocs::timeoutsinrun, 4);
    EXPECT_TRUE(picprocs::setvpp(1));
    // Written once for each round that gives up.
    const std::string giveup = runerror::modulename() +
                               ": programmer not answering: no reply to the link's query within 3 time-outs\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              giveup + giveup + runerror::modulename() +
                  ": sending the next command anyway; its reply may be an earlier command's\n");
    // The first line comes from the failed read; "success" comes from setvpp's command getting its
    // reply.
    EXPECT_EQ(output(), "Error Code 110\nsuccess\n");
}

}  // namespace
