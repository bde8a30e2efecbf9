#pragma once
// Small routines over option text: words, comma lists, integers and sizes.
#include "image/types.h"

// Splits the word at position in place: *name is the word, *value the part
// after its first '=' that is not the word's first byte (null without one).
// Double quotes protect white space and are removed around a quoted value
// and around a word quoted as a whole. Returns the start of the next word.
char* opt_split_next(char* position, char** name, char** value);

// The first byte at or after position that is not white space.
char* skip_blanks(char* position);

// True when item equals one whole element of the comma-separated list.
bool opt_list_contains(const char* list, const char* item);

// Results of opt_take_int.
enum : int {
  OPT_INT_NONE = 0,       // no digits (or no text)
  OPT_INT_LAST = 1,       // a number, not followed by ',' or '-'
  OPT_INT_COMMA = 2,      // a number and ',', position past the comma
  OPT_INT_RANGE = 3,      // a number and '-', position at the '-'
};
// Reads one integer (base 0, optional '-') at *position and moves it on.
// The value is stored into *result (when result is not null) also when no
// digits followed.
int opt_take_int(const char** position, s32* result);

// Reads "1,3,5-7" into array[1..n-1] and the count into array[0]; ranges
// count every member, also those without a slot. n = 0 only counts.
// Returns the position where parsing stopped.
const char* opt_take_int_list(const char* string, s32 n, s32* array);

// A number (base 0) with an optional K M G T P E suffix (either case).
u64 opt_parse_size(const char* string, const char** end);

// True while nosoftreserve_flag is clear.
bool efi_honour_soft_reserve();
