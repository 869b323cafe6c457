/*
 * Pairs each failure's localized text with a fixed code and the same figure as a typed value; both
 * come from one count or limit, so their units must change together.
 */
#include "appserver/messages.h"

#include <cstdio>
#include <string>

#include "appserver/serverconsts.h"

namespace appserver {

namespace res {

rtl::ResourceModule& Resources() {
  // Built on the first call and shared by later ones; the language makes that first construction
  // thread-safe.
  static rtl::ResourceModule module("appserver");
  return module;
}

}  // namespace res

CodedText UnplacedFailure(size_t count) {
  auto n = static_cast<long long>(count);
  // Only exactly 1 takes the singular text; 0 takes the plural.
  return {rtl::FmtLoadStr(count == 1 ? res::SUnplacedOne : res::SUnplacedMany, {n}),
          {"unplaced_dates", {db::Variant(static_cast<int64_t>(n))}}};
}

namespace {

std::string Seconds(std::chrono::milliseconds ms) {
  std::string s = std::to_string(ms.count() / 1000);
  // A nonzero rest leaves a nonzero digit for the trimming to stop at, before the point: 1050 ms
  // gives "1.050", then "1.05".
  if (int rest = static_cast<int>(ms.count() % 1000)) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", rest);
    s += frac;
    while (s.back() == '0') s.pop_back();
  }
  return s + " s";
}

// A limit as a code's value: seconds, with the milliseconds as a fraction.
db::Variant SecondsValue(std::chrono::milliseconds ms) { return db::Variant(static_cast<double>(ms.count()) / 1000); }

}  // namespace

CodedText TookLonger(const StoreLimits& limits) {
  return {rtl::FmtLoadStr(res::STookLonger, {Seconds(limits.call_timeout)}),
          {"took_longer", {SecondsValue(limits.call_timeout)}}};
}

CodedText LockedByAnotherSession(const StoreLimits& limits, Locked what) {
  bool table = what == Locked::kTable;
  return {rtl::FmtLoadStr(table ? res::STableLocked : res::SDatabaseLocked, {Seconds(limits.lock_timeout)}),
          {table ? "table_locked" : "database_locked", {SecondsValue(limits.lock_timeout)}}};
}

CodedText AnswerTooLarge(size_t max_answer_bytes) {
  // Whole mebibytes, rounded down: 1572864 bytes give 1, and anything under 1048576 gives 0.
  auto mb = static_cast<long long>(max_answer_bytes >> 20);
  return {rtl::FmtLoadStr(res::SAnswerTooLarge, {mb}), {"answer_too_large", {db::Variant(static_cast<int64_t>(mb))}}};
}

}  // namespace appserver
