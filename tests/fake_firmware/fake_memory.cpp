/*
 * Page memory model: a region list serving as the memory map, carved on allocation and merged back
 * on free, with each allocated range backed by a host mapping at the same address. The constructor
 * makes this instance current and puts wrappers in the boot-services page and map slots; these run
 * fw.enter and then call into the current instance. The pool slots are wrapped too, chaining to
 * the services saved at construction and bumping map_key on success. The destructor unmaps live
 * pages and puts the saved pool services back.
 */
#include "tests/fake_firmware/fake_memory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

namespace fake_uefi {
namespace {
// Set by each constructor, so the latest instance wins; a destructor clears it only while it still
// points at itself.
fake_memory* current_memory;

u64 end_of(const memory_region& r) { return r.start + (r.pages << EFI_PAGE_SHIFT); }

efi_status memory_allocate_pages(efi_allocate_type kind, efi_memory_type type, efi_uintn pages,
                                 efi_physical_address* address) {
  if (auto injected = fake_memory::current().fw.enter("AllocatePages")) return *injected;
  // The allocation works on a u64 copy, so the caller's address changes only on success.
  u64 a = *address;
  const efi_status status = fake_memory::current().allocate_pages(kind, type, pages, &a);
  if (status == EFI_SUCCESS) *address = a;
  return status;
}
efi_status memory_free_pages(efi_physical_address address, efi_uintn pages) {
  if (auto injected = fake_memory::current().fw.enter("FreePages")) return *injected;
  return fake_memory::current().free_pages(address, pages);
}
efi_status memory_get_memory_map(efi_uintn* size, efi_memory_descriptor* map, efi_uintn* key,
                                 efi_uintn* stride, u32* version) {
  if (auto injected = fake_memory::current().fw.enter("GetMemoryMap")) return *injected;
  return fake_memory::current().get_memory_map(size, map, key, stride, version);
}
}  // namespace

// Pool blocks are host heap memory and not part of the map, but their
// allocation still changes the firmware's map, so it makes the key stale.
efi_status memory_allocate_pool(efi_memory_type type, efi_uintn size, void** buffer) {
  // These wrappers do no injection of their own and leave that to the saved services they call.
  fake_memory& m = fake_memory::current();
  const efi_status status = m.pool_allocate_(type, size, buffer);
  if (status == EFI_SUCCESS) ++m.map_key;
  return status;
}
efi_status memory_free_pool(void* buffer) {
  fake_memory& m = fake_memory::current();
  const efi_status status = m.pool_free_(buffer);
  if (status == EFI_SUCCESS) ++m.map_key;
  return status;
}

fake_memory::fake_memory(fake_firmware& firmware, std::vector<memory_region> map, u32 stride,
                         u32 version)
    : regions(std::move(map)), descriptor_size(stride), descriptor_version(version), fw(firmware) {
  current_memory = this;
  efi_boot_services& bs = fw.boot_services;
  bs.AllocatePages = memory_allocate_pages;
  bs.FreePages = memory_free_pages;
  bs.GetMemoryMap = memory_get_memory_map;
  // The pool services must already be in their slots, since the wrappers call these saved pointers
  // without a check.
  pool_allocate_ = bs.AllocatePool;
  pool_free_ = bs.FreePool;
  bs.AllocatePool = memory_allocate_pool;
  bs.FreePool = memory_free_pool;
}

fake_memory::~fake_memory() {
  for (const auto& [start, a] : live_pages)
    munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(start)), a.pages << EFI_PAGE_SHIFT);
  fw.boot_services.AllocatePool = pool_allocate_;
  fw.boot_services.FreePool = pool_free_;
  if (current_memory == this) current_memory = nullptr;
}

// Aborts instead of returning null, so a service called with no instance fails loudly.
fake_memory& fake_memory::current() {
  if (!current_memory) {
    fprintf(stderr, "no fake_memory is installed\n");
    abort();
  }
  return *current_memory;
}

// Listed in address order, mixing free, firmware and ACPI types. The last entry is MMIO with
// attribute 0, so it never merges with free memory.
std::vector<memory_region> fake_memory::ovmf_like_map() {
  return {
      {0x0, 0xa0, EfiConventionalMemory},
      {0x100000, 0x700, EfiConventionalMemory},
      {0x800000, 0x10, EfiACPIMemoryNVS},
      {0x810000, 0xf00, EfiBootServicesData},      // firmware memory across 16 MiB
      {0x1710000, 0x58f0, EfiConventionalMemory},  // up to 0x7000000
      {0x7000000, 0x100, EfiACPIReclaimMemory},
      {0x7100000, 0xf00, EfiBootServicesCode},
      {0x10000000, 0x8000, EfiConventionalMemory},  // 256 MiB to 384 MiB
      {0xffc00000, 0x400, EfiMemoryMappedIO, 0},
  };
}

bool fake_memory::back(u64 start, u32 pages) {
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
  const size_t length = static_cast<size_t>(pages) << EFI_PAGE_SHIFT;
  // MAP_FIXED_NOREPLACE makes mmap refuse a range the host already uses instead of replacing it,
  // and MAP_NORESERVE avoids committing swap for large ranges.
  void* got = mmap(want, length, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == want) return true;
  // A kernel that does not know the flag treats the address as a hint and may map elsewhere, and
  // that mapping is dropped.
  if (got != MAP_FAILED) munmap(got, length);
  // ADD_FAILURE fails the test without aborting it, so allocate_pages can still roll back and
  // return.
  ADD_FAILURE() << "fake memory cannot back 0x" << std::hex << start << " on the host";
  return false;
}

// Replaces the first free region wholly holding the range, in place, with up to three pieces: free
// head, typed range, free tail. For example, carving 0x10 pages at 0x200000 from 0x100000 with
// 0x700 pages gives 0x100000/0x100, 0x200000/0x10 and 0x210000/0x5f0.
bool fake_memory::carve(u64 start, u32 pages, efi_memory_type type) {
  const u64 end = start + (static_cast<u64>(pages) << EFI_PAGE_SHIFT);
  for (size_t i = 0; i < regions.size(); ++i) {
    const memory_region r = regions[i];
    // A range spanning two adjacent free regions of the given map is not found, and allocate_pages
    // turns that into EFI_NOT_FOUND.
    if (r.type != EfiConventionalMemory || start < r.start || end > end_of(r)) continue;
    std::vector<memory_region> parts;
    if (start > r.start) parts.push_back({r.start, (start - r.start) >> EFI_PAGE_SHIFT, r.type, r.attribute});
    parts.push_back({start, pages, type, r.attribute});
    if (end < end_of(r)) parts.push_back({end, (end_of(r) - end) >> EFI_PAGE_SHIFT, r.type, r.attribute});
    regions.erase(regions.begin() + i);
    regions.insert(regions.begin() + i, parts.begin(), parts.end());
    return true;
  }
  return false;
}

// Free memory that touches is one region, as firmware keeps its map: left
// split, memory freed and asked for again in a larger piece would not be
// found. The merged region keeps the place of the one listed first.
void fake_memory::join_free_neighbours(size_t i) {
  for (size_t j = 0; j < regions.size(); ++j) {
    const memory_region a = regions[i], b = regions[j];
    const bool touching = end_of(a) == b.start || end_of(b) == a.start;
    // Neighbours merge only when both are free and have the same attribute.
    if (j == i || !touching || b.type != EfiConventionalMemory || b.attribute != a.attribute) continue;
    const size_t kept = std::min(i, j);
    regions[kept] = {std::min(a.start, b.start), a.pages + b.pages, EfiConventionalMemory, a.attribute};
    regions.erase(regions.begin() + std::max(i, j));
    // Starts over from the merged region, since it may now touch another free one; a range freed
    // between two free regions merges in two steps.
    return join_free_neighbours(kept);
  }
}

efi_status fake_memory::allocate_pages(efi_allocate_type kind, efi_memory_type type, u32 pages,
                                       u64* address) {
  // A zero-page request fails before the map is looked at.
  if (pages == 0) return EFI_INVALID_PARAMETER;
  const u64 length = static_cast<u64>(pages) << EFI_PAGE_SHIFT;
  u64 start;
  if (kind == AllocateAddress) {
    start = *address;
    // AllocateAddress checks only alignment; whether the range is free is left to carve.
    if (start & (EFI_PAGE_SIZE - 1)) return EFI_INVALID_PARAMETER;
  } else {
    // Top-down below the limit, as the firmware we model does.
    const u64 limit = kind == AllocateMaxAddress ? *address : 0xffffffffull;
    // AllocateAnyPages uses the top of the 32-bit address space as its limit.
    bool found = false;
    for (const memory_region& r : regions) {
      if (r.type != EfiConventionalMemory) continue;
      // The top is the region end, clipped to limit plus one rounded down to a page. For example,
      // limit 0x12345fff gives 0x12346000, and two pages then start at 0x12344000.
      u64 top = end_of(r) < limit + 1 ? end_of(r) : ((limit + 1) & ~u64(EFI_PAGE_SIZE - 1));
      if (top < r.start + length) continue;
      // Keeps the highest start over every free region, so the choice is top-down across the whole
      // map rather than first fit.
      if (!found || top - length > start) start = top - length;
      found = true;
    }
    if (!found) return EFI_OUT_OF_RESOURCES;
  }
  // A snapshot, so a failed host mapping undoes the carve.
  std::vector<memory_region> before = regions;
  if (!carve(start, pages, type)) return EFI_NOT_FOUND;
  if (!back(start, pages)) {
    regions = before;
    return EFI_OUT_OF_RESOURCES;
  }
  live_pages[start] = {pages, type};
  ++map_key;
  *address = start;
  return EFI_SUCCESS;
}

efi_status fake_memory::free_pages(u64 address, u32 pages) {
  auto it = live_pages.find(address);
  // A free must match a live start and its page count exactly; anything else counts in
  // bad_page_frees and changes nothing.
  if (it == live_pages.end() || it->second.pages != pages) {
    ++bad_page_frees;
    return EFI_NOT_FOUND;
  }
  for (size_t i = 0; i < regions.size(); ++i)
    if (regions[i].start == address && regions[i].pages == pages) {
      regions[i].type = EfiConventionalMemory;
      join_free_neighbours(i);
      break;
    }
  // Unmapping means a later access to the range faults.
  munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), pages << EFI_PAGE_SHIFT);
  live_pages.erase(it);
  ++map_key;
  return EFI_SUCCESS;
}

efi_status fake_memory::get_memory_map(u32* size, efi_memory_descriptor* map, u32* key,
                                       u32* stride, u32* version) const {
  // The size is the region count times the stride, e.g. 9 regions at 48 bytes give 432.
  const u32 needed = static_cast<u32>(regions.size()) * descriptor_size;
  *stride = descriptor_size;
  *version = descriptor_version;
  // Stride and version are written even when the buffer is too small, but the key only on success.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!map) return EFI_INVALID_PARAMETER;
  u8* out = reinterpret_cast<u8*>(map);
  for (const memory_region& r : regions) {
    efi_memory_descriptor d{};
    d.Type = r.type;
    d.PhysicalStart = r.start;
    d.NumberOfPages = r.pages;
    d.Attribute = r.attribute;
    // Callers must step by the stride, not by sizeof(efi_memory_descriptor), to land on each
    // descriptor.
    memset(out, 0xee, descriptor_size);  // the firmware's extra bytes, if any
    memcpy(out, &d, sizeof d);
    out += descriptor_size;
  }
  *size = needed;
  *key = map_key;
  return EFI_SUCCESS;
}

// Sums live page allocations and the firmware's live pool blocks of the type.
u64 fake_memory::live_bytes(efi_memory_type type) const {
  u64 total = 0;
  for (const auto& [start, a] : live_pages)
    if (a.type == type) total += static_cast<u64>(a.pages) << EFI_PAGE_SHIFT;
  for (const auto& [block, p] : fw.live_pool)
    if (p.type == type) total += p.size;
  return total;
}

}  // namespace fake_uefi
