// Reading an Intel HEX file into memimage and configbytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "bytestring.h"

namespace hexfileread {

extern uint16_t extendedaddress;  // set by each extended-linear-address record

bytestring hextobytes(std::string_view text);

// Loads the file (standard input for an empty name) into globaldata::memimage
// (imagesize bytes, set up by the caller) and globaldata::configbytes. Every
// failure raises an error that ends the run.
// - A data record goes into the image only when it fits whole; each of its
//   bytes that falls in 0x300000..0x30000D sets that configuration byte.
// - CR, LF and CR LF end a line; only 1000 characters after the colon count.
// - A record with a character that is no hex digit fails the checksum test.
// - A file that ends without an end-of-file record, and an extended-address
//   record of fewer than 2 data bytes, end the run: nothing is guessed.
void loadhexfile(const std::string &filename);

// A HEX file opened for reading (standard input for an empty name): closed
// when the value goes, standard input left open.
struct hexclose {
    void operator()(FILE *f) const;
};
using hexstream = std::unique_ptr<FILE, hexclose>;

// Opens the file as loadhexfile does; a file that cannot be read (missing, a
// folder, no access) raises the I/O error that ends the run.
hexstream openhexfile(const std::string &filename);

// The same from a stream that is already open (read to its end-of-file
// record, not closed), named in hints as `filename` (standard input when
// empty). With memimage not set up (nullptr) only the records' form is
// checked and configbytes loaded.
void loadhexstream(FILE *f, const std::string &filename);

void reset();

}  // namespace hexfileread
