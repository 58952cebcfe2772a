// flashwren's command line: what each argument list asks for, or its usage
// error; and what main answers before any session.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"

namespace {

// What a parsed line asks for, in words: the fields that differ from a bare
// "flashwren", in order ("help version instance=1 verify read=x file=y").
std::string asked(const options::commandline &line) {
    // The words come out in this fixed field order, not in argument order, so "--version -h" and
    // "-h --version" both read "help version"; an expected outcome in the table must list its
    // fields in this order.
    std::string words;
    // add puts one space between words and none before the first, so a line that asks for nothing
    // gives "", which is the outcome of the "nothing", "-" and "--" rows.
    auto add = [&words](const std::string &w) { words += (words.empty() ? "" : " ") + w; };
    if (line.help) add("help");
    if (line.version) add("version");
    // instance is optional, so index 0 still shows: "--instance 0" gives "instance=0", and only an
    // instance that was never given is left out.
    if (line.instance) add("instance=" + std::to_string(*line.instance));
    if (line.verify) add("verify");
    // readfile, port and inputname are optional strings. A present value is shown after its "=",
    // even when it begins with '-', as "read=-x.hex" does after "--".
    if (line.readfile) add("read=" + *line.readfile);
    if (line.all) add("all");
    if (line.erase) add("erase");
    if (line.blankcheck) add("blankcheck");
    if (line.info) add("info");
    if (line.parts) add("parts");
    if (line.list) add("list");
    if (line.port) add("port=" + *line.port);
    // inputname takes the value that follows "--input-name", even one after "--": {"--input-name",
    // "--", "-odd.hex"} fills inputname and leaves hexfile empty.
    if (line.inputname) add("inputname=" + *line.inputname);
    // hexfile is a plain string, and empty stands for standard input. So "-", "--" alone and no
    // argument at all add no word, while an empty name given as "" is a usage error instead.
    if (!line.hexfile.empty()) add("file=" + line.hexfile);
    return words;
}

// One row of the parse table: the arguments after the program name, and the single string that
// parsing them must come to.
struct linecase {
    const char *name;
    std::vector<std::string> arguments;
    const char *outcome;  // asked() of the line, or "error: " and the usage error
};

// gtest calls PrintTo to show a parameter in failure output; printing only the row's name keeps
// the argument vector out of the message.
void PrintTo(const linecase &c, std::ostream *os) { *os << c.name; }

// The fixture holds no state of its own; it only carries the linecase parameter to each generated
// test.
class commandline : public testing::TestWithParam<linecase> {};

TEST_P(commandline, parses) {
    const linecase &c = GetParam();
    // parse gets only the arguments, never the program name, so the first element is already the
    // first option or file.
    const options::parsed p = options::parse(c.arguments);
    // An error outranks the fields: when p.error is set, the line is not looked at, so error rows
    // say nothing about what parse filled in. With no error, asked() is compared, so {"-i", "1",
    // "a.hex"} must read "instance=1 file=a.hex".
    EXPECT_EQ(p.error.empty() ? asked(p.line) : "error: " + p.error, c.outcome);
}

// The last argument names each generated test after its row, so row names must be unique and made
// of letters only. Some rows pair up: "-i -1" and "-i-1" give the same "needs a value" error
// because both values begin with '-'. After "--", "-1" gets past that check and fails the 0 to 126
// range instead.
INSTANTIATE_TEST_SUITE_P(
    table, commandline,
    testing::Values(
        // Without options: as ever, the file or standard input.
        linecase{"nothing", {}, ""},
        linecase{"file", {"a.hex"}, "file=a.hex"},
        linecase{"dashisstandardinput", {"-"}, ""},
        linecase{"emptyname", {""}, "error: the HEX file's name is empty; give a file, or - for standard input"},
        linecase{"emptynameafterdashdash", {"--", ""}, "error: the HEX file's name is empty; give a file, or - for standard input"},
        // Switches.
        linecase{"help", {"--help"}, "help"},
        linecase{"h", {"-h"}, "help"},
        linecase{"version", {"--version"}, "version"},
        linecase{"helpandversion", {"--version", "-h"}, "help version"},
        linecase{"verifyafterfile", {"a.hex", "--verify"}, "verify file=a.hex"},
        linecase{"verifytwice", {"--verify", "--verify", "a.hex"}, "verify file=a.hex"},
        // Options with a value, in every form.
        linecase{"instanceseparate", {"-i", "1", "a.hex"}, "instance=1 file=a.hex"},
        linecase{"instanceattached", {"-i12"}, "instance=12"},
        linecase{"instancelong", {"--instance", "0"}, "instance=0"},
        linecase{"instanceequals", {"--instance=126", "-"}, "instance=126"},
        linecase{"read", {"--read", "chip.hex"}, "read=chip.hex"},
        linecase{"readequals", {"--read=chip.hex", "-i", "2"}, "instance=2 read=chip.hex"},
        // --all's runs: the records on standard input named as --all's file.
        linecase{"inputname", {"--port", "1-4", "--verify", "--input-name", "--", "-odd.hex"},
                 "verify port=1-4 inputname=-odd.hex"},
        linecase{"inputnamewithfile", {"--input-name", "a.hex", "b.hex"},
                 "error: --input-name names the records on standard input of a programming run"},
        linecase{"inputnamewithread", {"--input-name", "a.hex", "--read", "b.hex"},
                 "error: --input-name names the records on standard input of a programming run"},
        // A value that begins with "-" only after "--", which also ends the options.
        linecase{"readvaluelikeanoption", {"--read", "--verify"},
                 "error: option '--read' needs a value (FILE.hex), not '--verify'; a value that begins with '-' goes "
                 "after '--' (--read -- --verify)"},
        linecase{"readvaluelikeanoptionequals", {"--read=-x.hex"},
                 "error: option '--read' needs a value (FILE.hex), not '-x.hex'; a value that begins with '-' goes "
                 "after '--' (--read -- -x.hex)"},
        linecase{"readvalueafterdashdash", {"--read", "--", "-x.hex"}, "read=-x.hex"},
        linecase{"readvalueafterdashdashendsoptions", {"--read", "--", "-x.hex", "--verify"},
                 "error: --read programs nothing: no HEX file goes with it"},
        linecase{"readvalueafterdashdashmissing", {"--read", "--"}, "error: option '--read' needs a value (FILE.hex)"},
        linecase{"instancevaluelikeanoption", {"-i", "--verify", "a.hex"},
                 "error: option '-i' needs a value (N), not '--verify'; a value that begins with '-' goes after '--' "
                 "(-i -- --verify)"},
        linecase{"instanceafterdashdash", {"--instance", "--", "3"}, "instance=3"},
        linecase{"portvaluelikeanoption", {"--port", "-i", "1"},
                 "error: option '--port' needs a value (LOCATION), not '-i'; a value that begins with '-' goes after "
                 "'--' (--port -- -i)"},
        linecase{"valueofdashdashisnotanoption", {"--verify", "--", "--read", "x"},
                 "error: unexpected argument 'x': one HEX file at a time"},
        linecase{"all", {"--all", "a.hex"}, "all file=a.hex"},
        linecase{"allverifystandardinput", {"--verify", "--all", "-"}, "verify all"},
        linecase{"list", {"--list"}, "list"},
        linecase{"port", {"--port", "1-1.4", "a.hex"}, "port=1-1.4 file=a.hex"},
        linecase{"erase", {"--erase"}, "erase"},
        linecase{"eraseverifyport", {"--verify", "--erase", "--port", "bench:1"}, "verify erase port=bench:1"},
        linecase{"blankcheckinstance", {"--blank-check", "-i2"}, "instance=2 blankcheck"},
        linecase{"info", {"--info", "--port", "1-4"}, "info port=1-4"},
        linecase{"parts", {"--parts"}, "parts"},
        linecase{"partsname", {"--parts", "18f45"}, "parts file=18f45"},
        linecase{"partsnamefirst", {"18f45", "--parts"}, "parts file=18f45"},
        linecase{"portequalsread", {"--read", "chip.hex", "--port=bench:2"}, "read=chip.hex port=bench:2"},
        // -- ends the options.
        linecase{"dashdashfile", {"--", "-odd.hex"}, "file=-odd.hex"},
        linecase{"dashdashthenoption", {"--verify", "--", "--help"}, "verify file=--help"},
        linecase{"dashdashonly", {"--"}, ""},
        // Usage errors.
        linecase{"unknownlong", {"--frobnicate"}, "error: unknown option '--frobnicate'"},
        linecase{"unknownshort", {"-x", "a.hex"}, "error: unknown option '-x'"},
        linecase{"switchrunson", {"-hv"}, "error: unknown option '-hv'"},
        linecase{"prefixisnoname", {"--verif"}, "error: unknown option '--verif'"},
        linecase{"secondfile", {"a.hex", "b.hex"}, "error: unexpected argument 'b.hex': one HEX file at a time"},
        linecase{"secondfileafterdashdash", {"a.hex", "--", "b.hex"}, "error: unexpected argument 'b.hex': one HEX file at a time"},
        linecase{"dashandfile", {"-", "a.hex"}, "error: unexpected argument 'a.hex': one HEX file at a time"},
        linecase{"switchwithvalue", {"--verify=yes"}, "error: option '--verify' takes no value"},
        linecase{"instancemissing", {"-i"}, "error: option '-i' needs a value (N)"},
        linecase{"instancemissinglong", {"a.hex", "--instance"}, "error: option '--instance' needs a value (N)"},
        linecase{"instancenotanumber", {"-i", "one"}, "error: not an instance index: 'one' (0 to 126)"},
        linecase{"instancenegative", {"-i", "-1"},
                 "error: option '-i' needs a value (N), not '-1'; a value that begins with '-' goes after '--' (-i -- -1)"},
        linecase{"instancenegativeattached", {"-i-1"},
                 "error: option '-i' needs a value (N), not '-1'; a value that begins with '-' goes after '--' (-i -- -1)"},
        linecase{"instancenegativeafterdashdash", {"-i", "--", "-1"}, "error: not an instance index: '-1' (0 to 126)"},
        linecase{"instanceover", {"--instance=127"}, "error: not an instance index: '127' (0 to 126)"},
        linecase{"instanceempty", {"--instance="}, "error: not an instance index: '' (0 to 126)"},
        linecase{"instancesigned", {"-i", "+1"}, "error: not an instance index: '+1' (0 to 126)"},
        linecase{"instancetwice", {"-i", "1", "--instance", "1"}, "error: option '--instance' given twice"},
        linecase{"readmissing", {"--read"}, "error: option '--read' needs a value (FILE.hex)"},
        linecase{"readtostandardoutput", {"--read", "--", "-"}, "error: --read needs the name of a file to write"},
        linecase{"readdash", {"--read", "-"},
                 "error: option '--read' needs a value (FILE.hex), not '-'; a value that begins with '-' goes after "
                 "'--' (--read -- -)"},
        linecase{"reademptyseparate", {"--read", ""}, "error: --read needs the name of a file to write"},
        linecase{"readempty", {"--read="}, "error: --read needs the name of a file to write"},
        linecase{"readtwice", {"--read", "a.hex", "--read=b.hex"}, "error: option '--read' given twice"},
        linecase{"readandfile", {"--read", "out.hex", "in.hex"}, "error: --read programs nothing: no HEX file goes with it"},
        linecase{"readandverify", {"--verify", "--read", "out.hex"}, "error: --verify checks a programming run, not --read"},
        linecase{"allandinstance", {"--all", "-i", "1", "a.hex"}, "error: --all programs every programmer: no -i goes with it"},
        linecase{"allandread", {"--read", "out.hex", "--all"}, "error: --all programs: it does not go with --read"},
        linecase{"listandread", {"--list", "--read", "out.hex"}, "error: one operation at a time: --read and --list"},
        linecase{"listandall", {"--all", "--list"}, "error: one operation at a time: --all and --list"},
        linecase{"eraseandblankcheck", {"--blank-check", "--erase"}, "error: one operation at a time: --erase and --blank-check"},
        linecase{"infoandparts", {"--parts", "--info"}, "error: one operation at a time: --info and --parts"},
        linecase{"eraseandread", {"--erase", "--read=x.hex"}, "error: one operation at a time: --read and --erase"},
        linecase{"eraseandall", {"--erase", "--all"}, "error: one operation at a time: --all and --erase"},
        linecase{"eraseandfile", {"--erase", "a.hex"}, "error: --erase programs nothing: no HEX file goes with it"},
        linecase{"blankcheckandfile", {"a.hex", "--blank-check"}, "error: --blank-check programs nothing: no HEX file goes with it"},
        linecase{"infoandfile", {"--info", "-"}, "error: --info programs nothing: no HEX file goes with it"},
        linecase{"blankcheckandverify", {"--blank-check", "--verify"}, "error: --verify checks a programming run, not --blank-check"},
        linecase{"infoandverify", {"--verify", "--info"}, "error: --verify checks a programming run, not --info"},
        linecase{"partsandverify", {"--parts", "--verify"}, "error: --verify checks a programming run, not --parts"},
        linecase{"partsandinstance", {"--parts", "-i", "1"}, "error: --parts opens no programmer: no -i or --port goes with it"},
        linecase{"partsandport", {"--port=1-2", "--parts"}, "error: --parts opens no programmer: no -i or --port goes with it"},
        linecase{"partstwonames", {"--parts", "18f45", "18f25"}, "error: unexpected argument '18f25': one HEX file at a time"},
        linecase{"listandverify", {"--list", "--verify"}, "error: --verify checks a programming run, not --list"},
        linecase{"listandfile", {"--list", "a.hex"}, "error: --list programs nothing: no HEX file goes with it"},
        linecase{"listandport", {"--list", "--port", "1-2"}, "error: --list shows every programmer: no -i or --port goes with it"},
        linecase{"listandinstance", {"-i0", "--list"}, "error: --list shows every programmer: no -i or --port goes with it"},
        linecase{"portandinstance", {"--port", "1-2", "-i", "1"}, "error: --port and -i both choose the programmer: give only one"},
        linecase{"portandall", {"--all", "--port=1-2", "a.hex"}, "error: --all programs every programmer: no --port goes with it"},
        linecase{"portmissing", {"a.hex", "--port"}, "error: option '--port' needs a value (LOCATION)"},
        linecase{"portempty", {"--port="}, "error: not a location: '' (as --list shows it, for example 1-1.4 or bench:0)"},
        linecase{"portblank", {"--port", "1 2"}, "error: not a location: '1 2' (as --list shows it, for example 1-1.4 or bench:0)"},
        linecase{"porttwice", {"--port", "1-2", "--port", "1-2"}, "error: option '--port' given twice"},
        // The first error is the one told.
        linecase{"firsterrorwins", {"--bogus", "a.hex", "b.hex"}, "error: unknown option '--bogus'"}),
    [](const testing::TestParamInfo<linecase> &info) { return info.param.name; });

// What main does before a session, by what the line holds.
struct answercase {
    // The row's name also names its generated test, through the lambda at the end of the
    // instantiation.
    const char *name;
    // These go through parse first, and answer then works only from the parsed result.
    std::vector<std::string> arguments;
    int exitcode;        // -1: a session runs
    bool helpshown;      // standard output holds the help text
    bool versionshown;   // standard output holds the version line
    const char *errortext;  // standard error
};

// As for linecase, failure output shows just the row's name.
void PrintTo(const answercase &c, std::ostream *os) { *os << c.name; }

class answer : public testing::TestWithParam<answercase> {};

// parse and answer run against string streams, so nothing reaches the process's real output, and
// both streams can be compared exactly.
TEST_P(answer, beforeanysession) {
    const answercase &c = GetParam();
    std::ostringstream out, err;
    // The exit codes in the table are 0 after help or version, 2 after a usage error, and -1 when
    // a session should follow; answer returns the code and writes to the streams it is given.
    EXPECT_EQ(options::answer(options::parse(c.arguments), out, err), c.exitcode);
    // Help outranks version: with both asked for, only the help text is expected, as in
    // "helpbeforeversion". expected stays empty when neither is set, so a session or a usage error
    // must write nothing to standard output.
    std::string expected;
    if (c.helpshown) expected = options::helptext();
    else if (c.versionshown) expected = options::versionline();
    EXPECT_EQ(out.str(), expected);
    // Standard error is compared whole, trailing newline and usage line included, so any change to
    // the prefix or the layout breaks these rows.
    EXPECT_EQ(err.str(), c.errortext);
}

// On standard error a usage error is "flashwren: ", the same message parse gives without "error:
// ", a newline, and then the usage line. The "usageerror" row pairs this with --help: the error
// wins, so the exit is 2 and no help text appears.
const std::string unknownerror = "flashwren: unknown option '--bogus'\n" + options::usageline();
// An empty argument is a usage error of its own, distinct from "-" or no argument, and is answered
// like any other usage error.
const std::string emptyerror =
    "flashwren: the HEX file's name is empty; give a file, or - for standard input\n" + options::usageline();
// An argument holding a line end, an escape sequence and a backslash forges
// no line: one line of error, then the usage.
const std::string escapederror =
    "flashwren: unexpected argument 'b\\nflashwren: success\\e[2J\\\\': one HEX file at a time\n" +
    options::usageline();

// In "argumentshownescaped" the second file holds a real newline, an ESC byte and one backslash.
// The expected text shows them as the two-character forms backslash-n, backslash-e and a doubled
// backslash, so the quoted argument stays on the single error line.
INSTANTIATE_TEST_SUITE_P(
    table, answer,
    testing::Values(answercase{"session", {"a.hex", "--verify"}, -1, false, false, ""},
                    answercase{"help", {"--help"}, 0, true, false, ""},
                    answercase{"helpbeforeversion", {"--version", "--help"}, 0, true, false, ""},
                    answercase{"version", {"--version"}, 0, false, true, ""},
                    answercase{"usageerror", {"--help", "--bogus"}, 2, false, false, unknownerror.c_str()},
                    answercase{"emptyfilename", {""}, 2, false, false, emptyerror.c_str()},
                    answercase{"argumentshownescaped", {"a.hex", "b\nflashwren: success\x1b[2J\\"}, 2, false, false,
                               escapederror.c_str()}),
    [](const testing::TestParamInfo<answercase> &info) { return info.param.name; });

// This case checks that answer tests its write rather than assuming it worked: the version line
// cannot be written, answer returns 1 (not 2, which is for usage errors) and reports on standard
// error.
TEST(answer, failsonastandardoutputthatcannotbewritten) {
    std::ostringstream out, err;
    // With badbit set before the call, every insertion into out fails, so the stream is already in
    // a failed state when answer writes the version line.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(options::answer(options::parse(std::vector<std::string>{"--version"}), out, err), 1);
    EXPECT_EQ(err.str(), "flashwren: cannot write to standard output\n");
}

// The usage line and the help text come from the option table: every option
// shows in both, with its value.
TEST(helptext, namesEveryOption) {
    // The exact string pins the order of the options and their value names, so adding or renaming
    // an option changes it. Neither --input-name nor "--" appears here.
    EXPECT_EQ(options::usageline(),
              "usage: flashwren [-h|--help] [--version] [-i N|--instance N] [--verify] [--read FILE.hex] "
              "[--all] [--erase] [--blank-check] [--info] [--parts [NAME]] [--list] [--port LOCATION] [FILE.hex]\n");
    const std::string help = options::helptext();
    // rfind with a start position of 0 can only match at position 0, so this checks that the help
    // text begins with the usage line.
    EXPECT_EQ(help.rfind(options::usageline(), 0), 0u);
    // Each row starts on a new line. A short option is shown as "-h, " before its long form, and a
    // long-only option is indented six spaces so the long names line up. Two spaces end the option
    // column, and the trailing "<< row" names the row that is missing.
    for (const char *row : {"\n  -h, --help  ", "\n      --version  ", "\n  -i, --instance N  ", "\n      --verify  ",
                            "\n      --read FILE.hex  ", "\n      --all  ", "\n      --erase  ",
                            "\n      --blank-check  ", "\n      --info  ", "\n      --parts [NAME]  ", "\n      --list  ",
                            "\n      --port LOCATION  ", "\n  --  "})
        EXPECT_NE(help.find(row), std::string::npos) << row;
    // --all's own option for its runs is not one to offer.
    EXPECT_EQ(help.find("--input-name"), std::string::npos);
}

}  // namespace
