// gridseed run as a program in a scratch folder: the file it writes, and its
// report and exit code when the file cannot be created or written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "hexfileread.h"
#include "hextestsupport.h"
#include "runerror.h"

namespace {

// exitcode stays -1 when fork fails, when waitpid does not return the child, or when the child
// ends by a signal rather than by exiting; out and err hold whatever the child wrote to its
// captured streams.
struct runresult {
    int exitcode = -1;
    std::string out;
    std::string err;
};

// Runs gridseed in folder, as an unprivileged user when asked (root passes
// every permission check).
runresult rungridseed(const std::string &folder, bool unprivileged = false) {
    // The captured streams go to a folder of their own, apart from folder, which a failure case
    // may make read-only or fill with links.
    hextest::scratchdir capture;
    std::string outname = capture / "stdout";
    std::string errname = capture / "stderr";
    // In the child, streams 1 and 2 are redirected before root is given up and before the folder
    // changes. Each setup step that fails exits with its own code from 120 to 123, and the caller
    // checks 121 to skip a test. The group is set before the user because, once the user id is no
    // longer root, setgid would be refused.
    pid_t child = fork();
    if (child == 0) {
        int out = open(outname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open(errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(121);
        if (chdir(folder.c_str()) != 0) _exit(122);
        // execl returns only when it fails. _exit keeps the forked copy from running the test
        // program's exit handlers and from flushing stdio buffers it inherited.
        execl(PICWREN_GRIDSEED, "gridseed", static_cast<char *>(nullptr));
        _exit(123);
    }
    runresult r;
    int status = 0;
    // The exit code is taken only when waitpid returns this child and the child exited normally;
    // otherwise it stays -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) r.exitcode = WEXITSTATUS(status);
    r.out = hextest::readfile(outname);
    r.err = hextest::readfile(errname);
    return r;
}

// Splits text at LF and strips the CR before each LF. At the first line that does not end in CR
// LF, allcrlf becomes false and reading stops. That includes a last line with no LF and a bare LF
// at the start of a line; end == start also keeps text[end - 1] from reading before the text.
// Example: "a\r\nb\n" gives {"a"} with allcrlf false.
std::vector<std::string> crlflines(const std::string &text, bool &allcrlf) {
    std::vector<std::string> lines;
    allcrlf = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos || end == start || text[end - 1] != '\r') {
            allcrlf = false;
            break;
        }
        lines.push_back(text.substr(start, end - 1 - start));
        start = end + 1;
    }
    return lines;
}

// The expected size follows from the lines checked below: 17 bytes for the address record with CR
// LF, plus 2048 data lines of 43 characters plus CR LF (92160 bytes), plus 13 for the end record,
// gives 92190.
TEST(gridseed, writesthetestpattern) {
    hextest::scratchdir dir;
    runresult r = rungridseed(dir.path.string());
    EXPECT_EQ(r.exitcode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string file = dir / "testpattern.hex";
    std::string text = hextest::readfile(file);
    EXPECT_EQ(text.size(), 92190u);

    bool allcrlf = false;
    std::vector<std::string> lines = crlflines(text, allcrlf);
    EXPECT_TRUE(allcrlf) << "every line ends with CR LF";
    ASSERT_EQ(lines.size(), 2050u);
    EXPECT_EQ(lines[0], ":020000040000FA");
    EXPECT_EQ(lines[1], ":100000000101020305080D1522375990E97962DBD9");
    EXPECT_EQ(lines[2], ":100010003D18556DC22FF12011314273B528DD0511");
    EXPECT_EQ(lines[2048], ":107FF000FD98952DC2EFB1A051F1423375A81DC572");
    EXPECT_EQ(lines[2049], ":00000001FF");
    // One extended-address record, then data records at 0x0000, 0x0010, ...
    for (size_t i = 1; i <= 2048; ++i) {
        char head[10];
        // head holds the nine characters of ":10AAAA00" and the terminating NUL. (i - 1) * 16 runs
        // from 0x0000 to 0x7FF0, so the 2048 records cover the 0x8000 bytes of the image exactly.
        std::snprintf(head, sizeof head, ":10%04X00", static_cast<unsigned>((i - 1) * 16));
        ASSERT_EQ(lines[i].substr(0, 9), head) << "line " << i;
    }

    // The data: Fibonacci numbers modulo 256, repeating every 384 bytes.
    hextest::image img(0x8000);
    ASSERT_NO_THROW(hexfileread::loadhexfile(file));
    // Byte k holds the (k+1)th Fibonacci number modulo 256. For example, byte 0x0D is 377 mod 256
    // = 0x79 and byte 0x0F is 987 mod 256 = 0xDB, which the two checks after the loop repeat as
    // fixed values.
    unsigned a = 1, b = 1;
    for (size_t k = 0; k < img.bytes.size(); ++k) {
        ASSERT_EQ(img.bytes[k], a % 256) << "address " << k;
        unsigned next = (a + b) % 256;
        a = b;
        b = next;
    }
    EXPECT_EQ(img.bytes[0x0D], 0x79);
    EXPECT_EQ(img.bytes[0x0F], 0xDB);
    // Compares each byte with the one 384 places later, up to the last byte that has such a
    // partner.
    for (size_t k = 0; k + 384 < img.bytes.size(); ++k) ASSERT_EQ(img.bytes[k], img.bytes[k + 384]) << k;

    // The skip comes after the program's own checks, so only the cross-check against srec_cat is
    // left out when srec_cat was not found.
    if (std::string(PICWREN_SRECCAT).empty()) GTEST_SKIP() << "srec_cat not found";
    int status = -1;
    bytestring fromsreccat = hextest::sreccatimage(file, 0, 0x8000, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fromsreccat == img.bytes) << "srec_cat reads other bytes";
}

// The stale content of 200000 bytes is longer than the 92190-byte pattern, so a second run that
// did not truncate the file would leave a tail of 'x' and fail the comparison.
TEST(gridseed, replacesthefileandwritesthesameeverytime) {
    hextest::scratchdir dir;
    std::string file = dir / "testpattern.hex";
    ASSERT_EQ(rungridseed(dir.path.string()).exitcode, 0);
    std::string first = hextest::readfile(file);
    hextest::writefile(file, std::string(200000, 'x'));
    ASSERT_EQ(rungridseed(dir.path.string()).exitcode, 0);
    EXPECT_EQ(hextest::readfile(file), first);
}

// A run that cannot write its file: exit code 1, nothing on standard output,
// the report under its title on standard error, then the hint when there is one.
struct failcase {
    // setup prepares the scratch folder before gridseed runs. kind and message are the exception
    // class and text expected in the report.
    const char *name;
    std::function<void(const hextest::scratchdir &)> setup;
    bool unprivileged;
    const char *kind;
    const char *message;
    const char *hint;  // the line after the report, or empty
};
// gtest prints a parameter through this overload, so a failing case shows its name rather than the
// bytes of the struct.
void PrintTo(const failcase &c, std::ostream *os) { *os << c.name; }

std::vector<failcase> failcases() {
    return {
        {"diskfull",
         [](const hextest::scratchdir &d) {
             // The link makes creating the file succeed while every write fails with no space
             // left, so this is the one case reported as EInOutError rather than EFCreateError.
             ASSERT_EQ(symlink("/dev/full", (d / "testpattern.hex").c_str()), 0);
         },
         false, "EInOutError", "Cannot write file testpattern.hex: No space left on device", ""},
        {"nameheldbyafolder",
         [](const hextest::scratchdir &d) { std::filesystem::create_directory(d.path / "testpattern.hex"); },
         false, "EFCreateError", "Cannot create file testpattern.hex",
         "gridseed: cannot create testpattern.hex: Is a directory; check the name and that you may write in its folder\n"},
        {"linkintoamissingfolder",
         [](const hextest::scratchdir &d) {
             // A relative link into a folder that does not exist: opening it for creation follows
             // the link and fails with no such file or directory.
             ASSERT_EQ(symlink("nowhere/testpattern.hex", (d / "testpattern.hex").c_str()), 0);
         },
         false, "EFCreateError", "Cannot create file testpattern.hex",
         "gridseed: cannot create testpattern.hex: No such file or directory; check the name and that you may write in "
         "its folder\n"},
        {"readonlyfolder",
         [](const hextest::scratchdir &d) { std::filesystem::permissions(d.path, std::filesystem::perms(0555)); },
         true, "EFCreateError", "Cannot create file testpattern.hex",
         "gridseed: cannot create testpattern.hex: Permission denied; check the name and that you may write in its "
         "folder\n"},
    };
}

class gridseedfailures : public ::testing::TestWithParam<failcase> {};

// The folder is opened up to 0755 first, so that an unprivileged child can change into it whatever
// mode scratchdir gave it. The readonlyfolder case then narrows it again in its setup.
TEST_P(gridseedfailures, reportandexitcode1) {
    const failcase &c = GetParam();
    hextest::scratchdir dir;
    std::filesystem::permissions(dir.path, std::filesystem::perms(0755));
    c.setup(dir);
    runresult r = rungridseed(dir.path.string(), c.unprivileged);
    // 121 is the child's code for failing to give up root, so the case cannot be judged and is
    // skipped.
    if (r.exitcode == 121) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(r.exitcode, 1);
    EXPECT_EQ(r.out, "");
    // Eight hex digits and a NUL: the code location that runerror reports for this message,
    // printed the way the report prints it.
    char location[9];
    std::snprintf(location, sizeof location, "%08X", runerror::codelocation(c.message));
    EXPECT_EQ(r.err, std::string("Application Error\nException ") + c.kind + " in module gridseed at " + location +
                         ".\n" + c.message + ".\n" + c.hint);
}

// The name generator takes each test's name from its case name.
INSTANTIATE_TEST_SUITE_P(files, gridseedfailures, ::testing::ValuesIn(failcases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A file that another process holds open is neither cut nor written.
TEST(gridseed, filelockedbyanotherprocessisleftalone) {
    // An exclusive flock on a descriptor that stays open stands for another process holding the
    // file. gridseed must report that it cannot create the file and leave the content unchanged.
    hextest::scratchdir dir;
    std::string file = dir / "testpattern.hex";
    hextest::writefile(file, "held elsewhere\r\n");
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    runresult r = rungridseed(dir.path.string());
    EXPECT_EQ(r.exitcode, 1);
    // The newlines on both sides make the search match only a whole report line, not the same
    // words inside the hint.
    EXPECT_NE(r.err.find("\nCannot create file testpattern.hex.\n"), std::string::npos) << r.err;
    EXPECT_EQ(hextest::readfile(file), "held elsewhere\r\n");
    close(fd);
    // Once the lock is released, the same folder takes a normal run and the full pattern.
    EXPECT_EQ(rungridseed(dir.path.string()).exitcode, 0);
    EXPECT_EQ(hextest::readfile(file).size(), 92190u);
}

}  // namespace
