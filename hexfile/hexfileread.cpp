#include "hexfileread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "globaldata.h"
#include "hextext.h"
#include "interruption.h"
#include "nameescape.h"
#include "numbers.h"
#include "pic18map.h"
#include "runerror.h"

namespace hexfileread {

uint32_t baseaddress = 0;
std::array<regiondata, regioncount> outside;
std::array<bool, 14> configgiven{};
std::ostream *warnings = &std::cerr;

uint64_t regiondata::bytes() const {
    uint64_t n = morebytes;
    for (const datarange &r : ranges) n += r.end - r.first;
    return n;
}

namespace {

// Only this many characters after the colon are decoded: the longest valid
// record (255 data bytes) needs 520.
constexpr size_t maxrecordtext = 1000;
constexpr size_t maxrecordbytes = maxrecordtext / 2;

constexpr uint64_t configaddress = pic18map::configbytes;
constexpr uint64_t configend = configaddress + pic18map::configsize;
constexpr uint64_t idaddress = pic18map::idlocations;
constexpr uint64_t idend = idaddress + pic18map::idsize;

constexpr std::string_view byteordermark = "\xEF\xBB\xBF";  // UTF-8

// The regions of a PIC18's address space outside the configuration bytes, in
// address order: [from, to) and what lies there.
struct regionspan {
    uint64_t from, to;
    region what;
};
constexpr regionspan regionmap[] = {
    {0, pic18map::programmemorylimit, region::programmemory},
    {pic18map::idlocations, pic18map::idlocations + pic18map::idsize, region::idlocations},
    {pic18map::idlocations + pic18map::idsize, configaddress, region::other},
    {configend, pic18map::eeprom, region::other},
    {pic18map::eeprom, 0x1000000, region::eeprom},
    {0x1000000, UINT64_MAX, region::other},
};

// Decodes pairs of characters into out (room for text.size() / 2 bytes) and
// returns the number of bytes; an odd last character is left out. A character
// that is no hex digit counts as 0 and sets clean to false.
size_t decode(std::string_view text, uint8_t *out, bool &clean) {
    size_t n = text.size() / 2;
    int marks = 0;  // negative once a character is no digit
    for (size_t i = 0; i < n; ++i) {
        const int high = numbers::hexdigit(text[2 * i]);
        const int low = numbers::hexdigit(text[2 * i + 1]);
        marks |= high | low;
        out[i] = static_cast<uint8_t>(std::max(high, 0) << 4 | std::max(low, 0));
    }
    clean = marks >= 0;
    return n;
}

// Where the reader is, for the hints: the file's name as given ("standard
// input" for the stream) and the number of the line being handled.
std::string sourcename;
uint64_t linenumber = 0;

// Where data records go: into memimage and configbytes, unless a reader of
// the records has its own use for them (readhexdata).
const datarecord *datahandler = nullptr;

std::string here() { return sourcename + " line " + std::to_string(linenumber) + ": "; }

// Records of a type that Intel HEX does not have (06 to FF), skipped.
uint64_t unknownrecords = 0;

// The first few such records get a warning each; the rest are counted in one
// line when the reading ends.
void skipunknown(uint8_t type) {
    if (++unknownrecords > maxlinewarnings || warnings == nullptr) return;
    *warnings << runerror::modulename() << ": " << here() << "record type " << hextext::hex2(type)
              << " is not an Intel HEX type; skipped\n";
}

// Ends the run for a damaged record, with a hint naming its line.
[[noreturn]] void failrecord(const char *message, const char *what) {
    runerror::fail(message, here() + what + "; the file is damaged, build or copy it again");
}

// Adds [first, end) to a region: merged into a range it overlaps or touches
// (and that range into any other it then reaches), or a range of its own, or
// counted once the region holds maxranges.
void note(regiondata &r, uint64_t first, uint64_t end) {
    r.lowest = std::min(r.lowest, first);
    r.highest = std::max(r.highest, end - 1);
    auto joins = [](const datarange &a, uint64_t f, uint64_t e) { return f <= a.end && a.first <= e; };
    std::vector<datarange> &ranges = r.ranges;
    size_t into = 0;
    while (into < ranges.size() && !joins(ranges[into], first, end)) ++into;
    if (into == ranges.size()) {
        if (ranges.size() < maxranges) {
            ranges.push_back({first, end});
        } else {
            r.morebytes += end - first;
            r.moreranges += 1;
        }
        return;
    }
    datarange &grown = ranges[into];
    grown.first = std::min(grown.first, first);
    grown.end = std::max(grown.end, end);
    for (size_t other = 0; other < ranges.size();) {
        if (other != into && joins(ranges[other], ranges[into].first, ranges[into].end)) {
            ranges[into].first = std::min(ranges[into].first, ranges[other].first);
            ranges[into].end = std::max(ranges[into].end, ranges[other].end);
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(other));
            if (other < into) --into;
        } else {
            ++other;
        }
    }
}

// The bytes [first, end) that went into neither the image nor the
// configuration bytes, split by region.
void noteoutside(uint64_t first, uint64_t end) {
    for (const regionspan &s : regionmap) {
        const uint64_t f = std::max(first, s.from), e = std::min(end, s.to);
        if (f < e) note(outside[static_cast<size_t>(s.what)], f, e);
    }
}

// A data record: into the image when it fits whole, and every byte that lies
// in the configuration space into its configuration byte; the record's other
// bytes are noted when it does not fit.
void storedata(uint64_t address, const uint8_t *data, size_t count) {
    const uint64_t end = address + count;
    const bool fits = globaldata::memimage != nullptr && globaldata::imagesize > 0 &&
                      end <= static_cast<uint64_t>(globaldata::imagesize);
    if (fits) std::memcpy(globaldata::memimage + address, data, count);
    const uint64_t first = std::max(address, configaddress);
    const uint64_t last = std::min(end, configend);
    for (uint64_t a = first; a < last; ++a) {
        globaldata::configbytes[a - configaddress] = data[a - address];
        configgiven[a - configaddress] = true;
    }
    const uint64_t idfirst = std::max(address, idaddress), idlast = std::min(end, idend);
    for (uint64_t a = idfirst; a < idlast; ++a) globaldata::idlocations[a - idaddress] = data[a - address];
    if (!fits && count > 0) noteoutside(address, end);
}

// The base that an extended address record (type 02 or 04) sets; refused when
// it has fewer than the 2 data bytes it needs: taking them from beyond the
// record's data, or guessing, would put what follows in the wrong place.
uint32_t extendedbase(const uint8_t *data, size_t count, int shift) {
    if (count < 2)
        failrecord("extended address record too short", "the extended address record holds fewer than 2 bytes");
    return uint32_t{static_cast<uint16_t>(data[0] << 8 | data[1])} << shift;
}

// Handles one record line (it begins with a colon); true once the
// end-of-file record has been handled.
bool handlerecord(std::string_view line) {
    std::string_view text = line.substr(1, maxrecordtext);

    std::array<uint8_t, maxrecordbytes> record;
    bool clean;
    size_t length = decode(text, record.data(), clean);

    // A record holding a character that is no hex digit is damaged whatever
    // its sum comes to: it fails the checksum test.
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + record[i]);
    if (sum != 0 || !clean)
        failrecord("checksum failure", clean ? "the record's checksum does not match"
                                             : "the record holds a character that is no hex digit");
    if (length == 0 || length != size_t{record[0]} + 5)
        failrecord("lengths don't match", "the record's length does not match its byte count");

    size_t count = record[0];
    const uint8_t *data = record.data() + 4;
    switch (record[3]) {
    case 0: {
        const uint64_t address = uint64_t{baseaddress} + (uint32_t{record[1]} << 8 | record[2]);
        if (datahandler != nullptr) (*datahandler)(address, data, count);
        else storedata(address, data, count);
        return false;
    }
    case 1:
        return true;
    case 2:  // extended segment address: the base is the segment x 16
        baseaddress = extendedbase(data, count, 4);
        return false;
    case 4:  // extended linear address: the upper 16 bits
        baseaddress = extendedbase(data, count, 16);
        return false;
    case 3:  // start segment address and start linear address: nothing to
    case 5:  // load for a PIC18, whose code starts at its reset vector
        return false;
    default:
        skipunknown(record[3]);
        return false;
    }
}

// The lines of the file, taken one at a time, numbered from 1 as an editor
// numbers them (CR LF is one line end). Lines that are not records are
// skipped; the first few with a warning each, the rest counted in one line
// when the reading ends, however it ends. Once the end-of-file record is
// handled, the lines after it are only counted: records there (a second file
// joined to the first) are not loaded, and said so in one line at the end.
struct linefeed {
    uint64_t number = 1;       // of the line being read
    bool aftercr = false;      // the last line ended with CR: an LF next is its end still
    uint64_t notrecords = 0;   // lines skipped that were not records
    uint64_t endline = 0;      // of the end-of-file record, once handled
    uint64_t afterend = 0;     // records after it

    linefeed() = default;
    linefeed(const linefeed &) = delete;
    linefeed &operator=(const linefeed &) = delete;
    ~linefeed() {
        if (warnings == nullptr) return;
        const std::string prefix = runerror::modulename() + ": " + sourcename + ": ";
        if (notrecords > maxlinewarnings)
            *warnings << prefix << notrecords - maxlinewarnings << " more lines that are not records skipped\n";
        if (unknownrecords > maxlinewarnings)
            *warnings << prefix << unknownrecords - maxlinewarnings
                      << " more records of types that are not Intel HEX types skipped\n";
        if (afterend > 0)
            *warnings << prefix << "records after the end-of-file record at line " << endline << " are ignored ("
                      << afterend << " records)\n";
    }

    // True once the end-of-file record has been handled.
    bool handle(std::string_view line) {
        const uint64_t at = number++;
        if (endline != 0) {
            if (!line.empty() && line[0] == ':') ++afterend;
            return true;
        }
        linenumber = at;
        if (at == 1 && line.substr(0, byteordermark.size()) == byteordermark) line.remove_prefix(byteordermark.size());
        if (line.empty()) return false;
        if (line[0] == ':') {
            if (handlerecord(line)) endline = at;
            return endline != 0;
        }
        if (++notrecords <= maxlinewarnings && warnings != nullptr)
            *warnings << runerror::modulename() << ": " << sourcename << " line " << at
                      << " is not a record; skipped\n";
        return false;
    }
};

// Whether more of the input can be read after the end-of-file record without
// waiting: a regular file is read on to its end; a pipe or a terminal only as
// far as it holds data now, since whatever feeds it may keep it open (the run
// goes on at once, as it always has).
bool readablenow(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return true;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Reads the file line by line (CR, LF or CR LF end a line) until the
// end-of-file record, then on as far as it can without waiting, to count the
// records after it. Lines are handled where they lie in the chunk read; one
// that runs on into the next chunk is gathered in `line`, cut to the length
// that matters, so memory stays bounded whatever the file holds.
void readrecords(int fd) {
    std::array<char, 1 << 16> chunk;
    std::array<char, byteordermark.size() + 1 + maxrecordtext> line;
    size_t linelength = 0;
    linefeed lines;
    bool ended = false;
    auto gather = [&](const char *from, const char *to) {
        size_t n = std::min(static_cast<size_t>(to - from), line.size() - linelength);
        std::memcpy(line.data() + linelength, from, n);
        linelength += n;
    };
    for (;;) {
        if (ended && !readablenow(fd)) return;
        const ssize_t got = interruption::readsome(fd, chunk.data(), chunk.size());
        if (got < 0) {
            // After the end-of-file record nothing more is needed.
            if (ended) return;
            const int err = errno;
            runerror::failio(runerror::iomessage(err),
                             "cannot read " + sourcename + " at line " + std::to_string(lines.number) + ": " +
                                 std::strerror(err) + "; check the disk or copy the file elsewhere");
        }
        if (got == 0) break;
        const char *p = chunk.data();
        const char *end = p + got;
        while (p < end) {
            const char *e = p;
            while (e < end && *e != '\r' && *e != '\n') ++e;
            if (e == end) {
                gather(p, e);
                lines.aftercr = false;
                break;
            }
            // The LF of a CR LF: the line has ended already.
            if (*e == '\n' && e == p && linelength == 0 && lines.aftercr) {
                lines.aftercr = false;
                p = e + 1;
                continue;
            }
            if (linelength > 0) {
                gather(p, e);
                ended = lines.handle(std::string_view(line.data(), linelength));
                linelength = 0;
            } else {
                ended = lines.handle(std::string_view(p, static_cast<size_t>(e - p)));
            }
            lines.aftercr = *e == '\r';
            p = e + 1;
        }
    }
    // The last line may lack its line end.
    if (linelength > 0) ended = lines.handle(std::string_view(line.data(), linelength));
    if (ended) return;
    // Nothing of a file that may have been cut short is to reach the chip.
    const uint64_t count = lines.number - 1;
    runerror::fail("end of file without an end-of-file record",
                   count == 0 ? sourcename + " is empty; give a HEX file that ends with an end-of-file record"
                              : sourcename + " ends after line " + std::to_string(count) +
                                    " without an end-of-file record (:00000001FF); the file is cut short, "
                                    "build or copy it again");
}

// The reason a file could not be opened: a missing folder on the way is an
// invalid name rather than a missing file.
int openerror(const std::string &filename, int err) {
    if (err != ENOENT) return err;
    std::filesystem::path folder = std::filesystem::path(filename).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) return ENOTDIR;
    return err;
}

}  // namespace

bytestring hextobytes(std::string_view text) {
    bytestring bytes(text.size() / 2);
    bool clean;
    decode(text, bytes.data(), clean);
    return bytes;
}

hexinput::~hexinput() {
    if (fd >= 0 && fd != STDIN_FILENO) ::close(fd);
}

hexinput openhexfile(const std::string &filename, bool regularonly) {
    if (filename.empty()) return hexinput{STDIN_FILENO};
    // Never blocks: a FIFO without a writer yet is waited on in the reads,
    // where a signal ends the wait (interruption::readsome).
    hexinput file{::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    const std::string shown = nameescape::escaped(filename);
    if (file.fd < 0) {
        const int err = errno;
        runerror::failio(runerror::iomessage(openerror(filename, err)),
                         "cannot open " + shown + ": " + std::strerror(err) +
                             "; check the file's name and that you may read it");
    }
    struct stat st;
    // A folder opens for reading here but is no file: refused as the
    // access that it is.
    if (fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode))
        runerror::failio(runerror::iomessage(EACCES),
                         "cannot open " + shown + ": " + std::strerror(EISDIR) + "; give the name of a HEX file");
    if (regularonly) {
        if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
            runerror::failio(runerror::iomessage(EACCES), "cannot open " + shown +
                                                              ": not a regular file (a device, a pipe or a "
                                                              "socket); give the name of a HEX file");
    }
    return file;
}

void loadhexfile(const std::string &filename) {
    const hexinput file = openhexfile(filename);
    loadhexfd(file.fd, filename);
}

void loadhexfd(int fd, const std::string &filename) {
    reset();
    sourcename = filename.empty() ? "standard input" : nameescape::escaped(filename);
    readrecords(fd);
    for (regiondata &r : outside)
        std::sort(r.ranges.begin(), r.ranges.end(),
                  [](const datarange &a, const datarange &b) { return a.first < b.first; });
}

void readhexdata(int fd, const std::string &filename, const datarecord &ondata) {
    struct handing {
        explicit handing(const datarecord &h) { datahandler = &h; }
        handing(const handing &) = delete;
        handing &operator=(const handing &) = delete;
        ~handing() { datahandler = nullptr; }
    } handed(ondata);
    loadhexfd(fd, filename);
}

void reset() {
    baseaddress = 0;
    unknownrecords = 0;
    for (regiondata &r : outside) r = regiondata{};
    configgiven.fill(false);
}

}  // namespace hexfileread
