/*
 * Runs a module's unit initializations and finalizations, and builds the table that describes the
 * module. Table passes the anchor address to NeededLibraries, which walks the loaded objects with
 * ReadIfHolder until one holds it. Initialize and Finalize share the counter initialized_, which
 * tells how far there is to unwind.
 */
#include "rtl/package.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

#include "rtl/exceptions.h"

namespace rtl {

namespace {

struct Search {
  std::uintptr_t address;
  bool found = false;
  std::vector<std::string> needed;
};

// Returning 0 makes dl_iterate_phdr go on to the next object; 1 ends the walk.
int ReadIfHolder(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  const ElfW(Phdr)* dynamic = nullptr;
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && search->address >= start && search->address < start + ph.p_memsz) holds = true;
    if (ph.p_type == PT_DYNAMIC) dynamic = &ph;
  }
  if (!holds) return 0;
  search->found = true;
  if (!dynamic) return 1;
  auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + dynamic->p_vaddr);
  std::uintptr_t strtab = 0;
  // A pass of its own, since DT_NEEDED entries hold only offsets into the string table and may
  // come before DT_STRTAB.
  for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
  if (!strtab) return 1;
  // The dynamic loader relocates these addresses in place on most targets;
  // where it does not, they are still relative to the object's base.
  if (strtab < info->dlpi_addr) strtab += info->dlpi_addr;
  for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_NEEDED) search->needed.emplace_back(reinterpret_cast<const char*>(strtab + d->d_un.d_val));
  return 1;
}

}  // namespace

std::vector<std::string> NeededLibraries(const void* address) {
  Search search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  dl_iterate_phdr(ReadIfHolder, &search);
  if (!search.found) throw Exception("no loaded module holds the address of its package table");
  return search.needed;
}

PackageFrame::PackageFrame(const PackageUnit* units, int unit_count, const void* anchor)
    : units_(units), unit_count_(unit_count), anchor_(anchor) {}

const PackageInfoTable* PackageFrame::Table() {
  if (!table_read_) {
    requires_ = NeededLibraries(anchor_);
    // Pointers are taken once requires_ is complete; changing it afterwards could leave them
    // dangling.
    for (const std::string& r : requires_) requires_ptrs_.push_back(r.c_str());
    table_ = {unit_count_, units_, static_cast<int>(requires_ptrs_.size()), requires_ptrs_.data()};
    table_read_ = true;
  }
  return &table_;
}

void PackageFrame::Initialize() {
  if (initialized_ > 0) return;  // once per load
  try {
    for (; initialized_ < unit_count_; ++initialized_)
      if (units_[initialized_].initialization) units_[initialized_].initialization();
  } catch (...) {
    // The failing unit is not counted: if units_[2] throws, initialized_ is 2 and units 1 and 0
    // are finalized.
    Finalize();
    throw;
  }
}

void PackageFrame::Finalize() {
  while (initialized_ > 0) {
    // Counted down before the call, so a finalization that throws is not run again by a later
    // Finalize.
    --initialized_;
    if (units_[initialized_].finalization) units_[initialized_].finalization();
  }
}

}  // namespace rtl
