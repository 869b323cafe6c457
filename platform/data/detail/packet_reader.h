// Decodes data packet bytes straight into a dataset's storage, without an
// object tree in between.
#pragma once

#include <string_view>

#include "data/detail/storage.h"

namespace db {

/// Fills `out` (fresh) from `bytes`. Raises EDatabaseError naming what is
/// wrong and where for anything that is not a well-formed packet: bad
/// MessagePack, truncation, trailing bytes, fields that are not [name, type]
/// pairs, an unknown type, a row of the wrong length, a value of the wrong
/// type for its column, nesting deeper than a row, counts beyond what the
/// bytes can hold.
void DecodePacket(std::string_view bytes, TClientDataSet::Storage& out);

}  // namespace db
