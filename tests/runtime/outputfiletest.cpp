/*
 * Tests the two ways outputfile makes a file. An openedfile keeps the new content away from the
 * name until close() succeeds, so a file dropped unfinished leaves the old content, or nothing,
 * and no temporary file behind; on success the name holds the new content with the old file's
 * permissions. createoutputfile instead cuts the named file in place, for a log. Both refuse names
 * that cannot take a regular file by throwing a runfailure of kind EFCreateError, whose message
 * shows the name escaped and whose hint gives the reason. The helpers turn each attempt into a
 * string, so one comparison checks it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "outputfile.h"
#include "runerror.h"
#include "testfiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::readfile;
using testfiles::writefile;

// Opens the name as an output file, writes `text` and completes it; the
// error that ended it, or "written".
std::string writeoutput(const std::string &name, const std::string &text = "new") {
    // A runfailure becomes its kind and message, e.g. "EFCreateError: Cannot create file x.hex"; a
    // partial write gives "short write".
    try {
        outputfile::openedfile file(name);
        if (::write(file.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "short write";
        // Only a true close() completes the file; strerror(errno) is read at once, so no other
        // call can change errno first.
        return file.close() ? "written" : std::string("close failed: ") + std::strerror(errno);
    } catch (const runerror::runfailure &e) {
        return e.kind + ": " + e.what();
    }
}

// The same for a file written in place (a run's log).
std::string createlog(const std::string &name) {
    try {
        ::close(outputfile::createoutputfile(name));
        return "created";
    } catch (const runerror::runfailure &e) {
        return e.kind + ": " + e.what();
    }
}

// The names in the folder, the hidden ones too: no temporary file stays.
std::set<std::string> namesin(const fs::path &folder) {
    std::set<std::string> names;
    // directory_iterator skips . and .. but lists dot names, so a hidden temporary left behind
    // would show as a difference.
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Names that cannot take a file: each refused with the name as given, and
// nothing at the name (nor what a link there names) made, cut or waited on.
struct refusedcase {
    const char *name;
    std::function<std::string(const testfiles::scratch &)> place;  // sets the name up; the name to give
    std::function<void(const testfiles::scratch &)> after;          // what must still hold
};

// place and after are separate lambdas, so the descriptor opened in one and closed in the other
// lives here.
int heldfd = -1;

std::vector<refusedcase> refusedcases() {
    // The target still reads "kept": it was neither cut nor replaced.
    auto keptfile = [](const testfiles::scratch &d) { EXPECT_EQ(readfile(d / "target.hex"), "kept"); };
    return {
        {"afolder", [](const testfiles::scratch &d) { return d.path.string(); }, nullptr},
        {"amissingfolder", [](const testfiles::scratch &d) { return d / "missing/dump.hex"; }, nullptr},
        {"anemptyname", [](const testfiles::scratch &) { return std::string(); }, nullptr},
        {"anoverlongname", [](const testfiles::scratch &d) { return d / std::string(5000, 'n'); }, nullptr},
        {"afileheldbyanotherprocess",
         [](const testfiles::scratch &d) {
             writefile(d / "target.hex", "kept");
             // A lock of another open of the file stands for another process's.
             heldfd = open((d / "target.hex").c_str(), O_RDWR | O_CLOEXEC);
             // flock locks taken through two separate open() calls conflict even within one
             // process, so the code under test meets a held file; LOCK_NB makes the set-up fail at
             // once instead of waiting.
             EXPECT_EQ(flock(heldfd, LOCK_EX | LOCK_NB), 0);
             return d / "target.hex";
         },
         [keptfile](const testfiles::scratch &d) {
             keptfile(d);
             close(heldfd);
         }},
        {"alinktoafile",
         [](const testfiles::scratch &d) {
             writefile(d / "target.hex", "kept");
             // A link to a real file must be refused, not followed: the target keeps its content
             // and the link stays a link.
             EXPECT_EQ(symlink((d / "target.hex").c_str(), (d / "link.hex").c_str()), 0);
             return d / "link.hex";
         },
         [keptfile](const testfiles::scratch &d) {
             keptfile(d);
             EXPECT_TRUE(fs::is_symlink(d / "link.hex"));
         }},
        {"alinktonothing",
         [](const testfiles::scratch &d) {
             // Following this dangling link would create made.hex, which after checks is absent.
             EXPECT_EQ(symlink((d / "made.hex").c_str(), (d / "link.hex").c_str()), 0);
             return d / "link.hex";
         },
         [](const testfiles::scratch &d) { EXPECT_FALSE(fs::exists(d / "made.hex")); }},
        {"afifo",
         [](const testfiles::scratch &d) {
             // Opening a FIFO for writing without O_NONBLOCK blocks until a reader comes, so a
             // case that hangs here means the name was waited on.
             EXPECT_EQ(mkfifo((d / "fifo.hex").c_str(), 0600), 0);
             return d / "fifo.hex";
         },
         [](const testfiles::scratch &d) { EXPECT_TRUE(fs::is_fifo(d / "fifo.hex")); }},
        {"adevice", [](const testfiles::scratch &) { return std::string("/dev/null"); },
         [](const testfiles::scratch &) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
    };
}

void PrintTo(const refusedcase &c, std::ostream *os) { *os << c.name; }

class refusednames : public testing::TestWithParam<refusedcase> {};

TEST_P(refusednames, cannotcreate) {
    const refusedcase &c = GetParam();
    testfiles::scratch dir("outputfile");
    // The set-up runs before the snapshot, so its own files count as there before.
    const std::string name = c.place(dir);
    const std::set<std::string> before = namesin(dir.path);
    // Both ways of creating give the same message with the name as given, and each leaves the
    // folder as it was.
    EXPECT_EQ(writeoutput(name), "EFCreateError: Cannot create file " + name);
    EXPECT_EQ(namesin(dir.path), before) << "a file was left behind";
    EXPECT_EQ(createlog(name), "EFCreateError: Cannot create file " + name) << "written in place";
    EXPECT_EQ(namesin(dir.path), before) << "a file was left behind";
    if (c.after) c.after(dir);
}

INSTANTIATE_TEST_SUITE_P(names, refusednames, testing::ValuesIn(refusedcases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(openedfile, azerobyteinthenameshowsinthemessage) {
    testfiles::scratch dir("outputfile");
    // A literal cannot hold the zero byte without ending there, so it is added as a one-character
    // string.
    const std::string withzero = (dir.path / "du").string() + std::string(1, '\0') + "mp.hex";
    EXPECT_EQ(writeoutput(withzero), "EFCreateError: Cannot create file " + (dir.path / "du").string() + "\\x00mp.hex");
    // The name is not cut at the zero byte: no file "du" appears.
    EXPECT_TRUE(namesin(dir.path).empty());
}

TEST(openedfile, anexistingfilestaysuntilthenewoneiscomplete) {
    testfiles::scratch dir("outputfile");
    const std::string name = dir / "dump.hex";
    writefile(name, "old content");
    // A mode other than the default, so the later check shows the replacement keeps the old file's
    // permissions.
    chmod(name.c_str(), 0640);
    {
        outputfile::openedfile file(name);
        ASSERT_EQ(write(file.fd, "new", 3), 3);
        EXPECT_EQ(readfile(name), "old content");
        // Not completed: a write failed, a read failed, an error ended the run.
    }
    // Dropped without close(): the old content stays and no second name is left in the folder.
    EXPECT_EQ(readfile(name), "old content");
    EXPECT_EQ(namesin(dir.path), std::set<std::string>{"dump.hex"});

    EXPECT_EQ(writeoutput(name, "new content"), "written");
    EXPECT_EQ(readfile(name), "new content");
    EXPECT_EQ(fs::status(name).permissions(), fs::perms(0640));
    EXPECT_EQ(namesin(dir.path), std::set<std::string>{"dump.hex"});
}

TEST(openedfile, anewfileappearsonlywhencomplete) {
    testfiles::scratch dir("outputfile");
    const std::string name = dir / "dump.hex";
    {
        outputfile::openedfile file(name);
        ASSERT_EQ(write(file.fd, "part", 4), 4);
    }
    EXPECT_TRUE(namesin(dir.path).empty());
    // With umask 022 a new file must come out 0644; the old mask is restored at once so other
    // tests keep theirs.
    const mode_t mask = umask(022);
    EXPECT_EQ(writeoutput(name, "whole"), "written");
    umask(mask);
    EXPECT_EQ(readfile(name), "whole");
    EXPECT_EQ(fs::status(name).permissions(), fs::perms(0644));
}

// Each refusal carries a hint with the reason.
std::string createhint(const std::string &name) {
    // Opened and dropped without close(), so success leaves nothing; a refusal gives its hint.
    try {
        outputfile::openedfile file(name);
    } catch (const runerror::runfailure &e) {
        return e.hint;
    }
    return "created";
}

TEST(openedfile, thehintsgivethereason) {
    testfiles::scratch dir("outputfile");
    const std::string held = dir / "held.hex";
    writefile(held, "kept");
    int holder = open(held.c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string link = dir / "link.hex", fifo = dir / "fifo.hex";
    ASSERT_EQ(symlink(held.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Hints that carry the system's error text for the name end with this advice.
    const std::string check = "; check the name and that you may write in its folder";
    const std::string folder = dir.path.string(), missing = dir / "missing/dump.hex";
    EXPECT_EQ(createhint(folder), "cannot create " + folder + ": Is a directory" + check);
    EXPECT_EQ(createhint(missing), "cannot create " + missing + ": No such file or directory" + check);
    EXPECT_EQ(createhint(""), "no file name was given; type the name of the file to write");
    EXPECT_EQ(createhint(held), held + " is open in another program; close it there or choose another name");
    // The zero byte shows as \x00 in the hint, as it does in the message.
    EXPECT_EQ(createhint(std::string("du") + '\0' + "mp.hex"),
              "the file name du\\x00mp.hex holds a zero byte; type the name without it");
    EXPECT_EQ(createhint(link), link + " is a symbolic link, which is not followed; remove it or choose another name");
    EXPECT_EQ(createhint(fifo), fifo + " is not a regular file (a device, a pipe or a socket); choose another name");
    EXPECT_EQ(createhint("/dev/null"),
              "/dev/null is not a regular file (a device, a pipe or a socket); choose another name");
    close(holder);
}

// Names that hold line ends, escape sequences or backslashes show escaped in
// the report and the hint, so that none forges a line; printable UTF-8 shows
// as it is.
TEST(openedfile, namesshowescaped) {
    testfiles::scratch dir("outputfile");
    std::string longutf8;
    for (int i = 0; i < 10; ++i) longutf8 += "Prüfmuster-日本語-";  // 220 bytes, under NAME_MAX
    const struct {
        std::string name, shown;
    } rows[] = {
        {"a\nflashwren: success", "a\\nflashwren: success"},
        {"\x1b[2Jdump", "\\e[2Jdump"},
        {"dump\r.hex", "dump\\r.hex"},
        {"back\\slash", "back\\\\slash"},
        {longutf8, longutf8},
    };
    for (const auto &row : rows) {
        // In a missing folder: nothing is made, and the message names it.
        const std::string name = dir / (row.name + "/dump.hex");
        // Only the row's part is escaped; the scratch path and separators show as they are.
        const std::string shown = dir.path.string() + "/" + row.shown + "/dump.hex";
        EXPECT_EQ(writeoutput(name), "EFCreateError: Cannot create file " + shown);
        EXPECT_EQ(createhint(name), "cannot create " + shown + ": No such file or directory; check the name and that "
                                    "you may write in its folder");
    }
    EXPECT_TRUE(namesin(dir.path).empty());
}

// A log is cut in place: the same file, empty, there from the start.
TEST(createoutputfile, alogiscutinplace) {
    testfiles::scratch dir("outputfile");
    const std::string name = dir / "run.log";
    writefile(name, "an earlier run");
    // The same inode before and after shows the file was cut in place, not replaced by another
    // file at the name.
    struct stat was {};
    ASSERT_EQ(stat(name.c_str(), &was), 0);
    const int fd = outputfile::createoutputfile(name);
    struct stat now {};
    ASSERT_EQ(fstat(fd, &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(fs::file_size(name), 0u);
    ::close(fd);
    EXPECT_EQ(createlog(dir / "new.log"), "created");
    EXPECT_TRUE(fs::exists(dir / "new.log"));
}

}  // namespace
