#include "uefi/efi_aligned_slot.h"

#include "uefi/efi_memory_map.h"
#include "uefi/stub_globals.h"

namespace {
struct slot_request {
  u64 size;        // whole pages, in bytes
  u64 alignment;   // power of two, at least one page
  u32 shift;       // log2(alignment)
  u64 lowest;
  u64 highest;     // last byte a block may use
};

u64 round_up(u64 value, u64 alignment) { return (value + alignment - 1) & ~(alignment - 1); }
u64 round_down(u64 value, u64 alignment) { return value & ~(alignment - 1); }

bool usable(const efi_memory_descriptor* d) {
  return d->Type == EfiConventionalMemory &&
         (static_cast<u32>(d->Attribute) & static_cast<u32>(EFI_MEMORY_HOT_PLUGGABLE)) == 0;
}
bool reliable(const efi_memory_descriptor* d) {
  return (static_cast<u32>(d->Attribute) & static_cast<u32>(EFI_MEMORY_MORE_RELIABLE)) != 0;
}

u64 first_slot(const efi_memory_descriptor* d, const slot_request& r) {
  const u64 start = d->PhysicalStart > r.lowest ? d->PhysicalStart : r.lowest;
  return round_up(start, r.alignment);
}

u32 slots_in(const efi_memory_descriptor* d, const slot_request& r) {
  // With no pages the end below would wrap to the top of the address space.
  if (!usable(d) || d->NumberOfPages == 0) return 0;
  u64 end = d->PhysicalStart + (d->NumberOfPages << EFI_PAGE_SHIFT) - 1;
  if (end > r.highest) end = r.highest;
  if (end < r.size) return 0;
  const u64 first = first_slot(d, r);
  const u64 last = round_down(end + 1 - r.size, r.alignment);
  if (last < first) return 0;
  return static_cast<u32>(((last - first) >> r.shift) + 1);
}

// Counting pass: each descriptor's slot count goes into its VirtualStart in
// the private copy, so the selecting pass need not recompute it.
void count_slots(efi_memory_map_snapshot* map, const slot_request& r, u32* total, u32* reliable_total) {
  *total = 0;
  *reliable_total = 0;
  for (u32 i = 0; i < efi_snapshot_count(map); ++i) {
    efi_memory_descriptor* d = efi_snapshot_descriptor(map, i);
    const u32 count = slots_in(d, r);
    d->VirtualStart = count;
    *total += count;
    if (reliable(d)) *reliable_total += count;
  }
}

// Returns the descriptor holding slot number *target and leaves the slot's
// number within that descriptor in *target; nullptr when there is none.
efi_memory_descriptor* find_slot(efi_memory_map_snapshot* map, bool reliable_only, u32* target) {
  for (u32 i = 0; i < efi_snapshot_count(map); ++i) {
    efi_memory_descriptor* d = efi_snapshot_descriptor(map, i);
    if (reliable_only && !reliable(d)) continue;
    const u32 count = static_cast<u32>(d->VirtualStart);
    if (*target < count) return d;
    *target -= count;
  }
  return nullptr;
}

u32 log2_of(u32 power_of_two) {
  u32 shift = 0;
  while ((1u << shift) < power_of_two) ++shift;
  return shift;
}

efi_status allocate_chosen(efi_memory_map_snapshot* map, const slot_request& r, u32* out_address,
                           u32 random, efi_memory_type memory_type) {
  u32 total, reliable_total;
  count_slots(map, r, &total, &reliable_total);
  const bool reliable_only = reliable_total != 0;
  if (reliable_only) total = reliable_total;
  if (total == 0) return EFI_OUT_OF_RESOURCES;

  u32 target = static_cast<u32>((static_cast<u64>(total) * random) >> 32);
  const efi_memory_descriptor* d = find_slot(map, reliable_only, &target);
  if (!d) return EFI_OUT_OF_RESOURCES;

  efi_u64 address = first_slot(d, r) + r.alignment * target;
  const efi_status status = stub_boot_services()->AllocatePages(
      AllocateAddress, memory_type, static_cast<u32>(r.size >> EFI_PAGE_SHIFT), &address);
  if (status == EFI_SUCCESS) *out_address = static_cast<u32>(address);
  return status;
}
}  // namespace

efi_status efi_alloc_aligned_slot(u32 size, u32 alignment, u32* out_address, u32 random,
                                  efi_memory_type memory_type, u32 lowest, u32 highest) {
  efi_memory_map_snapshot* map = nullptr;
  efi_status status = efi_snapshot_memory_map(&map, false);
  if (status != EFI_SUCCESS) return status;

  if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
  if (lowest == 0) lowest = alignment;
  slot_request request;
  request.size = round_up(size, EFI_PAGE_SIZE);
  request.alignment = alignment;
  request.shift = log2_of(alignment);
  request.lowest = lowest;
  request.highest = highest;

  status = allocate_chosen(map, request, out_address, random, memory_type);
  stub_boot_services()->FreePool(map);
  return status;
}
