// Reading an Intel HEX file into memimage and configbytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bytestring.h"

namespace hexfileread {

// The base of the addresses of the data records that follow; set by each
// extended address record: type 04 (linear) the upper 16 bits, type 02
// (segment) the segment x 16.
extern uint32_t baseaddress;

bytestring hextobytes(std::string_view text);

// Data of the file that did not go into memimage or configbytes, by region of
// a PIC18's address space. Within a region, overlapping and touching records
// make one range; the first maxranges ranges are kept, the rest only counted.
struct datarange {
    uint64_t first, end;  // addresses first .. end - 1
};
enum class region : uint8_t {
    programmemory,  // below 0x200000: flash the part does not have
    idlocations,    // 0x200000..0x200007
    eeprom,         // 0xF00000..0xFFFFFF
    other,          // anything else outside the configuration bytes
};
inline constexpr std::size_t regioncount = 4;
inline constexpr std::size_t maxranges = 64;
struct regiondata {
    std::vector<datarange> ranges;  // in address order once loadhexfile returns
    uint64_t morebytes = 0;         // in ranges beyond the first maxranges
    uint64_t moreranges = 0;
    uint64_t lowest = UINT64_MAX, highest = 0;  // of every byte in the region, counted ones included
    bool empty() const { return ranges.empty() && morebytes == 0; }
    uint64_t bytes() const;
};
extern std::array<regiondata, regioncount> outside;  // set by loadhexfile

// Which of the configuration bytes 0x300000..0x30000D the file gave (set by
// loadhexfile); the caller decides what the others become.
extern std::array<bool, 14> configgiven;

// Where the reader's warnings go (a line that is not a record, a record of a
// type that Intel HEX does not have, records after the end-of-file record);
// nullptr: nowhere.
extern std::ostream *warnings;  // std::cerr unless a test or tool sets it

// How many lines that are not records, and how many records of unknown
// types, get a warning of their own; the rest are counted in one line each at
// the end.
inline constexpr uint64_t maxlinewarnings = 10;

// Loads the file (standard input for an empty name) into globaldata::memimage
// (imagesize bytes, set up by the caller), globaldata::configbytes and
// globaldata::idlocations. Every failure raises an error that ends the run.
// - A data record goes into the image only when it fits whole; each of its
//   bytes that falls in 0x300000..0x30000D sets that configuration byte, and
//   in 0x200000..0x200007 that ID location (noted in `outside` too); its
//   other bytes, when it does not fit, are noted in `outside`.
// - CR, LF and CR LF end a line; only 1000 characters after the colon count.
//   A UTF-8 byte-order mark before the first line is passed over. A
//   non-empty line that does not begin with a colon is skipped with a
//   warning that gives its line number.
// - A record with a character that is no hex digit fails the checksum test.
// - A record of type 06 to FF is skipped with a warning that gives its line
//   number and type; start address records (03, 05) are skipped silently.
// - Records after the end-of-file record are not loaded; the input is read on
//   (a file to its end, a pipe or a terminal as far as it holds data already:
//   the run never waits for more) and one warning gives the end record's
//   line and how many records follow it.
// - A file that ends without an end-of-file record, and an extended address
//   record of fewer than 2 data bytes, end the run: nothing is guessed.
// - Standard input is read from file descriptor 0 itself: nothing must have
//   been read ahead into stdin's buffer (flashwren keeps stdin unbuffered).
//   A signal caught while the reader waits for input ends the run
//   (interruption::readsome).
void loadhexfile(const std::string &filename);

// A HEX file opened for reading (standard input, file descriptor 0, for an
// empty name): closed when the value goes, standard input left open.
struct hexinput {
    int fd = -1;
    explicit hexinput(int f) : fd(f) {}
    hexinput(hexinput &&other) noexcept : fd(other.fd) { other.fd = -1; }
    hexinput &operator=(hexinput &&) = delete;
    ~hexinput();
};

// Opens the file as loadhexfile does; a file that cannot be read (missing, a
// folder, no access) raises the I/O error that ends the run. With
// `regularonly` anything but a regular file (a device, a FIFO, a socket) is
// refused the same way. The open never waits (a FIFO without a writer opens
// at once, non-blocking): read it with interruption::readsome, which waits
// for data where a signal can end it.
hexinput openhexfile(const std::string &filename, bool regularonly = false);

// The same from a file descriptor that is already open (read to its
// end-of-file record, not closed), named in warnings and hints as `filename`
// (standard input when empty). With memimage not set up (nullptr) only the
// records' form is checked and configbytes loaded.
void loadhexfd(int fd, const std::string &filename);

// Each data record as read: its address (the base of the extended address
// records before it added) and its bytes.
using datarecord = std::function<void(uint64_t address, const uint8_t *data, size_t count)>;

// Reads the file as loadhexfd does, with the same checks, line limit,
// warnings and errors, but hands every data record to `ondata` in file order
// instead of loading memimage, configbytes and outside.
void readhexdata(int fd, const std::string &filename, const datarecord &ondata);

void reset();

}  // namespace hexfileread
