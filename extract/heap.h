#pragma once
// The extraction core's only dynamic memory: a bump allocator over a fixed
// 64 KiB area. Blocks are never freed one by one; the heap counts its live
// blocks and starts over at its base once the count drops back to zero.
#include "image/types.h"

constexpr u32 CORE_HEAP_AREA_SIZE = 0x10000;

extern "C" {
// Zero-initialised, 8-byte aligned; its run-time address moves with the image.
extern u8 core_heap_area[CORE_HEAP_AREA_SIZE];

extern u32 core_heap_base;   // first byte of the heap; 0 = not set up
extern u32 core_heap_limit;  // one past the last usable byte; 0 = no limit
extern u32 core_heap_next;   // start of the next block before alignment; 0 = start at the base
extern s32 core_heap_live;   // allocations not yet given back
}

// A block of `size` bytes at an 8-byte boundary, not cleared, or null.
void* heap_alloc(s32 size);
// Gives one allocation back; which one does not matter.
void heap_release();
