#pragma once
// NUL-terminated byte strings, compared and classified as unsigned bytes
// without a locale. The names and meanings are the C library's; strcmp gives
// the exact byte difference and strncmp exactly -1, 0 or 1. The declarations
// match the C library headers' C++ forms, so host code may include both.
#include "image/types.h"

extern "C" {
size_t strlen(const char* s) noexcept;
// Examines no byte at or beyond s + max.
size_t strnlen(const char* s, size_t max) noexcept;
// First differing byte of a minus that of b (-255..255), 0 when equal.
int strcmp(const char* a, const char* b) noexcept;
// -1, 0 or 1 over at most n bytes.
int strncmp(const char* a, const char* b, size_t n) noexcept;
}

// First occurrence of needle; haystack itself for an empty needle; null
// when there is none. Never reads past the haystack's terminator.
extern "C++" char* strstr(char* haystack, const char* needle) noexcept __asm__("strstr");
extern "C++" const char* strstr(const char* haystack, const char* needle) noexcept __asm__("strstr");
// First byte equal to the low byte of c; c = 0 finds the terminator.
extern "C++" char* strchr(char* s, int c) noexcept __asm__("strchr");
extern "C++" const char* strchr(const char* s, int c) noexcept __asm__("strchr");

// Character classes of the 256 byte values: ASCII in the lower half,
// ISO 8859-1 in the upper half.
enum : u8 {
  CTYPE_UPPER = 0x01,
  CTYPE_LOWER = 0x02,
  CTYPE_DIGIT = 0x04,
  CTYPE_CONTROL = 0x08,
  CTYPE_PUNCT = 0x10,
  CTYPE_SPACE = 0x20,
  CTYPE_HEX_LETTER = 0x40,
  CTYPE_HARD_SPACE = 0x80,
};

struct ctype_classes {
  u8 of[256];
  constexpr u8 operator[](u8 byte) const { return of[byte]; }
};
extern const ctype_classes ctype_table;

// White space: 0x09-0x0d, 0x20 and 0xa0.
inline bool ctype_is_space(char c) { return ctype_table[static_cast<u8>(c)] & CTYPE_SPACE; }
