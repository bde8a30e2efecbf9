// The core heap for x86-64 builds of the decoder (benchmark, fuzzing): the
// core heap's own code keeps 32-bit addresses, so these programs bring a
// stand-in with the same contract over a 64 KiB area of their own.
#include <stdint.h>

#include "tests/host64/heap_stand_in.h"

#include "extract/heap.h"

namespace {
alignas(8) unsigned char area[CORE_HEAP_AREA_SIZE];
uintptr_t next;
int live;
}  // namespace

void* heap_alloc(s32 size) {
  if (size < 0) return nullptr;
  uintptr_t start = (reinterpret_cast<uintptr_t>(area) + next + 7) & ~uintptr_t{7};
  next = start - reinterpret_cast<uintptr_t>(area) + static_cast<uintptr_t>(size);
  if (next >= CORE_HEAP_AREA_SIZE) return nullptr;
  ++live;
  return reinterpret_cast<void*>(start);
}

void heap_release() {
  if (--live == 0) next = 0;
}

void heap_stand_in_reset() {
  next = 0;
  live = 0;
}
