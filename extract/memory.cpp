#include "extract/memory.h"

#include "extract/console.h"
#include "image/types.h"

namespace {

// A word that may sit at any address and alias any object.
using unaligned_u32 = u32 __attribute__((aligned(1), may_alias));

// dest starts strictly inside [src, src + count): a forward copy would
// overwrite source bytes before reading them.
bool dest_inside_source(const void* dest, const void* src, size_t count) {
  uintptr_t d = reinterpret_cast<uintptr_t>(dest);
  uintptr_t s = reinterpret_cast<uintptr_t>(src);
  return s < d && d - s < count;
}

// Words first, then the remaining bytes; safe for a destination below an
// overlapping source since every word is read before anything above it is
// written.
void copy_forward(u8* d, const u8* s, size_t count) {
  size_t words = count / 4;
  for (size_t i = 0; i < words; ++i)
    reinterpret_cast<unaligned_u32*>(d)[i] = reinterpret_cast<const unaligned_u32*>(s)[i];
  for (size_t i = words * 4; i < count; ++i) d[i] = s[i];
}

void copy_backward(u8* d, const u8* s, size_t count) {
  while (count-- > 0) d[count] = s[count];
}

}  // namespace

extern "C" void* memset(void* dest, int value, size_t count) noexcept {
  u8* d = static_cast<u8*>(dest);
  for (size_t i = 0; i < count; ++i) d[i] = static_cast<u8>(value);
  return dest;
}

extern "C" void* memmove(void* dest, const void* src, size_t count) noexcept {
  u8* d = static_cast<u8*>(dest);
  const u8* s = static_cast<const u8*>(src);
  if (dest_inside_source(dest, src, count))
    copy_backward(d, s, count);
  else
    copy_forward(d, s, count);
  return dest;
}

extern "C" void* memcpy(void* dest, const void* src, size_t count) noexcept {
  if (dest_inside_source(dest, src, count)) {
    warn_message("Avoiding potentially unsafe overlapping memcpy()!");
    return memmove(dest, src, count);
  }
  copy_forward(static_cast<u8*>(dest), static_cast<const u8*>(src), count);
  return dest;
}

int bytes_differ(const void* a, const void* b, size_t count) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  for (size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return 1;
  return 0;
}

// Reads every byte and folds the differences, without an early exit.
int bytes_differ_alt(const void* a, const void* b, size_t count) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  u8 seen = 0;
  for (size_t i = 0; i < count; ++i) seen |= x[i] ^ y[i];
  return seen != 0;
}
