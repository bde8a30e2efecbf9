#include "extract/number_parse.h"

namespace {

constexpr unsigned NO_DIGIT = 0xff;
// Below this no base up to 16 can overflow in one step.
constexpr u64 OVERFLOW_WATCH = u64{1} << 60;

unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return NO_DIGIT;
}

bool is_x(char c) { return c == 'x' || c == 'X'; }

// Resolves base 0 and skips a "0x" prefix where the base calls for it.
const char* select_base(const char* text, unsigned& base) {
  if (base == 0) {
    if (text[0] != '0') {
      base = 10;
      return text;
    }
    if (is_x(text[1]) && digit_value(text[2]) < 16) {
      base = 16;
      return text + 2;
    }
    base = 8;  // the '0' is read as the first octal digit
    return text;
  }
  if (base == 16 && text[0] == '0' && is_x(text[1])) return text + 2;
  return text;
}

}  // namespace

u32 parse_decimal_prefix(const char* text) {
  u32 value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<u32>(*text - '0');
  return value;
}

u64 parse_unsigned_prefix(const char* text, const char** end, unsigned base) {
  const char* p = select_base(text, base);
  u64 value = 0;
  for (unsigned d; (d = digit_value(*p)) < base; ++p) value = value * base + d;
  if (end) *end = p;
  return value;
}

s32 parse_signed_prefix(const char* text, const char** end, unsigned base) {
  if (*text == '-') return static_cast<s32>(0u - static_cast<u32>(parse_unsigned_prefix(text + 1, end, base)));
  return static_cast<s32>(static_cast<u32>(parse_unsigned_prefix(text, end, base)));
}

int parse_unsigned_strict(const char* text, unsigned base, u64* result) {
  if (*text == '+') ++text;
  const char* p = select_base(text, base);
  u64 value = 0;
  bool overflow = false;
  const char* digits = p;
  for (unsigned d; (d = digit_value(*p)) < base; ++p) {
    // value * base + d above 2^64 - 1, without a 64-bit division (which
    // would need a runtime helper on IA-32).
    u64 scaled;
    if (value >= OVERFLOW_WATCH &&
        (__builtin_mul_overflow(value, u64{base}, &scaled) || __builtin_add_overflow(scaled, u64{d}, &scaled)))
      overflow = true;
    value = value * base + d;
  }
  if (overflow) return PARSE_OUT_OF_RANGE;
  if (p == digits) return PARSE_INVALID;
  if (*p == '\n') ++p;
  if (*p != '\0') return PARSE_INVALID;
  *result = value;
  return 0;
}

int parse_unsigned32_strict(const char* text, unsigned base, u32* result) {
  u64 value;
  int status = parse_unsigned_strict(text, base, &value);
  if (status != 0) return status;
  if (value >> 32) return PARSE_OUT_OF_RANGE;
  *result = static_cast<u32>(value);
  return 0;
}
