#pragma once
// Leveled messages: a format text that begins with the header byte and a
// level character. Write them only through the STUB_LOG_* prefixes, e.g.
//   efi_log(STUB_LOG_ERROR "ERROR: Failed to parse options\n");
// The level word ("ERROR: ", "WARNING: ") is part of the text itself.
#include "image/types.h"

#define STUB_LOG_HEADER "\x01"
#define STUB_LOG_ERROR STUB_LOG_HEADER "3"
#define STUB_LOG_WARNING STUB_LOG_HEADER "4"
#define STUB_LOG_INFO STUB_LOG_HEADER "6"
#define STUB_LOG_DEBUG STUB_LOG_HEADER "7"
#define STUB_LOG_CONTINUE STUB_LOG_HEADER "c"  // no level, no prefix

constexpr char STUB_LOG_HEADER_BYTE = 0x01;
static_assert(STUB_LOG_HEADER[0] == STUB_LOG_HEADER_BYTE);
constexpr char STUB_LOG_CONTINUE_CHAR = 'c';
constexpr int STUB_LOG_NO_LEVEL = -1;
constexpr u32 STUB_LOG_BUFFER_SIZE = 256;

// Print threshold: a message is shown when its level is below it.
// Initialised data (7), lowered by "quiet", raised by "efi=debug".
extern s32 stub_loglevel;
constexpr s32 STUB_LOGLEVEL_DEFAULT = 7;
constexpr s32 STUB_LOGLEVEL_QUIET = 4;
constexpr s32 STUB_LOGLEVEL_DEBUG = 10;

// The level 0-7 of a message text, or STUB_LOG_NO_LEVEL.
int stub_log_level_of(const char* text);

// Prints a leveled message ("EFI stub: " before one with a level) when its
// level is below stub_loglevel. Returns 0 when suppressed, the formatted
// length when it fitted into 255 bytes, -1 when it was cut.
int efi_log(const char* format, ...);
