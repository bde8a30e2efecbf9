/*
 * Walks the boot parameter block's setup_data chain from the header's own link field to the first
 * zero link and stores the new node's address there; every link is read and written as an
 * unaligned 64-bit value.
 */
#include "uefi/efi_setup_data.h"

namespace {
// `setup_data` sits at an odd offset of the packed header.
typedef u64 unaligned_u64 __attribute__((aligned(1)));

unaligned_u64* next_of(u64 address) {
  auto* node = reinterpret_cast<setup_data_node*>(static_cast<uintptr_t>(static_cast<u32>(address)));
  return reinterpret_cast<unaligned_u64*>(reinterpret_cast<u8*>(node) + __builtin_offsetof(setup_data_node, next));
}
}  // namespace

void efi_append_setup_data(boot_params* block, setup_data_node* node) {
  unaligned_u64* link = reinterpret_cast<unaligned_u64*>(reinterpret_cast<u8*>(block) +
                                                         __builtin_offsetof(boot_params, hdr.setup_data));
  while (*link != 0) link = next_of(*link);
  *link = reinterpret_cast<uintptr_t>(node);
}
