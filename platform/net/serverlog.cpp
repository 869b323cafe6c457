#include "net/serverlog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "rtl/cp1252.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Repeats of a line within this of its last writing are counted, not written.
constexpr auto kBurst = std::chrono::seconds(10);
// Lines a repeat is looked for among: the threads of the server write side
// by side, so a burst's repeats may come with other lines between them.
constexpr size_t kRecentLines = 8;
// A burst with no repeat for this long has ended: its count is written.
constexpr auto kQuiet = std::chrono::seconds(1);
// Lines about connections written in one window; the rest are counted.
constexpr int kConnectionLinesPerWindow = 10;
constexpr auto kConnectionWindow = std::chrono::seconds(1);

void AppendHex(std::string& out, const char* prefix, unsigned v, int digits) {
  static const char* const kDigits = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
}

// A line written lately, and its repeats since.
struct Recent {
  std::string text;
  size_t repeats = 0;               // not yet written
  Clock::time_point written, seen;  // when it was written, seen last
};

struct LogState {
  std::mutex mutex;
  std::vector<Recent> recent;  // the last written first, kRecentLines at most
  Clock::time_point window;    // when the window of connection lines began
  int window_lines = 0;        // written in it
  size_t left_out = 0;         // left out since the window began
};

LogState& State() {
  static LogState state;
  return state;
}

void Write(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
  std::fflush(stderr);
}

void WriteRepeats(Recent& r, Clock::time_point now) {
  if (r.repeats == 0) return;
  auto span = std::chrono::duration_cast<std::chrono::seconds>(r.seen - r.written).count();
  Write(r.text + " (" + std::to_string(r.repeats) + (r.repeats == 1 ? " more time" : " more times") + " in " +
        std::to_string(span) + " s)");
  r.repeats = 0;
  r.written = now;
}

// The counts not yet written, of the bursts that have been quiet since
// `quiet` (all of them with Clock::time_point::max()).
void WriteRepeats(LogState& s, Clock::time_point now, Clock::time_point quiet = Clock::time_point::max()) {
  for (auto it = s.recent.rbegin(); it != s.recent.rend(); ++it)
    if (it->seen <= quiet) WriteRepeats(*it, now);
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

namespace {

void WriteLeftOut(LogState& s, Clock::time_point now) {
  if (s.left_out == 0) return;
  WriteRepeats(s, now);
  auto span = std::chrono::duration_cast<std::chrono::seconds>(now - s.window).count();
  Write(std::to_string(s.left_out) + (s.left_out == 1 ? " line" : " lines") + " about connections left out in " +
        std::to_string(std::max<long long>(1, span)) + " s");
  s.left_out = 0;
  s.recent.clear();
}

void LogLocked(LogState& s, const std::string& line, Clock::time_point now) {
  std::string text = EscapeControls(line);
  for (Recent& r : s.recent) {
    if (r.text != text || (now - r.written >= kBurst && r.repeats == 0)) continue;
    ++r.repeats;
    r.seen = now;
    if (now - r.written >= kBurst) WriteRepeats(r, now);  // a long burst: its count every so often
    return;
  }
  WriteRepeats(s, now);
  Write(text);
  for (auto it = s.recent.begin(); it != s.recent.end(); ++it) {
    if (it->text != text) continue;
    s.recent.erase(it);
    break;
  }
  if (s.recent.size() >= kRecentLines) s.recent.pop_back();
  s.recent.insert(s.recent.begin(), Recent{std::move(text), 0, now, now});
}

}  // namespace

void ServerLog(const std::string& line) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  LogLocked(s, line, Clock::now());
}

void ServerLogConnection(const std::string& line) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto now = Clock::now();
  if (now - s.window >= kConnectionWindow) {
    WriteLeftOut(s, now);
    s.window = now;
    s.window_lines = 0;
  }
  if (s.window_lines >= kConnectionLinesPerWindow) {
    ++s.left_out;
    return;
  }
  ++s.window_lines;
  LogLocked(s, line, now);
}

void FlushServerLog(bool all) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto now = Clock::now();
  WriteRepeats(s, now, all ? Clock::time_point::max() : now - kQuiet);
  if (all || now - s.window >= kConnectionWindow) WriteLeftOut(s, now);
}

}  // namespace net
