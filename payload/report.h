#pragma once
// Writers for the line-based key=value report (payload/REPORT.md).
#include <stddef.h>
#include <stdint.h>

// "key=" where key is prefix, optional index, optional suffix:
// report_key("e820", 3) writes "e820.3=".
void report_key(const char* prefix, int32_t index = -1, const char* suffix = nullptr);
void report_hex32(uint32_t value);          // 0x%08x
void report_hex64(uint64_t value);          // 0x%016x
void report_dec(uint32_t value);
void report_text(const char* s);
void report_bytes(const void* data, size_t length);  // lowercase hex, no separators
void report_end_line();

// Whole lines.
void report_line_hex32(const char* key, uint32_t value);
void report_line_dec(const char* key, uint32_t value);
void report_line_text(const char* key, const char* value);
