// Errors that end a run, the two-line report that main writes for them, and
// the hint line on standard error that tells the user what to do next.
#pragma once
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace runerror {

// The kind names the run-time class of the error, as it appears in the report.
inline constexpr const char *kexception = "Exception";
inline constexpr const char *kinouterror = "EInOutError";
inline constexpr const char *kfcreateerror = "EFCreateError";

// The hint is carried from where the cause is known (the HEX reader knows the
// line, the device table its path) to runguarded, which writes it after the
// report; empty when there is nothing to add to the message.
struct runfailure : std::runtime_error {
    std::string kind;
    std::string hint;
    runfailure(const char *k, const std::string &message, std::string h = {})
        : std::runtime_error(message), kind(k), hint(std::move(h)) {}
};

// Ends the program without a report, after "no devices found": exit code 0,
// or the code a program gives it (flashwren: 1, nothing was programmed).
struct quietend {
    int exitcode = 0;
    std::string hint;  // what to check, written as runfailure's hint is
    explicit quietend(int code = 0, std::string h = {}) : exitcode(code), hint(std::move(h)) {}
};

// Each carries an optional hint (see runfailure).
[[noreturn]] void fail(const std::string &message, const std::string &hint = {});        // kind Exception
[[noreturn]] void failio(const std::string &message, const std::string &hint = {});      // kind EInOutError
[[noreturn]] void failcreate(const std::string &name, const std::string &hint = {});     // "Cannot create file %s"

// The I/O error message for an errno from opening a file for reading:
// "File not found", "Invalid filename", "File access denied" or "I/O error %d".
std::string iomessage(int err);

// The real file of the running program (symbolic links resolved), empty when
// it cannot be told; and the folder that holds it.
std::string programpath();
std::string programfolder();

// The file that `path` reaches through symbolic links, named also when it is
// missing: the one a user edits or restores (the installed device table is a
// link to /etc/picwren/picspecs.ini). `path` itself when it is no link; a
// link that goes round in a circle is named as it stands.
std::string filebehind(const std::string &path);

// The file name of the running executable ("flashwren"), for the report.
std::string modulename();

// Where hints go: standard error unless a test sets it.
extern std::ostream *hintstream;

// Writes one hint line, "<module>: <hint>", after flushing standard output so
// that it shows below the lines it explains. Nothing for an empty hint.
void writehint(const std::string &hint);

// Writes the report:
//   Exception <kind> in module <module> at <8 hex digits>.\n<message>[.]\n
void writereport(std::ostream &out, const runfailure &e, const std::string &module);

// The code location shown in the report: a stable 32-bit tag of the message,
// so that the same failure gives byte-identical reports from run to run.
unsigned codelocation(const std::string &message);

// The whole of a program's main: runs body, and for an error that ends the run
// writes the report to `reportto`, then its hint, and gives exit code 1;
// quietend gives its own exit code.
// A program without a console passes a title ("Application Error"), written
// as a line of its own above the report.
int runguarded(void (*body)(int, char **), int argc, char **argv, std::ostream &reportto,
               const char *title = nullptr);

}  // namespace runerror
