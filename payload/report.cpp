/*
 * Formats report values and sends them one character at a time to the serial port. Each line is
 * built as report_key, then value writers, then report_end_line. Hex output is fixed-width
 * lowercase with leading zeros; decimal output is unpadded.
 */
#include "payload/report.h"

#include "payload/serial.h"

namespace {
const char HEX_DIGITS[] = "0123456789abcdef";

void put_hex_digits(uint64_t value, int digits) {
  // Starts at the most significant nibble: 8 digits begin at shift 28, and 2 digits (one byte)
  // begin at shift 4.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    serial_put_char(HEX_DIGITS[(value >> shift) & 0xf]);
}
}  // namespace

void report_key(const char* prefix, int32_t index, const char* suffix) {
  serial_put_string(prefix);
  // A negative index means the key has no numeric segment.
  if (index >= 0) {
    serial_put_char('.');
    report_dec(static_cast<uint32_t>(index));
  }
  if (suffix) {
    serial_put_char('.');
    serial_put_string(suffix);
  }
  serial_put_char('=');
}

void report_hex32(uint32_t value) {
  serial_put_string("0x");
  put_hex_digits(value, 8);
}

void report_hex64(uint64_t value) {
  serial_put_string("0x");
  put_hex_digits(value, 16);
}

void report_dec(uint32_t value) {
  // Ten digits hold the largest 32-bit value, 4294967295. Digits are collected least significant
  // first and printed in reverse. The do-while prints "0" for zero.
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) serial_put_char(digits[--n]);
}

void report_text(const char* s) { serial_put_string(s); }

void report_bytes(const void* data, size_t length) {
  // Bytes are read through a volatile pointer, one access per byte.
  const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) put_hex_digits(bytes[i], 2);
}

void report_end_line() { serial_put_char('\n'); }

void report_line_hex32(const char* key, uint32_t value) {
  report_key(key);
  report_hex32(value);
  report_end_line();
}

void report_line_dec(const char* key, uint32_t value) {
  report_key(key);
  report_dec(value);
  report_end_line();
}

void report_line_text(const char* key, const char* value) {
  report_key(key);
  report_text(value);
  report_end_line();
}
