// Names as messages show them. A file name, a bench folder or a part name from
// the device table may hold any byte: printed as it is, a line end in it would
// forge a line of its own ("flashwren: success") and an escape sequence would
// drive the terminal. Every message that prints such a name prints it through
// escaped(). The unit depends on nothing, so that the programs, the library
// and the virtual bench all use this one rule.
#pragma once
#include <string>
#include <string_view>

namespace nameescape {

// The name with every byte that is not printable text written as an escape:
// control characters as \n, \r, \t, \e or \xNN (\x00, \x7F, ...), a backslash
// as \\, each byte that is not part of well-formed UTF-8 and each byte of a
// C1 control character (U+0080 to U+009F) as \xNN. Printable ASCII and
// printable UTF-8 stay as they are, so an ordinary name reads the same.
std::string escaped(std::string_view name);

}  // namespace nameescape
