// AllocatePool and FreePool with accounting of leaks and bad frees. Freed
// blocks stay reserved until the firmware goes away, so a double free is
// recognised and never hands the same address to two owners.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/fake_firmware/fake_firmware.h"

namespace fake_uefi {
namespace {
constexpr u8 fresh_pool_byte = 0xA5;  // pool memory is not zeroed

efi_status allocate_pool(efi_memory_type type, efi_uintn size, void** buffer) {
  fake_firmware& fw = fake_firmware::current();
  if (auto failure = fw.enter("AllocatePool")) return *failure;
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
  live_pool.erase(it);
  freed_pool_.push_back(buffer);
  return EFI_SUCCESS;
}

void install_pool(fake_firmware& fw) {
  fw.boot_services.AllocatePool = allocate_pool;
  fw.boot_services.FreePool = free_pool;
}

}  // namespace fake_uefi
