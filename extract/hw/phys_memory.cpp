#include "extract/phys_memory.h"

// Paging is off and the data segment is flat: the address is the pointer.
const u8* phys_ptr(u32 address) {
  return reinterpret_cast<const u8*>(static_cast<uintptr_t>(address));
}
