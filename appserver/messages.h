// The failure texts of the server's calls, in the server's language (its
// resource module, appserver/serverconsts.h), each with its code.
#pragma once

#include <cstddef>

#include "appserver/store.h"

namespace appserver {

/// The failure of a call while `count` movements cannot be placed in a day.
CodedText UnplacedFailure(size_t count);
/// Why a call ended when it passed a limit: "the database took longer than
/// 120 s", "a table is locked by another session (waited 30 s)", in the
/// server's language.
enum class Locked { kTable, kDatabase };
CodedText TookLonger(const StoreLimits& limits);
CodedText LockedByAnotherSession(const StoreLimits& limits, Locked what);
/// The failure of a call whose answer would pass `max_answer_bytes`.
CodedText AnswerTooLarge(size_t max_answer_bytes);

}  // namespace appserver
