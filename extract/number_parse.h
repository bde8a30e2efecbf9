#pragma once
// Text to integers. The prefix parsers take the longest run of digits at the
// start of a string and never fail; the strict parsers take a whole string
// (one optional leading '+', one optional trailing newline) or return an
// error. Digits are recognised by byte value: '0'-'9', 'a'-'f', 'A'-'F'.
// A base is 0 (chosen from the text: "0x" + hex digit is hexadecimal, a
// leading '0' octal, anything else decimal) or a radix from 2 to 16.
#include "image/types.h"

constexpr int PARSE_INVALID = -22;       // not a number (EINVAL)
constexpr int PARSE_OUT_OF_RANGE = -34;  // too large for the result (ERANGE)

// Leading decimal digits, no sign or blank; wraps modulo 2^32.
u32 parse_decimal_prefix(const char* text);
// Wraps modulo 2^64. When end is not null it receives the first byte not
// taken as part of the number.
u64 parse_unsigned_prefix(const char* text, const char** end, unsigned base);
// A leading '-' negates the low 32 bits of the rest.
s32 parse_signed_prefix(const char* text, const char** end, unsigned base);
// 0 with *result stored, or PARSE_INVALID / PARSE_OUT_OF_RANGE with *result
// untouched.
int parse_unsigned_strict(const char* text, unsigned base, u64* result);
// As parse_unsigned_strict; a value above 32 bits is PARSE_OUT_OF_RANGE.
int parse_unsigned32_strict(const char* text, unsigned base, u32* result);
