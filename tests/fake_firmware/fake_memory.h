#pragma once
// The memory part of the fake firmware: a memory map of descriptors, page
// allocation against it (AllocateAddress, AllocateMaxAddress,
// AllocateAnyPages), FreePages and GetMemoryMap, with a map key that goes
// stale whenever memory is allocated or freed (pool included).
//
// Firmware addresses are host addresses: this is a 32-bit process, and an
// allocated page range is backed by an anonymous mapping placed exactly at
// the address the map says (freed ranges are unmapped again, so a use after
// free faults). Maps therefore describe address ranges that the host
// process leaves free; ovmf_like_map() does, with free memory from 16 MiB up
// to the test binary (0x8000000) and again from 256 MiB to 384 MiB.
#include <map>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/types/memory.h"

namespace fake_uefi {

struct memory_region {
  u64 start;
  u64 pages;
  efi_memory_type type;
  u64 attribute = EFI_MEMORY_WB;
};

struct page_allocation {
  u32 pages;
  efi_memory_type type;
};

class fake_memory {
 public:
  explicit fake_memory(fake_firmware& fw, std::vector<memory_region> map = ovmf_like_map(),
                       u32 descriptor_size = 48, u32 descriptor_version = 1);
  ~fake_memory();
  fake_memory(const fake_memory&) = delete;
  fake_memory& operator=(const fake_memory&) = delete;
  static fake_memory& current();

  // The map as GetMemoryMap reports it, in this order (not sorted).
  std::vector<memory_region> regions;
  u32 descriptor_size;
  u32 descriptor_version;
  u32 map_key = 0x100;
  // Live page allocations by start address.
  std::map<u64, page_allocation> live_pages;
  unsigned bad_page_frees = 0;  // FreePages of a range that was not allocated so

  static std::vector<memory_region> ovmf_like_map();

  efi_status allocate_pages(efi_allocate_type kind, efi_memory_type type, u32 pages, u64* address);
  efi_status free_pages(u64 address, u32 pages);
  efi_status get_memory_map(u32* size, efi_memory_descriptor* map, u32* key, u32* stride,
                            u32* version) const;
  // Allocated bytes of a type that are still live, pages and pool together.
  u64 live_bytes(efi_memory_type type) const;

  fake_firmware& fw;

 private:
  efi_status (*pool_allocate_)(efi_memory_type, efi_uintn, void**);
  efi_status (*pool_free_)(void*);
  friend efi_status memory_allocate_pool(efi_memory_type, efi_uintn, void**);
  friend efi_status memory_free_pool(void*);
  bool carve(u64 start, u32 pages, efi_memory_type type);
  void join_free_neighbours(size_t region);
  bool back(u64 start, u32 pages);
};

}  // namespace fake_uefi
