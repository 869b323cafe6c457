// Checks the entry functions share.
#pragma once

#include <string>

#include "data/clientdataset.h"
#include "data/variant.h"
#include "fuzz/entries.h"

namespace fuzz {

inline void Check(bool ok, const char* what) {
  if (!ok) throw FuzzFailure(what);
}

/// The same value, as it should come back from being encoded and decoded:
/// Empty and Null alike, floats bit for bit, date-times within a millisecond.
void CheckSameValue(const db::Variant& a, const db::Variant& b, const char* what);
void CheckSameDate(double a, double b, const char* what);

/// Walks every row and reads every field as text, date, float, integer and
/// variant; only the conversions that may fail are allowed to.
void ReadEveryField(db::TClientDataSet& ds);

}  // namespace fuzz
