#include "extract/heap.h"

alignas(8) u8 core_heap_area[CORE_HEAP_AREA_SIZE];

u32 core_heap_base;
u32 core_heap_limit;
u32 core_heap_next;
s32 core_heap_live;

namespace {
constexpr u32 HEAP_ALIGNMENT = 8;
}

void* heap_alloc(s32 size) {
  if (size < 0) return nullptr;
  u32 start = core_heap_next ? core_heap_next : core_heap_base;
  start = (start + HEAP_ALIGNMENT - 1) & ~(HEAP_ALIGNMENT - 1);
  // The advance stays even when the block does not fit: an exhausted heap
  // keeps failing until every live block has been given back.
  core_heap_next = start + static_cast<u32>(size);
  if (core_heap_limit != 0 && core_heap_next >= core_heap_limit) return nullptr;
  ++core_heap_live;
  return reinterpret_cast<void*>(start);
}

void heap_release() {
  if (--core_heap_live == 0) core_heap_next = core_heap_base;
}
