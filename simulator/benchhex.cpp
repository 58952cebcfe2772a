/*
 * Turns an Intel HEX file into a map from absolute address to byte, one record per line, and stops
 * at the first bad record with a message naming the file and line. Extended segment and linear
 * address records set a base that later data records add to their 16-bit address. Start address
 * records are skipped, and a later data byte at an address replaces an earlier one.
 */
#include "benchhex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "numbers.h"

namespace benchhex {

bool readhexfile(const std::string &path, std::map<uint32_t, uint8_t> &bytes, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    uint32_t base = 0;
    unsigned lineno = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        ++lineno;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // A line that is empty once its trailing CR, blank and tab characters are dropped is
        // skipped, even after the end-of-file record.
        if (line.empty()) continue;
        const std::string where = path + " line " + std::to_string(lineno) + ": ";
        if (ended) {
            error = where + "record after the end-of-file record";
            return false;
        }
        // Eleven characters is a colon and five bytes with no data (count, two address bytes, type
        // and checksum); an even length would leave a digit without its pair.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            error = where + "not a HEX record";
            return false;
        }
        bytestring r;
        for (size_t i = 1; i < line.size(); i += 2) {
            int hi = numbers::hexdigit(line[i]), lo = numbers::hexdigit(line[i + 1]);
            if (hi < 0 || lo < 0) {
                error = where + "not a HEX record";
                return false;
            }
            r.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        if (r.size() != r[0] + 5u) {
            error = where + "record length does not match its count";
            return false;
        }
        uint8_t sum = 0;
        // Every byte, the checksum included, adds to 0 modulo 256: in :0400100001020304E2 the
        // other bytes sum to 0x1E, and 0x1E + 0xE2 is 0x100.
        for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            error = where + "checksum failure";
            return false;
        }
        const uint32_t address = (uint32_t{r[1]} << 8) | r[2];
        const uint8_t type = r[3];
        const uint8_t *data = r.data() + 4;
        switch (type) {
        case 0:
            for (uint32_t i = 0; i < r[0]; ++i) bytes[base + address + i] = data[i];
            break;
        case 1: ended = true; break;
        case 2:
            if (r[0] != 2) { error = where + "bad extended segment address"; return false; }
            // A segment of 0x1000 gives base 0x10000, the same base as a linear address record of
            // 0x0001.
            base = ((uint32_t{data[0]} << 8) | data[1]) << 4;
            break;
        case 4:
            if (r[0] != 2) { error = where + "bad extended linear address"; return false; }
            base = ((uint32_t{data[0]} << 8) | data[1]) << 16;
            break;
        case 3: case 5: break;
        default:
            error = where + "unknown record type";
            return false;
        }
    }
    return true;
}

}  // namespace benchhex
