// The server's log: one line per event on stderr, with the program's prefix.
// Lines may carry text a client sent (a server or method name), so control
// characters never reach the log as such, and a line repeated in a burst
// (accept failing while descriptors run out) is written once with a count.
#pragma once

#include <string>
#include <string_view>

#include "rtl/export.h"

namespace net {

/// Writes one line (UTF-8), whole. Control characters (C0, DEL, C1) and
/// bytes that are not UTF-8 are written as escapes (\n, \x1b, \u0085), so
/// no text can end the line or drive a terminal. A line equal to one of the
/// last 8 written, within 10 s of when that was written, is counted instead
/// (other threads' lines may come between a burst's repeats); the count
/// follows as "LINE (N more times in S s)" when another line is written,
/// when the burst has been quiet for a second (FlushServerLog), or every
/// 10 s while it lasts.
PLATFORM_API void ServerLog(const std::string& line);

/// A line about one connection (connected, opened, closed, refused): as
/// ServerLog, but at most 10 such lines a second; those beyond are counted
/// and "N lines about connections left out in S s" follows once the second
/// is over, so that clients connecting in a loop cannot fill the disk.
PLATFORM_API void ServerLogConnection(const std::string& line);

/// Writes the count of a burst that has ended (no repeat for a second), or
/// of any burst with `all`. The server calls it once a second, and with
/// `all` when it stops.
PLATFORM_API void FlushServerLog(bool all = false);

/// `text` with its control characters and non-UTF-8 bytes escaped, as
/// ServerLog writes it.
PLATFORM_API std::string EscapeControls(std::string_view text);

}  // namespace net
