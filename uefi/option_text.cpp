/*
 * Parses command-line text in place: opt_split_next cuts off one name=value word at a time by
 * writing NUL bytes, and the other helpers read integers, integer lists with ranges, comma lists
 * and sized numbers.
 */
#include "uefi/option_text.h"

#include "extract/number_parse.h"
#include "extract/string_routines.h"
#include "uefi/option_flags.h"

namespace {
constexpr char QUOTE = '"';
constexpr char LIST_SEPARATOR = ',';
}  // namespace

char* skip_blanks(char* position) {
  while (ctype_is_space(*position)) ++position;
  return position;
}

// For foo="x y" bar the name is foo, the value is x y with both quotes skipped or cleared, and the
// result points at bar.
char* opt_split_next(char* position, char** name, char** value) {
  char* p = position;
  bool quoted = *p == QUOTE;
  const bool began_quoted = quoted;
  if (began_quoted) ++p;
  u32 end = 0;
  u32 split = 0;
  for (; p[end]; ++end) {
    if (ctype_is_space(p[end]) && !quoted) break;
    // Only the first '=' splits, and never one in the first position.
    if (p[end] == '=' && end > 0 && split == 0) split = end;
    if (p[end] == QUOTE) quoted = !quoted;
  }
  *name = p;
  *value = nullptr;
  if (split) {
    p[split] = 0;
    *value = p + split + 1;
    if (**value == QUOTE) {
      ++*value;
      if (p[end - 1] == QUOTE) p[end - 1] = 0;
    }
  }
  if (began_quoted && end > 0 && p[end - 1] == QUOTE) p[end - 1] = 0;
  char* next = p + end;
  if (*next) *next++ = 0;
  return skip_blanks(next);
}

bool opt_list_contains(const char* list, const char* item) {
  const size_t length = strlen(item);
  while (*list) {
    // Whole-item match only: "ab" is not found in "abc" but is in "abc,ab".
    if (strncmp(list, item, length) == 0 &&
        (list[length] == LIST_SEPARATOR || list[length] == 0))
      return true;
    const char* separator = strchr(list, LIST_SEPARATOR);
    if (!separator) return false;
    list = separator + 1;
  }
  return false;
}

int opt_take_int(const char** position, s32* result) {
  const char* digits = *position;
  if (!digits || !*digits) return OPT_INT_NONE;
  const bool negative = *digits == '-';
  if (negative) ++digits;
  u32 value = static_cast<u32>(parse_unsigned_prefix(digits, position, 0));
  // Negated in unsigned arithmetic, then read back as s32.
  if (negative) value = 0 - value;
  if (result) *result = static_cast<s32>(value);
  if (*position == digits) return OPT_INT_NONE;
  if (**position == ',') {
    ++*position;
    return OPT_INT_COMMA;
  }
  return **position == '-' ? OPT_INT_RANGE : OPT_INT_LAST;
}

const char* opt_take_int_list(const char* string, s32 n, s32* array) {
  // 64 bits: ranges may count far more members than any slot index.
  s64 i = 1;
  const char* position = string;
  for (;;) {
    s32* slot;
    if (i < n)
      slot = &array[i];
    else if (n == 0)
      slot = &array[0];
    else
      break;
    int r = opt_take_int(&position, slot);
    if (r == OPT_INT_NONE) break;
    if (r == OPT_INT_RANGE) {
      const s64 room = n == 0 ? 0 : n - i;
      ++position;
      const s64 last = parse_signed_prefix(position, nullptr, 0);
      const s64 first = *slot;
      // With n at least 5, "2-5" writes 2, 3 and 4 from slot 1 and moves i to 4; the next pass
      // parses the 5 still at position into slot 4, so array[0] ends as 4.
      for (s64 v = first, k = 0; v < last && k < room; ++v, ++k) slot[k] = static_cast<s32>(v);
      if (last < first) break;
      i += last - first - 1;
    }
    ++i;
    if (r == OPT_INT_LAST) break;
  }
  // array[0] holds the count of values taken; with n 0 every value is parsed into array[0] and
  // only counted.
  array[0] = static_cast<s32>(i - 1);
  return position;
}

namespace {
// Shift of a size suffix, or 0 for a byte that is none.
u32 size_suffix_shift(char c) {
  // Or-ing 0x20 folds an ASCII capital to lower case.
  switch (c | 0x20) {  // either case
    case 'k': return 10;
    case 'm': return 20;
    case 'g': return 30;
    case 't': return 40;
    case 'p': return 50;
    case 'e': return 60;
    default: return 0;
  }
}
}  // namespace

u64 opt_parse_size(const char* string, const char** end) {
  const char* after;
  u64 value = parse_unsigned_prefix(string, &after, 0);
  // "16M" gives 16 << 20; a byte that is no suffix is left for *end.
  if (u32 shift = size_suffix_shift(*after)) {
    value <<= shift;
    ++after;
  }
  if (end) *end = after;
  return value;
}

bool efi_honour_soft_reserve() { return !nosoftreserve_flag; }
