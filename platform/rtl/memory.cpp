/*
 * Steers paging and the glibc heap through madvise, mallopt and malloc_trim. The buffer functions
 * shrink a range inward to whole pages first, so neighbouring memory is untouched. Results of the
 * system calls are ignored, since a refusal costs only speed or memory.
 */
#include "rtl/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "rtl/parallel.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace rtl {

namespace {

// Blocks from this size on are mappings of their own.
constexpr int kOwnMappingFrom = 1 << 20;
// Work that made this much leaves enough freed in the heaps to give back.
constexpr size_t kGiveBackAfter = size_t{16} << 20;

}  // namespace

void AdviseHugePages(char* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Start rounds up, end down: 4 MB starting at address 3 MB advises only 4 to 6 MB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void MapInAdvance(char* data, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  const size_t threads = ParallelWidth(ParallelStep::kPageMapping, end - begin);
  // Rounded up so each stretch starts on a page: 5 pages over 4 threads give 2, 2, 1 and an empty
  // one, skipped below.
  const uintptr_t stretch = ((end - begin) / threads + page - 1) & ~(page - 1);
  auto map = [=](size_t i) {
    const uintptr_t from = begin + i * stretch, to = std::min(end, from + stretch);
    if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) {
    // An exception escaping here would destroy joinable threads, which terminates the program.
    try {
      helpers.emplace_back(map, i);
    } catch (const std::system_error&) {
      break;  // the stretches left are faulted in as they are written
    }
  }
  map(0);
  for (auto& t : helpers) t.join();
}

// Setting the threshold also turns off glibc's own adjustment of it.
void UseOwnMappingsForLargeBlocks() { ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom); }

void GiveBackFreedMemoryAfter(size_t made_bytes) {
  if (made_bytes >= kGiveBackAfter) GiveBackFreedMemory();
}

void GiveBackFreedMemory() { ::malloc_trim(0); }

}  // namespace rtl
