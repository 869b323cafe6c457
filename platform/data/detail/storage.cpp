/*
 * Estimates a loaded dataset's memory, taking marks, fields and names by capacity, not length.
 */
#include "data/detail/storage.h"

namespace db {

size_t TClientDataSet::Storage::MemoryUsed() const {
  size_t n = sizeof(*this) + bytes.size() + marks.capacity() * sizeof(uint64_t) + fields.capacity() * sizeof(FieldDef);
  for (const FieldDef& f : fields) n += f.name.capacity();
  return n;
}

}  // namespace db
