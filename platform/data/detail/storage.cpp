#include "data/detail/storage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace db {

namespace {

constexpr size_t kMapAtLeast = size_t{1} << 20;

size_t PageRound(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void BigBuffer::Allocate(size_t bytes) {
  Release();
  if (bytes < kMapAtLeast) {
    data_ = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (!data_) throw std::bad_alloc();
  } else {
    bytes = PageRound(bytes);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint; without it pages are only smaller
    data_ = static_cast<char*>(p);
    mapped_ = true;
  }
  capacity_ = bytes;
}

void BigBuffer::Shrink(size_t bytes) {
  if (bytes >= capacity_) return;
  if (mapped_) {
    size_t keep = PageRound(bytes == 0 ? 1 : bytes);
    if (keep < capacity_ && munmap(data_ + keep, capacity_ - keep) == 0) capacity_ = keep;
  } else if (void* p = std::realloc(data_, bytes == 0 ? 1 : bytes)) {
    data_ = static_cast<char*>(p);
    capacity_ = bytes;
  }
}

void BigBuffer::Release() {
  if (mapped_) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

void StringArena::Overflow() {
  // Cannot happen for a packet: the room is the packet's own length.
  throw EDatabaseError("Invalid data packet: strings exceed the packet's length");
}

size_t TClientDataSet::Storage::MemoryUsed() const {
  size_t n = sizeof(*this) + cell_buf.capacity() + nulls.capacity() + no_row.capacity() +
             strings.capacity() + fields.capacity() * sizeof(FieldDef);
  for (const FieldDef& f : fields) n += f.name.capacity();
  return n;
}

}  // namespace db
