/*
 * Reads console numbers and lines from an istream one character at a time. readnumber skips
 * blanks, gathers one token, drops the rest of the line and passes the token to parsetoken, which
 * picks a "$" hex pattern or a signed decimal through numbers. After a read meets end of input,
 * failbit is cleared and only eofbit stays set.
 */
#include "consoleinput.h"

#include <limits>
#include <string>

#include "numbers.h"
#include "runerror.h"

namespace consoleinput {

namespace {

// A number in range needs at most 11 characters ("-2147483648"). A longer token is still read to
// its end, then refused.
constexpr size_t maxtoken = 32;
constexpr size_t maxline = 65536;

// get() gives bytes as 0 to 255, so only space, ASCII controls and DEL split tokens; bytes from
// 0x80 up belong to a token.
bool isblankorcontrol(int c) { return c <= ' ' || c == 0x7F; }

// The token's value, or false when it is not a number.
bool parsetoken(const std::string &t, int32_t &value) {
    // "$FFFFFFFF" gives the pattern 0xFFFFFFFF, which the cast turns into -1.
    if (!t.empty() && t[0] == '$') {
        const numbers::parsed<uint32_t> pattern = numbers::hexpattern(std::string_view(t).substr(1));
        value = static_cast<int32_t>(pattern.value);
        return static_cast<bool>(pattern);
    }
    // "+12", "007" and "-2147483648" are read; "12abc" gives notdigit.
    const numbers::parsed<int32_t> number = numbers::signeddecimal(t);
    value = number.value;
    return static_cast<bool>(number);
}

}  // namespace

// The hint is empty, and end of input gives 0 just as a typed 0 does.
int32_t readinteger(std::istream &in) { return readnumber(in, {}).value; }

typednumber readnumber(std::istream &in, const std::string &hint) {
    int c = in.get();
    while (c != EOF && isblankorcontrol(c)) c = in.get();
    // Only blanks or nothing were left, which gives 0 with atend set and raises no error.
    if (c == EOF) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return {0, true};
    }
    std::string token;
    bool toolong = false;
    while (c != EOF && !isblankorcontrol(c)) {
        if (token.size() < maxtoken)
            token += static_cast<char>(c);
        else
            toolong = true;
        c = in.get();
    }
    // The rest of the line is discarded; a token ended by the line end has none.
    if (c != EOF && c != '\n') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (in.eof()) in.clear(in.rdstate() & ~std::ios::failbit);
    int32_t value = 0;
    if (toolong || !parsetoken(token, value)) runerror::failio("Invalid numeric input", hint);
    return {value, false};
}

bool readline(std::istream &in, std::string &line) {
    line.clear();
    int c = in.get();
    // Empty input gives false, while an empty line ("\n") gives true with an empty string.
    if (c == EOF) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return false;
    }
    // Characters past maxline are still consumed up to the line end, so the next call starts on
    // the next line.
    for (; c != EOF && c != '\n'; c = in.get())
        if (line.size() < maxline) line += static_cast<char>(c);
    if (in.eof()) in.clear(in.rdstate() & ~std::ios::failbit);
    return true;
}

}  // namespace consoleinput
