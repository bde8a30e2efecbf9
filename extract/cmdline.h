#pragma once
// Word lookups in the raw kernel command line (NUL-terminated bytes at a
// physical address). Words are separated by any byte from 0x01 to 0x20; a
// scan examines at most 0x10000 - (address & 15) bytes, so it never leaves
// the 64 KiB that begin at the address rounded down to 16.
#include "image/types.h"

// 1-based position of the first word equal to option; 0 when there is none
// (an empty option never matches); -1 when address is 0.
int cmdline_has_flag(u32 address, const char* option);
// Value of the last word "option=value": its full length, with at most
// size - 1 bytes of it and a NUL stored in buffer; -1 when there is no such
// word or address is 0. A size below 1 leaves the buffer untouched.
int cmdline_get_value(u32 address, const char* option, char* buffer, int size);

// The same on cmd_line_ptr of the block at param_block_ptr, read at each call.
int boot_cmdline_flag(const char* option);
int boot_cmdline_value(const char* option, char* buffer, int size);
u32 command_line_address();
