// Runs the end-to-end cases under cases/<program>/<name>/: each is data (bench
// setup, input, expected output), see README.md beside this file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "benchrun.h"

namespace fs = std::filesystem;

namespace {

constexpr int timeoutseconds = 60;

using benchrun::readfile;

// An absent file returns false and leaves `out` unchanged, so optional case files can be told
// apart from empty ones.
bool readfileif(const fs::path &p, std::string &out) {
    if (!fs::exists(p)) return false;
    out = readfile(p);
    return true;
}

// Trailing CR is dropped so files with CRLF endings work; blank lines and lines with '#' in the
// first column are skipped, but an indented '#' line is kept.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        out.push_back(line);
    }
    return out;
}

// Splits on whitespace with no quoting, so no argument in a case file can contain a blank.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

struct caseplaces {
    fs::path work, bench;
    // Replaced by a private copy when the case brings its own device table.
    fs::path bin = E2E_BIN_DIR;  // where the programs are run from
};

// The search resumes after the inserted text, so a replacement that contains a token is not
// expanded again.
std::string substitute(std::string s, const caseplaces &at) {
    const std::pair<std::string, std::string> table[] = {
        {"$BENCH", at.bench.string()},
        {"$WORK", at.work.string()},
        {"$INPUTS", E2E_INPUTS_DIR},
        {"$GENERATED", E2E_GENERATED_DIR},
        {"$BIN", fs::weakly_canonical(E2E_BIN_DIR).string()},
    };
    for (const auto &[from, to] : table) {
        for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
            s.replace(pos, from.size(), to);
    }
    return s;
}

// Expected output names the project's version as $VERSION.
std::string withversion(std::string s) {
    const std::string word = "$VERSION";
    // Applied only to expected text.
    for (size_t pos = s.find(word); pos != std::string::npos; pos = s.find(word, pos + 1))
        s.replace(pos, word.size(), E2E_VERSION);
    return s;
}

// Shows where two byte strings part, with control characters made visible.
std::string visible(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        // A newline is shown as \n and also kept as a real line break, so long dumps stay
        // readable.
        if (c == '\n') out += "\\n\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string difference(const std::string &expected, const std::string &actual) {
    // `i` ends at the first differing byte, or at the length of the shorter string when one is a
    // prefix of the other.
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    // Up to 400 bytes are shown from 120 before the difference; a difference at 500 shows bytes
    // 380 to 779 of each side.
    size_t from = i > 120 ? i - 120 : 0;
    std::ostringstream out;
    out << "first difference at byte " << i << " (expected " << expected.size() << " bytes, got "
        << actual.size() << ")\n--- expected from byte " << from << ":\n"
        << visible(expected.substr(from, 400)) << "\n--- actual from byte " << from << ":\n"
        << visible(actual.substr(from, 400));
    return out.str();
}

// Standard output made comparable where it may differ from run to run, the
// same for the expected and the actual text: every match of a `masks`
// expression becomes "#" (times), and each stretch of consecutive lines that
// match an `unordered` expression is sorted (lines that processes running
// at once print as each ends).
std::string comparable(const std::string &text, const std::vector<std::regex> &masks,
                       const std::vector<std::regex> &unordered) {
    std::string masked = text;
    // Masks are applied before lines are split, so a masked line sorts by its masked text.
    for (const auto &m : masks) masked = std::regex_replace(masked, m, "#");
    if (unordered.empty()) return masked;
    std::vector<std::string> all;
    size_t start = 0;
    // Each piece keeps its '\n'; a last line without one is kept as it is.
    while (start < masked.size()) {
        size_t end = masked.find('\n', start);
        end = end == std::string::npos ? masked.size() : end + 1;
        all.push_back(masked.substr(start, end - start));
        start = end;
    }
    auto free = [&](const std::string &line) {
        return std::any_of(unordered.begin(), unordered.end(), [&](const std::regex &u) {
            return std::regex_search(line, u);
        });
    };
    // A run [i, j) of matching lines is sorted in place; a non-matching line gives j == i and is
    // stepped over. For A B C D where only C does not match, A and B are sorted together and D
    // stands alone.
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        while (j < all.size() && free(all[j])) ++j;
        std::sort(all.begin() + static_cast<std::ptrdiff_t>(i), all.begin() + static_cast<std::ptrdiff_t>(j));
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (const auto &line : all) out += line;
    return out;
}

std::vector<std::regex> expressions(const fs::path &file) {
    std::vector<std::regex> out;
    std::string text;
    if (!readfileif(file, text)) return out;
    // Each line is a std::regex with the default ECMAScript grammar; an invalid expression throws
    // std::regex_error and fails the case.
    for (const auto &line : lines(text)) out.emplace_back(line);
    return out;
}

using benchrun::outcome;

// Runs one built program with its arguments in `dir`, standard input from
// `inputfile` (or nothing), and the bench in the environment.
outcome runprogram(const std::vector<std::string> &argv, const fs::path &dir, const fs::path &inputfile,
                   const caseplaces &at) {
    benchrun::runspec r;
    r.argv = argv;
    r.dir = dir;
    // With no stdin file the program reads /dev/null and sees end of input at once.
    r.inputfile = inputfile.empty() ? fs::path("/dev/null") : inputfile;
    r.bench = at.bench;
    r.bin = at.bin;
    r.seconds = timeoutseconds;
    // at.bin comes first so bare program names resolve to the case's programs, the private copies
    // when there are any; "/usr/bin:/bin" is used when PATH is unset.
    std::string path = at.bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    r.env.emplace_back("PATH", path);
    return benchrun::run(r);
}

std::string describe(const std::vector<std::string> &argv, const outcome &o) {
    std::string s;
    for (const auto &a : argv) s += a + " ";
    return s + "→ exit " + std::to_string(o.exitcode) + (o.timedout ? " (timed out)" : "") + "\nstdout:\n" +
           o.out + "\nstderr:\n" + o.err;
}

// Runs every command of a setup or check file; returns their outputs joined.
std::string runcommands(const std::string &file, const caseplaces &at, const char *what) {
    std::string joined;
    // Every command runs in the work folder with no input; a failure is nonfatal, so later
    // commands still run and their outputs are still joined.
    for (const auto &line : lines(file)) {
        auto argv = words(substitute(line, at));
        outcome o = runprogram(argv, at.work, {}, at);
        EXPECT_EQ(o.exitcode, 0) << what << " command failed: " << describe(argv, o);
        joined += o.out;
    }
    return joined;
}

// A case is a cases/<program>/<name> folder holding a "command" file. Names are sorted for a
// stable order, and a missing root gives none.
std::vector<std::string> findcases() {
    std::vector<std::string> names;
    fs::path root(E2E_CASES_DIR);
    if (!fs::exists(root)) return names;
    for (const auto &program : fs::directory_iterator(root)) {
        if (!program.is_directory()) continue;
        for (const auto &c : fs::directory_iterator(program.path()))
            if (c.is_directory() && fs::exists(c.path() / "command"))
                names.push_back(program.path().filename().string() + "/" + c.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

fs::path maketemp(const char *tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("e2e-") + tag + "-XXXXXX")).string();
    // An empty path on failure is caught by the ASSERTs in the test.
    if (!mkdtemp(pattern.data())) return {};
    // As the programs see it, symbolic links resolved.
    return fs::canonical(pattern);
}

class e2e : public testing::TestWithParam<std::string> {};

TEST_P(e2e, run) {
    const fs::path casedir = fs::path(E2E_CASES_DIR) / GetParam();
    caseplaces at{maketemp("work"), maketemp("bench")};
    ASSERT_FALSE(at.work.empty());
    ASSERT_FALSE(at.bench.empty());
    // The whole case folder, stdin included, is copied into the work folder; the input used later
    // is that copy. copy_symlinks keeps links as links.
    fs::copy(casedir, at.work,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks);

    // A case with its own device table runs private copies of the programs,
    // since the table is read from beside the program's real file.
    if (fs::exists(fs::symlink_status(casedir / "picspecs.ini"))) {
        at.bin = at.work / ".bin";
        fs::create_directory(at.bin);
        for (const auto &f : fs::directory_iterator(E2E_BIN_DIR))
            if (f.is_regular_file() && f.path().filename() != "picspecs.ini")
                fs::copy(f.path(), at.bin / f.path().filename());
        // The case's table is copied as a link when it is one.
        fs::copy(casedir / "picspecs.ini", at.bin / "picspecs.ini", fs::copy_options::copy_symlinks);
    }

    std::string text;
    if (readfileif(casedir / "setup", text)) runcommands(text, at, "setup");
    // HasFailure catches the nonfatal EXPECT failures raised by runcommands.
    ASSERT_FALSE(HasFailure()) << "setup failed";

    auto argv = words(substitute(readfile(casedir / "command"), at));
    ASSERT_FALSE(argv.empty()) << "empty command";
    fs::path input = fs::exists(casedir / "stdin") ? at.work / "stdin" : fs::path{};
    outcome o = runprogram(argv, at.work, input, at);
    SCOPED_TRACE(describe(argv, o));
    EXPECT_FALSE(o.timedout);

    int expectedexit = 0;
    // stoi skips leading whitespace and stops at the trailing newline.
    if (readfileif(casedir / "exitcode", text)) expectedexit = std::stoi(text);
    EXPECT_EQ(o.exitcode, expectedexit);

    const auto masks = expressions(casedir / "masks");
    const auto unordered = expressions(casedir / "unordered");
    // Expected stdout gets $VERSION but no path substitution, and both sides pass through the same
    // masks and sorting.
    std::string expected = comparable(withversion(readfile(casedir / "stdout")), masks, unordered);
    const std::string actual = comparable(o.out, masks, unordered);
    EXPECT_TRUE(actual == expected) << "stdout: " << difference(expected, actual);
    // Cleared so that a case without a stderr file expects empty stderr.
    expected.clear();
    // Hints name the device table by its full path: the words are replaced here too.
    if (readfileif(casedir / "stderr", expected)) expected = withversion(substitute(expected, at));
    EXPECT_TRUE(o.err == expected) << "stderr: " << difference(expected, o.err);

    if (readfileif(casedir / "check", text)) {
        // The check output is compared verbatim with check.out, with no masks.
        std::string got = runcommands(text, at, "check");
        expected = readfile(casedir / "check.out");
        EXPECT_TRUE(got == expected) << "check output: " << difference(expected, got);
    }
    if (fs::exists(casedir / "memory.hex")) {
        // The export goes into the bench folder, which is removed with it.
        fs::path exported = at.bench / "e2e-export.hex";
        runcommands("simbench export " + at.bench.string() + " " + exported.string(), at, "export");
        expected = readfile(casedir / "memory.hex");
        std::string got = readfile(exported);
        EXPECT_TRUE(got == expected) << "chip memory: " << difference(expected, got);
    }
    if (readfileif(casedir / "files", text)) {
        // Each line is "<name> <expected file>", or "<name> -" for a file that must not exist.
        // Names are taken from the work folder, and a relative expected file is read from there
        // too.
        for (const auto &line : lines(text)) {
            auto w = words(substitute(line, at));
            // ASSERT ends the whole test on a malformed line.
            ASSERT_EQ(w.size(), 2u) << "bad files line: " << line;
            fs::path actual = at.work / w[0];
            if (w[1] == "-") {
                EXPECT_FALSE(fs::exists(actual)) << w[0] << " should not exist";
                continue;
            }
            fs::path want = fs::path(w[1]).is_absolute() ? fs::path(w[1]) : at.work / w[1];
            ASSERT_TRUE(fs::exists(actual)) << w[0] << " was not written";
            expected = readfile(want);
            std::string got = readfile(actual);
            EXPECT_TRUE(got == expected) << "file " << w[0] << ": " << difference(expected, got);
        }
    }
    // Temporary folders are removed only when every check passed.
    if (!HasFailure()) {
        std::error_code ec;
        fs::remove_all(at.work, ec);
        fs::remove_all(at.bench, ec);
    } else {
        std::cerr << "kept for inspection: " << at.work << " and " << at.bench << "\n";
    }
}

// Characters that are not alphanumeric become '_' to form a valid test name; "flashwren/read-ok"
// becomes "flashwren_read_ok".
std::string casename(const testing::TestParamInfo<std::string> &info) {
    std::string s = info.param;
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(cases, e2e, testing::ValuesIn(findcases()), casename);
// Lets the suite pass with no cases found, as when the cases folder is absent.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(e2e);

}  // namespace
