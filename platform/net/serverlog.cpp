#include "net/serverlog.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "rtl/cp1252.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Repeats of a line within this of its last writing are counted, not written.
constexpr auto kBurst = std::chrono::seconds(10);
// A burst with no repeat for this long has ended: its count is written.
constexpr auto kQuiet = std::chrono::seconds(1);

void AppendHex(std::string& out, const char* prefix, unsigned v, int digits) {
  static const char* const kDigits = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
}

struct LogState {
  std::mutex mutex;
  std::string last;                 // the line last written
  size_t repeats = 0;               // of `last` since, not yet written
  Clock::time_point written, seen;  // when `last` was written, seen last
};

LogState& State() {
  static LogState state;
  return state;
}

void Write(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
  std::fflush(stderr);
}

void WriteRepeats(LogState& s, Clock::time_point now) {
  if (s.repeats == 0) return;
  auto span = std::chrono::duration_cast<std::chrono::seconds>(s.seen - s.written).count();
  Write(s.last + " (" + std::to_string(s.repeats) + (s.repeats == 1 ? " more time" : " more times") + " in " +
        std::to_string(span) + " s)");
  s.repeats = 0;
  s.written = now;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    char32_t cp;
    if (!rtl::NextUtf8(text, i, cp)) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i++]), 2);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7f) {
      AppendHex(out, "\\x", cp, 2);
    } else if (cp >= 0x80 && cp < 0xa0) {
      AppendHex(out, "\\u", cp, 4);
    } else {
      out.append(text, at, i - at);
    }
  }
  return out;
}

void ServerLog(const std::string& line) {
  std::string text = EscapeControls(line);
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto now = Clock::now();
  if (text == s.last && (now - s.written < kBurst || s.repeats > 0)) {
    ++s.repeats;
    s.seen = now;
    if (now - s.written >= kBurst) WriteRepeats(s, now);  // a long burst: its count every so often
    return;
  }
  WriteRepeats(s, now);
  Write(text);
  s.last = std::move(text);
  s.written = s.seen = now;
}

void FlushServerLog(bool all) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto now = Clock::now();
  if (all || now - s.seen >= kQuiet) WriteRepeats(s, now);
}

}  // namespace net
