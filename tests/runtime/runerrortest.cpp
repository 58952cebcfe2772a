/*
 * Tests runerror's reporting. writereport prints a failure as two lines: a header with kind,
 * module and an eight-digit location that codelocation derives from the message, then the message
 * with a closing dot. The expected text takes the location from codelocation itself, so the tests
 * fix the layout, not the number. Further tests cover the kinds the fail helpers throw, errno
 * texts and filebehind's walk along symbolic links. runguarded is covered too: it runs a body,
 * returns an exit code, writes the report for what the body throws and sends a failure's hint to
 * hintstream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "runerror.h"

namespace {

std::string report(const runerror::runfailure &e) {
    std::ostringstream out;
    runerror::writereport(out, e, "flashwren");
    return out.str();
}

std::string location(const std::string &message) {
    // Nine bytes: eight zero-padded upper-case hex digits and the terminating zero.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", runerror::codelocation(message));
    return buf;
}

// The header is "Exception <kind> in module <module> at <location>." and the message follows;
// kexception's kind reads Exception, so the word shows twice.
TEST(writereport, twolineswithkindmoduleandlocation) {
    runerror::runfailure e(runerror::kexception, "version too low");
    EXPECT_EQ(report(e), "Exception Exception in module flashwren at " + location("version too low") +
                             ".\nversion too low.\n");
}

// One dot ends the message: "done." stays "done.", not "done..".
TEST(writereport, nodotaddedwhenthemessagealreadyendsinone) {
    runerror::runfailure e(runerror::kexception, "done.");
    EXPECT_EQ(report(e), "Exception Exception in module flashwren at " + location("done.") + ".\ndone.\n");
}

TEST(writereport, emptymessagegetsnodot) {
    runerror::runfailure e(runerror::kexception, "");
    EXPECT_EQ(report(e), "Exception Exception in module flashwren at " + location("") + ".\n\n");
}

// The C++ source \\r\\n is a backslash, r, a backslash and n; the report writes them as they are,
// neither read as line ends nor escaped.
TEST(writereport, backslashmessagekeepsitsliteralcharacters) {
    runerror::runfailure e(runerror::kexception, "USB Operation Failed\\r\\n");
    EXPECT_EQ(report(e), "Exception Exception in module flashwren at " + location("USB Operation Failed\\r\\n") +
                             ".\nUSB Operation Failed\\r\\n.\n");
}

TEST(codelocation, eightdigitsstableanddistinct) {
    EXPECT_EQ(location("checksum failure").size(), 8u);
    EXPECT_EQ(runerror::codelocation("checksum failure"), runerror::codelocation("checksum failure"));
    EXPECT_NE(runerror::codelocation("checksum failure"), runerror::codelocation("lengths don't match"));
}

TEST(failures, kindsandmessages) {
    try { runerror::failcreate("x.hex"); } catch (const runerror::runfailure &e) {
        EXPECT_EQ(e.kind, "EFCreateError");
        EXPECT_STREQ(e.what(), "Cannot create file x.hex");
    }
    try { runerror::failio("File not found"); } catch (const runerror::runfailure &e) {
        EXPECT_EQ(e.kind, "EInOutError");
    }
    try { runerror::fail("unrecognised device"); } catch (const runerror::runfailure &e) {
        EXPECT_EQ(e.kind, "Exception");
    }
}

// An errno without a text of its own falls back to "I/O error" and its number; EISDIR is 21 on
// Linux.
TEST(iomessage, errnotomessage) {
    EXPECT_EQ(runerror::iomessage(ENOENT), "File not found");
    EXPECT_EQ(runerror::iomessage(ENOTDIR), "Invalid filename");
    EXPECT_EQ(runerror::iomessage(EACCES), "File access denied");
    EXPECT_EQ(runerror::iomessage(EISDIR), "I/O error 21");
}

// The file behind a chain of links, each link given as name -> target
// (relative to the link's folder unless absolute); "" makes a plain file.
struct behindcase {
    // Entries are made in order, each with its parent folders; a target beginning /ABS/ gets the
    // scratch folder in place of that prefix, as the absolute path is known only at run time.
    const char *name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string asked, named;  // relative to a scratch folder
};

TEST(filebehind, namesthefileattheendofthelinks) {
    // A dangling link still names where it points, a link to "." names its folder, and a circle of
    // links gives back the name asked.
    const behindcase cases[] = {
        {"plainfile", {{"picspecs.ini", ""}}, "picspecs.ini", "picspecs.ini"},
        {"nothingthere", {}, "picspecs.ini", "picspecs.ini"},
        {"absolutelink", {{"etc/picspecs.ini", ""}, {"lib/picspecs.ini", "/ABS/etc/picspecs.ini"}},
         "lib/picspecs.ini", "etc/picspecs.ini"},
        {"relativelink", {{"etc/picspecs.ini", ""}, {"lib/picspecs.ini", "../etc/picspecs.ini"}},
         "lib/picspecs.ini", "etc/picspecs.ini"},
        {"twolinks", {{"etc/real.ini", ""}, {"etc/picspecs.ini", "real.ini"}, {"lib/picspecs.ini", "../etc/picspecs.ini"}},
         "lib/picspecs.ini", "etc/real.ini"},
        {"danglinglink", {{"lib/picspecs.ini", "../etc/picspecs.ini"}}, "lib/picspecs.ini", "etc/picspecs.ini"},
        {"linktoafolder", {{"lib/picspecs.ini", "."}}, "lib/picspecs.ini", "lib"},
        {"circle", {{"lib/a.ini", "b.ini"}, {"lib/b.ini", "a.ini"}}, "lib/a.ini", "lib/a.ini"},
    };
    for (const behindcase &c : cases) {
        SCOPED_TRACE(c.name);
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        char scratch[] = "/tmp/filebehindXXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        const std::filesystem::path top = scratch;
        for (const auto &[name, target] : c.entries) {
            std::filesystem::create_directories((top / name).parent_path());
            std::string to = target;
            // rfind from position 0 tests a prefix; substr(5) drops the five characters of /ABS/.
            if (to.rfind("/ABS/", 0) == 0) to = (top / to.substr(5)).string();
            if (to.empty())
                std::ofstream(top / name) << "[0420]\n";
            else
                std::filesystem::create_symlink(to, top / name);
        }
        EXPECT_EQ(runerror::filebehind((top / c.asked).string()), (top / c.named).string());
        std::filesystem::remove_all(top);
    }
}

}  // namespace

namespace {

void throwsbadalloc(int, char **) { throw std::bad_alloc(); }
void throwsforeign(int, char **) { throw std::out_of_range("index past the end"); }
// quietend ends the run with its code, 0 by default or 1 as given, and writes no report.
void endsquietly(int, char **) { throw runerror::quietend(); }
void endsquietlywithone(int, char **) { throw runerror::quietend{1}; }
void raisescreate(int, char **) { runerror::failcreate("x.hex"); }

// A null kindline means the run must write nothing at all.
struct guardedcase {
    void (*body)(int, char **);
    int exitcode;
    const char *kindline;  // the report's first line up to " in module"
    const char *message;   // its second line
};

class runguardedcases : public testing::TestWithParam<guardedcase> {};

TEST_P(runguardedcases, exitcodeandreport) {
    const guardedcase &c = GetParam();
    std::ostringstream out;
    EXPECT_EQ(runerror::runguarded(c.body, 0, nullptr, out), c.exitcode);
    if (c.kindline == nullptr) {
        EXPECT_EQ(out.str(), "");
        return;
    }
    std::string text = out.str();
    EXPECT_EQ(text.rfind(c.kindline, 0), 0u) << text;
    // The message between two line ends is the whole second line, closing dot included.
    EXPECT_NE(text.find(std::string("\n") + c.message + "\n"), std::string::npos) << text;
}

// A failure's hint follows the report, on the hint stream, as one line named
// by the module; a failure without one adds nothing there.
void raiseswithhint(int, char **) { runerror::fail("checksum failure", "in.hex line 3: the record is damaged"); }

TEST(runguarded, thehintfollowsthereportonitsownstream) {
    std::ostringstream out, hints;
    // hintstream is a global pointer; it is set back to std::cerr at the end, which still runs
    // when an EXPECT fails.
    runerror::hintstream = &hints;
    EXPECT_EQ(runerror::runguarded(raiseswithhint, 0, nullptr, out), 1);
    std::ostringstream expected;
    // The report matches a failure with the same message and no hint, so a hint leaves the report
    // unchanged.
    runerror::writereport(expected, runerror::runfailure(runerror::kexception, "checksum failure"),
                          runerror::modulename());
    EXPECT_EQ(out.str(), expected.str());
    // The hint is one line after the module name and ": ".
    EXPECT_EQ(hints.str(), runerror::modulename() + ": in.hex line 3: the record is damaged\n");
    hints.str("");
    EXPECT_EQ(runerror::runguarded(raisescreate, 0, nullptr, out), 1);
    // failcreate carries no hint, so the hint stream stays empty.
    EXPECT_EQ(hints.str(), "");
    runerror::hintstream = &std::cerr;
}

// bad_alloc becomes kind EOutOfMemory and a foreign std exception kind Exception with its what()
// text; each exits with 1.
INSTANTIATE_TEST_SUITE_P(
    table, runguardedcases,
    testing::Values(guardedcase{endsquietly, 0, nullptr, nullptr},
                    guardedcase{endsquietlywithone, 1, nullptr, nullptr},
                    guardedcase{raisescreate, 1, "Exception EFCreateError in module", "Cannot create file x.hex."},
                    guardedcase{throwsbadalloc, 1, "Exception EOutOfMemory in module", "Out of memory."},
                    guardedcase{throwsforeign, 1, "Exception Exception in module", "index past the end."}));

}  // namespace
