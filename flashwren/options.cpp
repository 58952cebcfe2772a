#include "options.h"

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "nameescape.h"
#include "numbers.h"

namespace options {

namespace {

// One option: its names, the name of its value (none for a switch), its line
// in the help text, and how it is stored. take gives the problem with the
// value, empty when there is none. Adding an option is one row here, a field
// in commandline and, where it rules others out, a line in crosscheck.
struct optionspec {
    const char *shortname;  // "-i", or nullptr
    const char *longname;   // "--instance"
    const char *valuename;  // "N", or nullptr for a switch
    const char *text;
    std::string (*take)(commandline &line, const std::string &value);
    bool shown = true;  // in the usage and the help; false: for flashwren's own use
};

std::string takeinstance(commandline &line, const std::string &value) {
    const numbers::parsed<uint64_t> n = numbers::decimal(value, maxinstance);
    if (!n || value.size() > 3)
        return "not an instance index: '" + value + "' (0 to " + std::to_string(maxinstance) + ")";
    line.instance = static_cast<int>(n.value);
    return "";
}

std::string takereadfile(commandline &line, const std::string &value) {
    // Standard output carries the run's lines: the HEX text needs a file.
    if (value.empty() || value == "-") return "--read needs the name of a file to write";
    line.readfile = value;
    return "";
}

std::string takeport(commandline &line, const std::string &value) {
    // Locations are short words of printable characters ("1-1.4", "bench:0").
    const bool printable = !value.empty() && value.size() < 32 &&
                           std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (!printable) return "not a location: '" + value + "' (as --list shows it, for example 1-1.4 or bench:0)";
    line.port = value;
    return "";
}

std::string takeinputname(commandline &line, const std::string &value) {
    if (value.empty()) return "--input-name needs the name of the HEX file";
    line.inputname = value;
    return "";
}

const optionspec table[] = {
    {"-h", "--help", nullptr, "this text",
     [](commandline &line, const std::string &) { line.help = true; return std::string(); }},
    {nullptr, "--version", nullptr, "the program's name and version",
     [](commandline &line, const std::string &) { line.version = true; return std::string(); }},
    {"-i", "--instance", "N", "use programmer N (0 to 126) without asking for it",
     takeinstance},
    {nullptr, "--verify", nullptr, "read the whole chip back after writing and compare",
     [](commandline &line, const std::string &) { line.verify = true; return std::string(); }},
    {nullptr, "--read", "FILE.hex", "read the chip into FILE.hex; nothing is erased or written",
     takereadfile},
    {nullptr, "--all", nullptr, "every attached programmer at once; logs: flashwren-N.log",
     [](commandline &line, const std::string &) { line.all = true; return std::string(); }},
    {nullptr, "--erase", nullptr, "bulk-erase the chip (with --verify: then blank-check it)",
     [](commandline &line, const std::string &) { line.erase = true; return std::string(); }},
    {nullptr, "--blank-check", nullptr, "read the whole chip; exit 0 when it is erased, 1 when not",
     [](commandline &line, const std::string &) { line.blankcheck = true; return std::string(); }},
    {nullptr, "--info", nullptr, "the programmer's and the chip's particulars, one per line",
     [](commandline &line, const std::string &) { line.info = true; return std::string(); }},
    {nullptr, "--parts", nullptr, "the parts of the device table; with NAME, those it names",
     [](commandline &line, const std::string &) { line.parts = true; return std::string(); }},
    {nullptr, "--list", nullptr, "list the attached programmers: index, location, firmware",
     [](commandline &line, const std::string &) { line.list = true; return std::string(); }},
    {nullptr, "--port", "LOCATION", "use the programmer plugged in at LOCATION (as --list shows it)",
     takeport},
    // --all starts each run with its records on standard input and names
    // the file they came from with this, for the run's messages.
    {nullptr, "--input-name", "NAME", "", takeinputname, false},
};

const optionspec *findlong(std::string_view name) {
    for (const optionspec &o : table)
        if (name == o.longname) return &o;
    return nullptr;
}

const optionspec *findshort(std::string_view name) {
    for (const optionspec &o : table)
        if (o.shortname != nullptr && name == o.shortname) return &o;
    return nullptr;
}

// A value that begins with "-" is most likely an option whose value was left
// out (--read --verify would write a file named "--verify"): refused, however
// it is given, unless it comes after "--". Empty when the value may stand.
std::string valuelikeanoption(const optionspec &option, const std::string &shown, const std::string &value,
                              bool afterdashdash) {
    if (afterdashdash || value.empty() || value[0] != '-') return "";
    return "option '" + shown + "' needs a value (" + option.valuename + "), not '" + value +
           "'; a value that begins with '-' goes after '--' (" + shown + " -- " + value + ")";
}

// The operations given, other than programming: at most one goes.
std::vector<const char *> operationsof(const commandline &line) {
    std::vector<const char *> given;
    const std::pair<bool, const char *> all[] = {
        {line.readfile.has_value(), "--read"}, {line.all, "--all"},   {line.erase, "--erase"},
        {line.blankcheck, "--blank-check"},    {line.info, "--info"}, {line.parts, "--parts"},
        {line.list, "--list"},
    };
    for (const auto &[on, name] : all)
        if (on) given.push_back(name);
    return given;
}

// Options that rule each other out; empty when the line holds together.
std::string crosscheck(const commandline &line, bool hexfilegiven) {
    if (line.readfile && line.verify) return "--verify checks a programming run, not --read";
    if (line.readfile && hexfilegiven) return "--read programs nothing: no HEX file goes with it";
    if (line.all && line.instance) return "--all programs every programmer: no -i goes with it";
    if (line.all && line.readfile) return "--all programs: it does not go with --read";
    const std::vector<const char *> operations = operationsof(line);
    if (operations.size() > 1)
        return std::string("one operation at a time: ") + operations[0] + " and " + operations[1];
    const std::string operation = operations.empty() ? "" : operations[0];
    const auto oneof = [&operation](std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(), [&operation](const char *n) { return operation == n; });
    };
    if (line.verify && oneof({"--blank-check", "--info", "--parts", "--list"}))
        return "--verify checks a programming run, not " + operation;
    if (hexfilegiven && oneof({"--erase", "--blank-check", "--info", "--list"}))
        return operation + " programs nothing: no HEX file goes with it";
    if (line.list && (line.instance || line.port)) return "--list shows every programmer: no -i or --port goes with it";
    if (line.parts && (line.instance || line.port)) return "--parts opens no programmer: no -i or --port goes with it";
    if (line.port && line.instance) return "--port and -i both choose the programmer: give only one";
    if (line.port && line.all) return "--all programs every programmer: no --port goes with it";
    if (line.inputname && (hexfilegiven || !operation.empty()))
        return "--input-name names the records on standard input of a programming run";
    return "";
}

// The option an argument names (--name, --name=value, -x, -xvalue), or
// nullptr; `shown` is its name as given and `attached` the value given with it.
const optionspec *recognise(const std::string &argument, std::string &shown, std::optional<std::string> &attached) {
    if (argument.rfind("--", 0) == 0) {
        const std::size_t equals = argument.find('=');
        shown = argument.substr(0, equals);
        if (equals != std::string::npos) attached = argument.substr(equals + 1);
        return findlong(shown);
    }
    shown = argument.substr(0, 2);
    const optionspec *option = findshort(shown);
    // Only an option with a value runs on into it (-i2); -hx is no option.
    if (option != nullptr && argument.size() > 2) {
        if (option->valuename == nullptr) return nullptr;
        attached = argument.substr(2);
    }
    return option;
}

}  // namespace

parsed parse(const std::vector<std::string> &arguments) {
    parsed p;
    bool hexfilegiven = false;
    bool optionsended = false;
    std::set<const optionspec *> valuesgiven;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool isoption = !optionsended && argument.size() > 1 && argument[0] == '-';
        if (!isoption) {
            if (hexfilegiven) {
                p.error = "unexpected argument '" + argument + "': one HEX file at a time";
                return p;
            }
            // An empty argument names no file: standard input is "-" or none.
            if (argument.empty()) {
                p.error = "the HEX file's name is empty; give a file, or - for standard input";
                return p;
            }
            hexfilegiven = true;
            p.line.hexfile = argument == "-" ? "" : argument;
            continue;
        }
        if (argument == "--") {
            optionsended = true;
            continue;
        }

        std::optional<std::string> attached;
        std::string shown;
        const optionspec *option = recognise(argument, shown, attached);
        if (option == nullptr) {
            p.error = "unknown option '" + argument + "'";
            return p;
        }
        if (option->valuename == nullptr) {
            if (attached) {
                p.error = "option '" + shown + "' takes no value";
                return p;
            }
            option->take(p.line, "");
            continue;
        }
        if (!valuesgiven.insert(option).second) {
            p.error = "option '" + std::string(option->longname) + "' given twice";
            return p;
        }
        // The value: the next argument, or the one after "--", which then
        // also ends the options (--read -- -odd.hex).
        bool afterdashdash = false;
        if (!attached && i + 1 < arguments.size() && arguments[i + 1] == "--" && !optionsended) {
            optionsended = afterdashdash = true;
            ++i;
        }
        if (!attached) {
            if (i + 1 == arguments.size()) {
                p.error = "option '" + shown + "' needs a value (" + option->valuename + ")";
                return p;
            }
            attached = arguments[++i];
        }
        p.error = valuelikeanoption(*option, shown, *attached, afterdashdash);
        if (!p.error.empty()) return p;
        p.error = option->take(p.line, *attached);
        if (!p.error.empty()) return p;
    }
    p.error = crosscheck(p.line, hexfilegiven);
    return p;
}

parsed parse(int argc, char **argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parse(arguments);
}

std::string usageline() {
    std::string line = "usage: flashwren";
    for (const optionspec &o : table) {
        if (!o.shown) continue;
        line += " [";
        if (o.shortname != nullptr) {
            line += o.shortname;
            if (o.valuename != nullptr) line += std::string(" ") + o.valuename;
            line += "|";
        }
        line += o.longname;
        if (o.valuename != nullptr) line += std::string(" ") + o.valuename;
        if (std::string_view(o.longname) == "--parts") line += " [NAME]";  // a value that may follow, or not
        line += "]";
    }
    return line + " [FILE.hex]\n";
}

std::string helptext() {
    std::string text = usageline() +
                       "\n"
                       "Programs an Intel HEX file into the PIC18 on the programmer: opens the\n"
                       "programmer (asking for the instance index when several are attached),\n"
                       "raises Vpp, identifies the chip by its device id in picspecs.ini beside the\n"
                       "program, bulk-erases it, writes program memory (one * per 16 write groups),\n"
                       "the ID locations when the file gives them and the 14 configuration bytes,\n"
                       "and lowers Vpp. FILE.hex absent or - reads the records from standard input.\n"
                       "\n";
    std::vector<std::pair<std::string, const char *>> rows;
    for (const optionspec &o : table) {
        if (!o.shown) continue;
        std::string names = o.shortname != nullptr ? std::string(o.shortname) + ", " : "    ";
        names += o.longname;
        if (o.valuename != nullptr) names += std::string(" ") + o.valuename;
        if (std::string_view(o.longname) == "--parts") names += " [NAME]";
        rows.emplace_back(names, o.text);
    }
    rows.emplace_back("--", "ends the options: what follows is the HEX file");
    std::size_t width = 0;
    for (const auto &row : rows) width = std::max(width, row.first.size());
    for (const auto &[names, what] : rows)
        text += "  " + names + std::string(width - names.size() + 2, ' ') + what + "\n";
    return text +
           "\n"
           "Exit status: 0 when the run reaches its end, 1 when an error ends it, the\n"
           "chip does not hold what was written, a blank check finds it not blank or no\n"
           "programmer is attached, 2 for a usage error. With MPUSBAPI_SIM naming a\n"
           "bench folder, the virtual bench stands in for the USB programmer (simbench\n"
           "--help).\n";
}

std::string versionline() { return "flashwren " PICWREN_VERSION "\n"; }

int answer(const parsed &p, std::ostream &out, std::ostream &err) {
    if (!p.error.empty()) {
        // The error quotes the arguments, names given by the user: shown
        // escaped, as a whole.
        err << "flashwren: " << nameescape::escaped(p.error) << "\n" << usageline() << std::flush;
        return 2;
    }
    if (!p.line.help && !p.line.version) return -1;
    out << (p.line.help ? helptext() : versionline());
    if (!out.flush()) {
        err << "flashwren: cannot write to standard output\n";
        return 1;
    }
    return 0;
}

}  // namespace options
