// AllocatePool and FreePool with accounting of leaks and bad frees. Freed
// blocks stay reserved until the firmware goes away, so a double free is
// recognised and never hands the same address to two owners. FreePool also
// counts blocks that still hold watched seed bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/fake_firmware/fake_firmware.h"

namespace fake_uefi {
namespace {
constexpr u8 fresh_pool_byte = 0xA5;  // pool memory is not zeroed
constexpr u32 largest_pool_block = 64u << 20;
// Shorter runs of seed bytes could turn up by chance in unrelated blocks.
constexpr size_t seed_run = 4;

efi_status allocate_pool(efi_memory_type type, efi_uintn size, void** buffer) {
  fake_firmware& fw = fake_firmware::current();
  if (auto failure = fw.enter("AllocatePool")) return *failure;
  if (size > largest_pool_block) return EFI_OUT_OF_RESOURCES;
  *buffer = fw.allocate_pool(type, size);
  return EFI_SUCCESS;
}

efi_status free_pool(void* buffer) {
  fake_firmware& fw = fake_firmware::current();
  if (auto failure = fw.enter("FreePool")) return *failure;
  return fw.free_pool(buffer);
}
}  // namespace

void* fake_firmware::allocate_pool(efi_memory_type type, u32 size) {
  void* block = std::malloc(size ? size : 1);
  std::memset(block, fresh_pool_byte, size);
  live_pool[block] = {type, size};
  ++pool_allocations;
  return block;
}

efi_status fake_firmware::free_pool(void* buffer) {
  auto it = live_pool.find(buffer);
  if (it == live_pool.end()) {
    bool freed = std::find(freed_pool_.begin(), freed_pool_.end(), buffer) != freed_pool_.end();
    ++(freed ? double_frees : foreign_frees);
    return EFI_INVALID_PARAMETER;
  }
  if (holds_seed(buffer, it->second.size)) ++seed_frees;
  live_pool.erase(it);
  freed_pool_.push_back(buffer);
  return EFI_SUCCESS;
}

void fake_firmware::watch_seed(const u8* bytes, u32 size) {
  if (size >= seed_run) watched_seeds.emplace_back(bytes, bytes + size);
}

bool fake_firmware::holds_seed(const void* block, u32 size) const {
  const u8* begin = static_cast<const u8*>(block);
  const u8* end = begin + size;
  for (const std::vector<u8>& seed : watched_seeds)
    for (size_t at = 0; at + seed_run <= seed.size(); ++at)
      if (std::search(begin, end, seed.begin() + at, seed.begin() + at + seed_run) != end) return true;
  return false;
}

void install_pool(fake_firmware& fw) {
  fw.boot_services.AllocatePool = allocate_pool;
  fw.boot_services.FreePool = free_pool;
}

}  // namespace fake_uefi
