/*
 * C-library string routines for the freestanding build, plus the 256-entry class table behind
 * ctype_is_space. CLASS_RANGES lists inclusive ranges that together cover 0x00 to 0xff exactly
 * once, and build_ctype_table expands them into one byte per value. Because of constinit, that
 * expansion happens at compile time, so the table is complete before any code runs.
 */
#include "extract/string_routines.h"

namespace {

u8 byte_at(const char* s, size_t i) { return static_cast<u8>(s[i]); }

struct class_range {
  u8 first;
  u8 last;
  u8 classes;
};

constexpr class_range CLASS_RANGES[] = {
    {0x00, 0x08, CTYPE_CONTROL},
    {0x09, 0x0d, CTYPE_CONTROL | CTYPE_SPACE},
    {0x0e, 0x1f, CTYPE_CONTROL},
    {0x20, 0x20, CTYPE_SPACE | CTYPE_HARD_SPACE},
    {0x21, 0x2f, CTYPE_PUNCT},
    {0x30, 0x39, CTYPE_DIGIT},
    {0x3a, 0x40, CTYPE_PUNCT},
    {0x41, 0x46, CTYPE_UPPER | CTYPE_HEX_LETTER},
    {0x47, 0x5a, CTYPE_UPPER},
    {0x5b, 0x60, CTYPE_PUNCT},
    {0x61, 0x66, CTYPE_LOWER | CTYPE_HEX_LETTER},
    {0x67, 0x7a, CTYPE_LOWER},
    {0x7b, 0x7e, CTYPE_PUNCT},
    {0x7f, 0x7f, CTYPE_CONTROL},
    {0x80, 0x9f, 0},
    {0xa0, 0xa0, CTYPE_SPACE | CTYPE_HARD_SPACE},
    {0xa1, 0xbf, CTYPE_PUNCT},
    {0xc0, 0xd6, CTYPE_UPPER},
    {0xd7, 0xd7, CTYPE_PUNCT},
    {0xd8, 0xde, CTYPE_UPPER},
    {0xdf, 0xdf, CTYPE_LOWER},
    {0xe0, 0xf6, CTYPE_LOWER},
    {0xf7, 0xf7, CTYPE_PUNCT},
    {0xf8, 0xff, CTYPE_LOWER},
};

constexpr ctype_classes build_ctype_table() {
  ctype_classes table{};
  // b is unsigned rather than u8: the last range ends at 0xff, and a u8 counter would wrap to 0
  // and loop forever.
  for (const class_range& r : CLASS_RANGES)
    for (unsigned b = r.first; b <= r.last; ++b) table.of[b] = r.classes;
  return table;
}

}  // namespace

constinit const ctype_classes ctype_table = build_ctype_table();

extern "C" size_t strlen(const char* s) noexcept {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

extern "C" size_t strnlen(const char* s, size_t max) noexcept {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

extern "C" int strcmp(const char* a, const char* b) noexcept {
  size_t i = 0;
  while (byte_at(a, i) == byte_at(b, i) && byte_at(a, i)) ++i;
  return byte_at(a, i) - byte_at(b, i);
}

extern "C" int strncmp(const char* a, const char* b, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) {
    u8 x = byte_at(a, i);
    u8 y = byte_at(b, i);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

const char* strstr(const char* haystack, const char* needle) noexcept {
  size_t needle_length = strlen(needle);
  if (needle_length == 0) return haystack;
  size_t haystack_length = strlen(haystack);
  // Also keeps haystack_length - needle_length below from wrapping around when the needle is
  // longer.
  if (haystack_length < needle_length) return nullptr;
  for (size_t start = 0; start <= haystack_length - needle_length; ++start)
    if (strncmp(haystack + start, needle, needle_length) == 0) return haystack + start;
  return nullptr;
}

const char* strchr(const char* s, int c) noexcept {
  const char wanted = static_cast<char>(c);
  for (;; ++s) {
    // The match is tested before the terminator, so c = 0 returns the terminator's address instead
    // of null.
    if (*s == wanted) return s;
    if (!*s) return nullptr;
  }
}
