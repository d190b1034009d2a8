#pragma once
// Text from outside made fit for one log line. An inserted string (a host, a
// device name, a request) may carry line breaks or terminal controls that
// would start a forged entry in a log file, the system log or a terminal, and
// may be as long as its sender likes; what reaches a log is one bounded line.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The most characters (code units of the text's own type) kept of one
// inserted string; a longer one is cut there and "..." follows.
inline constexpr std::size_t logTextBound = 256;

// Line ends at the very end are dropped (the program's own insertions end in
// one). Other line ends and tabs become \n \r \t; other C0 controls, DEL and
// the C1 controls become \xNN (C1 as \u00NN). Bytes of char text that are not
// UTF-8 become \xNN, so the result is valid UTF-8. Backslashes stay as they
// are: paths and share names are full of them. The cut never splits a UTF-8
// sequence, a surrogate pair or an escape.
std::string logSafe(std::string_view text);
std::u16string logSafe(std::u16string_view text);

}  // namespace qv
