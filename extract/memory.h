#pragma once
// Byte-block operations for code that runs without a C library. They keep no
// state and cannot fail; only memcpy's overlap warning reaches the console.
#include <stddef.h>

// noexcept like the C library's declarations, so that host code may include
// both headers.
extern "C" {
// Stores the low byte of value into count bytes from dest.
void* memset(void* dest, int value, size_t count) noexcept;
// Forward copy; a destination that starts inside the source range is warned
// about and then moved correctly, as memmove does.
void* memcpy(void* dest, const void* src, size_t count) noexcept;
// Copy that is correct for any overlap of the two ranges.
void* memmove(void* dest, const void* src, size_t count) noexcept;
}

// 0 when the count bytes at a and b are equal, 1 otherwise (no ordering).
// count must be at least 1.
int bytes_differ(const void* a, const void* b, size_t count);
// Same contract as bytes_differ.
int bytes_differ_alt(const void* a, const void* b, size_t count);
