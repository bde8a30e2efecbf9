#include "extract/bounded_format.h"

#include <stdint.h>

#include "extract/string_routines.h"

namespace {

enum : u32 {
  FLAG_LEFT = 1 << 0,    // '-'
  FLAG_PLUS = 1 << 1,    // '+'
  FLAG_SPACE = 1 << 2,   // ' '
  FLAG_ALT = 1 << 3,     // '#'
  FLAG_ZERO = 1 << 4,    // '0'
  FLAG_SIGNED = 1 << 5,  // d, i
  FLAG_LOWER = 1 << 6,   // x, p
};

enum class qualifier { none, h, hh, l, ll };

constexpr int NO_PRECISION = -1;
constexpr int UNLIMITED_TEXT = 0x7FFFFFFF;
constexpr int POINTER_PRECISION = 8;
constexpr u32 DIGIT_AREA = 22;   // a 64-bit value in octal
constexpr u32 DECIMAL_DIGITS = 20;
constexpr char NULL_TEXT[] = "(null)";
constexpr int NULL_TEXT_LENGTH = 5;  // precision above this shows it

// The output position runs on past the buffer so that the full length is
// known; bytes are stored only while they fit. Two fields of the widest
// width already pass 2^32: the position stops at the largest length the
// result can carry rather than wrap back into (or before) the buffer.
constexpr u32 MAX_COUNT = 0x7FFFFFFF;

struct output {
  char* buffer;
  u32 size;
  u32 count;

  void advance(u32 n) { count = n > MAX_COUNT - count ? MAX_COUNT : count + n; }
  void put(char byte) {
    if (count < size) buffer[count] = byte;
    advance(1);
  }
  void put_repeated(char byte, int times) {
    if (times <= 0) return;
    u32 n = static_cast<u32>(times);
    for (u32 i = count; i < size && i - count < n; ++i) buffer[i] = byte;
    advance(n);
  }
  void put_text(const char* text, int length) {
    for (int i = 0; i < length; ++i) put(text[i]);
  }
  // A sequence from UTF-16 text is stored whole, with room for the NUL
  // behind it, or not at all, so the buffer never ends inside one.
  void put_sequence(const u8* bytes, u32 length) {
    if (count < size && length < size - count) {
      for (u32 i = 0; i < length; ++i) buffer[count + i] = static_cast<char>(bytes[i]);
    } else if (count < size) {
      buffer[count] = 0;
    }
    advance(length);
  }
};

struct directive {
  u32 flags = 0;
  int width = 0;
  int precision = NO_PRECISION;
  qualifier size = qualifier::none;
  char conversion = 0;
};

bool is_high_surrogate(u32 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(u32 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool is_surrogate(u32 unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

u32 utf8_length(u32 unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// Firmware text need not be 2-byte aligned: a load option's optional data
// starts wherever its file path list ends. Reading a unit through memcpy
// makes no claim of alignment and is still one 16-bit load on x86.
u32 unit_at(const char16_t* text, u32 i) {
  char16_t unit;
  __builtin_memcpy(&unit, text + i, sizeof unit);
  return unit;
}

// Bytes of UTF-8 that the text gives within limit bytes, whole sequences only.
int utf16_measure(const char16_t* text, int limit) {
  int length = 0;
  for (u32 i = 0; length < limit && unit_at(text, i) != 0; ++i) {
    u32 unit = unit_at(text, i);
    int n = static_cast<int>(utf8_length(unit));
    if (length + n > limit) break;
    // A pair needs four bytes; a lone high surrogate becomes U+FFFD, three,
    // as the command line counts it.
    if (is_high_surrogate(unit) && is_low_surrogate(unit_at(text, i + 1))) {
      if (length + 4 > limit) break;
      n = 4;
      ++i;
    }
    length += n;
  }
  return length;
}

// Encodes one code point; returns the number of bytes.
u32 utf8_encode(u32 code_point, u8* bytes) {
  if (code_point < 0x80) {
    bytes[0] = static_cast<u8>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    bytes[0] = static_cast<u8>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<u8>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    bytes[0] = static_cast<u8>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<u8>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<u8>(0x80 | (code_point & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<u8>(0xF0 | (code_point >> 18));
  bytes[1] = static_cast<u8>(0x80 | ((code_point >> 12) & 0x3F));
  bytes[2] = static_cast<u8>(0x80 | ((code_point >> 6) & 0x3F));
  bytes[3] = static_cast<u8>(0x80 | (code_point & 0x3F));
  return 4;
}

constexpr u32 REPLACEMENT_CHARACTER = 0xFFFD;

// Emits the units that make up exactly length bytes (as measured).
void utf16_emit(output& out, const char16_t* text, int length) {
  u8 bytes[4];
  for (u32 i = 0, done = 0; done < static_cast<u32>(length); ++i) {
    u32 unit = unit_at(text, i);
    u32 code_point = unit;
    if (is_high_surrogate(unit) && is_low_surrogate(unit_at(text, i + 1))) {
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (unit_at(text, i + 1) - 0xDC00);
      ++i;
    } else if (is_surrogate(unit)) {
      code_point = REPLACEMENT_CHARACTER;
    }
    u32 n = utf8_encode(code_point, bytes);
    if (n == 1)
      out.put(static_cast<char>(bytes[0]));
    else
      out.put_sequence(bytes, n);
    done += n;
  }
}

// The body of a field: either bytes in memory or UTF-16 text to convert.
struct body {
  const char* bytes = nullptr;
  const char16_t* wide = nullptr;
  int length = 0;
};

void put_field(output& out, const directive& s, int width, int precision, char sign,
               const char* prefix, const body& b) {
  int fill = width - precision;
  if (!(s.flags & FLAG_LEFT)) out.put_repeated(' ', fill);
  if (sign) out.put(sign);
  if (prefix) out.put_text(prefix, 2);
  out.put_repeated('0', precision - b.length);
  if (b.wide)
    utf16_emit(out, b.wide, b.length);
  else
    out.put_text(b.bytes, b.length);
  if (s.flags & FLAG_LEFT) out.put_repeated(' ', fill);
}

void put_text_field(output& out, const directive& s, const body& b) {
  put_field(out, s, s.width, b.length, 0, nullptr, b);
}

void put_narrow_text(output& out, const directive& s, const char* text) {
  int limit = s.precision;
  if (!text) text = (limit < 0 || limit > NULL_TEXT_LENGTH) ? NULL_TEXT : "";
  if (limit < 0) limit = UNLIMITED_TEXT;
  body b;
  b.bytes = text;
  b.length = static_cast<int>(strnlen(text, static_cast<u32>(limit)));
  put_text_field(out, s, b);
}

void put_wide_text(output& out, const directive& s, const char16_t* text, int limit) {
  if (!text) return put_narrow_text(out, s, nullptr);
  body b;
  b.wide = text;
  b.length = utf16_measure(text, limit < 0 ? UNLIMITED_TEXT : limit);
  put_text_field(out, s, b);
}

void put_character(output& out, const directive& s, int value) {
  if (s.size == qualifier::l) {
    const char16_t unit[2] = {static_cast<char16_t>(value), 0};
    return put_wide_text(out, s, unit, UNLIMITED_TEXT);
  }
  const char byte = static_cast<char>(value);
  body b;
  b.bytes = &byte;
  b.length = 1;
  put_text_field(out, s, b);
}

// Fetches an integer argument by qualifier, sign- or zero-extended.
u64 fetch_integer(const directive& s, va_list* args) {
  if (s.conversion == 'p') return reinterpret_cast<uintptr_t>(va_arg(*args, const void*));
  bool is_signed = s.flags & FLAG_SIGNED;
  if (s.size == qualifier::ll) return va_arg(*args, u64);
  u32 raw = va_arg(*args, u32);
  switch (s.size) {
    case qualifier::hh:
      return is_signed ? static_cast<u64>(static_cast<int8_t>(raw)) : static_cast<u8>(raw);
    case qualifier::h:
      return is_signed ? static_cast<u64>(static_cast<int16_t>(raw)) : static_cast<u16>(raw);
    default:
      return is_signed ? static_cast<u64>(static_cast<s32>(raw)) : raw;
  }
}

// Twenty decimal digits of value before end, base 10000 in 32-bit steps.
void decimal_digits(char* end, u64 value) {
  u32 a0 = static_cast<u32>(value) & 0xFFFF;
  u32 a1 = static_cast<u32>(value) >> 16;
  u32 a2 = static_cast<u32>(value >> 32) & 0xFFFF;
  u32 a3 = static_cast<u32>(value >> 32) >> 16;
  u32 q = fmt_dec4_step(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  q = fmt_dec4_step(end - 4, q + 6 * a1 + 9496 * a2 + 7671 * a3);
  q = fmt_dec4_step(end - 8, q + 42 * a2 + 4749 * a3);
  q = fmt_dec4_step(end - 12, q + 281 * a3);
  fmt_dec4(end - 16, q);
}

// Digits of value at the end of area; returns their number (0 for 0).
int integer_digits(char* area, u64 value, u32 base, bool lower) {
  char* end = area + DIGIT_AREA;
  if (value == 0) return 0;
  if (base == 10) {
    decimal_digits(end, value);
    int n = DECIMAL_DIGITS;
    while (*(end - n) == '0') --n;
    return n;
  }
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  const u32 shift = base == 8 ? 3 : 4;
  const char case_bit = lower ? 0x20 : 0;
  int n = 0;
  for (; value != 0; value >>= shift) *(end - ++n) = hex_digits[value & (base - 1)] | case_bit;
  return n;
}

u32 base_of(char conversion) {
  switch (conversion) {
    case 'o': return 8;
    case 'x': case 'X': case 'p': return 16;
    default: return 10;
  }
}

void put_integer(output& out, directive s, va_list* args) {
  u64 value = fetch_integer(s, args);
  char sign = 0;
  int width = s.width;
  if (s.flags & FLAG_SIGNED) {
    if (static_cast<s64>(value) < 0) {
      sign = '-';
      value = 0 - value;
    } else if (s.flags & FLAG_PLUS) {
      sign = '+';
    } else if (s.flags & FLAG_SPACE) {
      sign = ' ';
    }
    if (sign) --width;
  }
  char area[DIGIT_AREA];
  body b;
  b.length = integer_digits(area, value, base_of(s.conversion), s.flags & FLAG_LOWER);
  b.bytes = area + DIGIT_AREA - b.length;
  int precision = s.precision;
  if (precision < 0) precision = 1;
  if (precision < b.length) precision = b.length;
  const char* prefix = nullptr;
  if (s.flags & FLAG_ALT) {
    if (s.conversion == 'o') {
      if (b.length == precision) ++precision;
    } else if (s.conversion != 'd' && s.conversion != 'i' && s.conversion != 'u' &&
               precision > 0) {
      prefix = s.conversion == 'X' ? "0X" : "0x";
      width -= 2;
    }
  }
  if ((s.flags & FLAG_ZERO) && precision < width) precision = width;
  put_field(out, s, width, precision, sign, prefix, b);
}

// Reads the flags, width, precision and qualifier after a '%'.
const char* read_directive(const char* p, directive& s, va_list* args) {
  for (;; ++p) {
    switch (*p) {
      case '-': s.flags |= FLAG_LEFT; continue;
      case '+': s.flags |= FLAG_PLUS; continue;
      case ' ': s.flags |= FLAG_SPACE; continue;
      case '#': s.flags |= FLAG_ALT; continue;
      case '0': s.flags |= FLAG_ZERO; continue;
    }
    break;
  }
  s.width = fmt_read_count(&p, args);
  if (s.width < 0) {
    s.flags |= FLAG_LEFT;
    s.width = s.width == INT32_MIN ? INT32_MAX : -s.width;
  }
  if (s.flags & FLAG_LEFT) s.flags &= ~FLAG_ZERO;
  if (*p == '.') {
    ++p;
    s.precision = fmt_read_count(&p, args);
    if (s.precision >= 0) s.flags &= ~FLAG_ZERO;
  }
  if (*p == 'h' || *p == 'l') {
    bool twice = p[1] == p[0];
    s.size = *p == 'h' ? (twice ? qualifier::hh : qualifier::h)
                       : (twice ? qualifier::ll : qualifier::l);
    p += twice ? 2 : 1;
  }
  s.conversion = *p;
  return p;
}

// Outputs one conversion; false for a conversion character it does not know.
bool put_conversion(output& out, directive& s, va_list* args) {
  switch (s.conversion) {
    case 'c':
      put_character(out, s, va_arg(*args, int));
      return true;
    case 's':
      if (s.size == qualifier::l)
        put_wide_text(out, s, va_arg(*args, const char16_t*), s.precision);
      else
        put_narrow_text(out, s, va_arg(*args, const char*));
      return true;
    case 'd': case 'i':
      s.flags |= FLAG_SIGNED;
      put_integer(out, s, args);
      return true;
    case 'x':
      s.flags |= FLAG_LOWER;
      put_integer(out, s, args);
      return true;
    case 'p':
      s.flags |= FLAG_LOWER;
      if (s.precision < 0) s.precision = POINTER_PRECISION;
      put_integer(out, s, args);
      return true;
    case 'u': case 'o': case 'X':
      put_integer(out, s, args);
      return true;
    default:
      return false;
  }
}

}  // namespace

int fmt_read_count(const char** cursor, va_list* arguments) {
  const char* p = *cursor;
  if (*p == '*') {
    *cursor = p + 1;
    return va_arg(*arguments, int);
  }
  u32 value = 0;  // wraps like the 32-bit int it stands for
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<u32>(*p - '0');
  *cursor = p;
  return static_cast<int>(value);
}

u32 fmt_dec4_step(char* end, u32 value) {
  constexpr u64 RECIPROCAL_10000 = 0x346DC5D7;  // 2^43 / 10000, rounded up
  u32 quotient = static_cast<u32>((value * RECIPROCAL_10000) >> 43);
  fmt_dec4(end, value - quotient * 10000);
  return quotient;
}

void fmt_dec4(char* end, u32 value) {
  constexpr u32 RECIPROCAL_10 = 0xCCD;  // 2^15 / 10, rounded up
  for (int i = 1; i <= 4; ++i) {
    u32 quotient = (value * RECIPROCAL_10) >> 15;
    *(end - i) = static_cast<char>('0' + (value - quotient * 10));
    value = quotient;
  }
}

int vformat_bounded(char* buffer, u32 size, const char* format, va_list arguments) {
  va_list args;
  va_copy(args, arguments);
  output out{buffer, size, 0};
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    if (p[1] == '%') {
      out.put('%');
      ++p;
      continue;
    }
    directive s;
    p = read_directive(p + 1, s, &args);
    if (!put_conversion(out, s, &args)) break;
  }
  va_end(args);
  if (size != 0) buffer[out.count < size ? out.count : size - 1] = 0;
  return static_cast<int>(out.count);
}

int format_bounded(char* buffer, u32 size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vformat_bounded(buffer, size, format, args);
  va_end(args);
  return length;
}
