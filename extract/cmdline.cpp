/*
 * Scans the raw command line byte by byte with a small word-state machine, either to find a bare
 * flag word or to pull out the value of an option=value word. Both scans share the bound from
 * scan_bound and the blank rule of is_blank, and neither writes to the line. The boot_ wrappers
 * read the address from the parameter block at each call and pass it through.
 */
#include "extract/cmdline.h"

#include "extract/param_block.h"

namespace {

constexpr u32 SCAN_WINDOW = 0x10000;
constexpr u32 SCAN_ALIGN_MASK = 15;

bool is_blank(u8 c) { return c >= 0x01 && c <= 0x20; }

// Example: address 0x12345 gives 0x10000 - 5 = 0xFFFB bytes, so the last byte read is at 0x12340 +
// 0xFFFF.
u32 scan_bound(u32 address) { return SCAN_WINDOW - (address & SCAN_ALIGN_MASK); }

// The one place where a command-line address becomes memory.
const u8* command_line_bytes(u32 address) {
  return reinterpret_cast<const u8*>(static_cast<uintptr_t>(address));
}

enum class scan { between_words, matching, skipping, copying };

}  // namespace

int cmdline_has_flag(u32 address, const char* option) {
  if (address == 0) return -1;
  const u8* line = command_line_bytes(address);
  const u8* opt = reinterpret_cast<const u8*>(option);
  const u32 bound = scan_bound(address);
  scan state = scan::between_words;
  const u8* next = opt;  // next option byte while matching
  int word_position = 0;
  for (u32 i = 0; i < bound; ++i) {
    const u8 c = line[i];
    switch (state) {
      case scan::between_words:
        if (c == 0) return 0;
        if (is_blank(c)) break;
        // An empty option cannot match, so every word is skipped until a NUL or the bound ends the
        // scan with 0.
        if (*opt == 0) {
          state = scan::skipping;
          break;
        }
        // Kept 1-based so that 0 can mean not found; in "ro quiet" the word quiet starts at index
        // 3 and gives 4.
        word_position = static_cast<int>(i) + 1;
        next = opt + 1;
        state = c == *opt ? scan::matching : scan::skipping;
        break;
      case scan::matching:
        // The whole option has matched, but only a word ending here counts, so option quiet
        // rejects the word quietly.
        if (*next == 0) {
          if (c == 0 || is_blank(c)) return word_position;
          state = scan::skipping;
        } else if (c == 0) {
          return 0;
        } else if (c == *next) {
          ++next;
        } else {
          state = scan::skipping;
        }
        break;
      case scan::skipping:
      case scan::copying:
        if (c == 0) return 0;
        if (is_blank(c)) state = scan::between_words;
        break;
    }
  }
  // Running to the bound without a NUL also reports no match.
  return 0;
}

int cmdline_get_value(u32 address, const char* option, char* buffer, int size) {
  if (address == 0) return -1;
  const u8* line = command_line_bytes(address);
  const u8* opt = reinterpret_cast<const u8*>(option);
  const u32 bound = scan_bound(address);
  scan state = scan::between_words;
  const u8* next = opt;
  char* write = buffer;
  int length = -1;
  for (u32 i = 0; i < bound && line[i] != 0; ++i) {
    const u8 c = line[i];
    switch (state) {
      case scan::between_words:
        if (is_blank(c)) break;
        // A word starts here: matching restarts from the option's first byte, and this byte falls
        // into the matching case.
        next = opt;
        [[fallthrough]];
      case scan::matching:
        // The option has matched and '=' follows, so the rest of the word is the value; resetting
        // write and length here lets a later option=value word replace an earlier one.
        if (*next == 0 && c == '=') {
          write = buffer;
          length = 0;
          state = scan::copying;
        } else if (state == scan::matching && is_blank(c)) {
          state = scan::between_words;
        } else if (*next != 0 && c == *next) {
          ++next;
          state = scan::matching;
        } else {
          state = scan::skipping;
        }
        break;
      case scan::skipping:
        if (is_blank(c)) state = scan::between_words;
        break;
      case scan::copying:
        if (is_blank(c)) {
          state = scan::between_words;
          break;
        }
        // Example: size 4 and value abcdef store abc and return 6, because length keeps counting
        // past the buffer.
        if (size > 0 && length < size - 1) *write++ = static_cast<char>(c);
        ++length;
        break;
    }
  }
  // write sits just past the last stored byte, or at buffer when nothing matched, so a positive
  // size always leaves the buffer terminated.
  if (size > 0) *write = '\0';
  return length;
}

u32 command_line_address() { return param_block_ptr->hdr.cmd_line_ptr; }

int boot_cmdline_flag(const char* option) { return cmdline_has_flag(command_line_address(), option); }

int boot_cmdline_value(const char* option, char* buffer, int size) {
  return cmdline_get_value(command_line_address(), option, buffer, size);
}
