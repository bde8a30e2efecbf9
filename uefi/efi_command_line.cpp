/*
 * Turns the stub's load options into a UTF-8 kernel command line in pool memory.
 * efi_build_command_line measures the raw options, then lets efi_unwrap_load_option replace them
 * with the OptionalData of a whole EFI_LOAD_OPTION. It sizes the UTF-8 result with
 * command_line_length and converts it with format_bounded into a buffer one byte longer. The two
 * global flags make each firmware-bug warning print at most once.
 */
#include "uefi/efi_command_line.h"

#include "extract/string_routines.h"
#include "extract/bounded_format.h"
#include "uefi/efi_log.h"
#include "uefi/efi_tcg_measure.h"
#include "uefi/stub_globals.h"

bool load_option_warned;
bool optional_data_warned;

namespace {

// EFI_LOAD_OPTION: Attributes u32, FilePathListLength u16, Description...
constexpr u32 LOAD_OPTION_FIXED_BYTES = 6;
// Attribute bits outside this mask make efi_unwrap_load_option leave the options as they are.
constexpr u32 LOAD_OPTION_ALLOWED_ATTRIBUTES = 0x00000001 | 0x00000008 | 0x00001F00;
constexpr u32 DEVICE_PATH_NODE_HEADER = 4;
constexpr u8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr u8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

u16 read_le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 read_le32(const u8* p) { return read_le16(p) | static_cast<u32>(read_le16(p + 2)) << 16; }

// Steps over the Description; false when its 0 unit is missing.
bool skip_description(const u8** p, u32* remaining) {
  for (;;) {
    if (*remaining < 2) return false;
    u16 unit = read_le16(*p);
    *p += 2;
    *remaining -= 2;
    if (unit == 0) return true;
  }
}

// Steps over device path nodes up to and including the end node.
bool skip_file_path_list(const u8** p, u32* remaining) {
  for (;;) {
    if (*remaining < DEVICE_PATH_NODE_HEADER) return false;
    u8 type = (*p)[0];
    u8 subtype = (*p)[1];
    u16 length = read_le16(*p + 2);
    // A zero length would never advance the walk, and a length past the remaining bytes would step
    // beyond the options.
    if (length < DEVICE_PATH_NODE_HEADER || length > *remaining) return false;
    *p += length;
    *remaining -= length;
    // Only the type's low seven bits are compared, so the top bit of the type byte is ignored.
    if ((type & END_DEVICE_PATH_TYPE) == END_DEVICE_PATH_TYPE &&
        subtype == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return true;
  }
}

void warn_load_option_once() {
  if (!load_option_warned) {
    load_option_warned = true;
    efi_log(STUB_LOG_WARNING
            "WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\n");
  }
  if (!optional_data_warned) {
    optional_data_warned = true;
    efi_log(STUB_LOG_WARNING "WARNING: [Firmware Bug]: Using OptionalData as a workaround\n");
  }
}

bool is_high_surrogate(u16 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(u16 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-8 length of the text, cut at the last white space outside quotes
// when it would exceed COMMAND_LINE_MAX.
u32 command_line_length(const u8* options, u32 size) {
  if (!options) return 0;
  const u32 units = size / 2;
  u32 length = 0;
  // cut holds the byte length before the last white space seen outside quotes, so a truncated line
  // drops that space and everything after it. With no such space, cut stays 0 and the line comes
  // out empty.
  u32 cut = 0;
  bool quoting = false;
  for (u32 i = 0; i < units; ++i) {
    u16 unit = read_le16(options + 2 * i);
    if (unit == 0 || unit == '\n') break;
    if (unit < 0x80) {
      if (unit == '"')
        quoting = !quoting;
      else if (ctype_is_space(static_cast<char>(unit)) && !quoting)
        cut = length;
      length += 1;
    } else if (unit < 0x800) {
      length += 2;
    } else if (is_high_surrogate(unit)) {
      // A high surrogate in the last unit ends the text without being counted.
      if (i + 1 == units) break;
      if (is_low_surrogate(read_le16(options + 2 * (i + 1)))) {
        length += 4;
        ++i;
      } else {
        // An unpaired high surrogate, like a lone low surrogate below, counts as three bytes.
        length += 3;
      }
    } else {
      length += 3;
    }
    // Example: 2047 bytes fit, but a 2-byte character at length 2046 raises the length to 2048 and
    // triggers truncation.
    if (length > COMMAND_LINE_MAX) {
      efi_log(STUB_LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return length;
}

}  // namespace

void efi_unwrap_load_option(const void** options, u32* size) {
  const u8* p = static_cast<const u8*>(*options);
  u32 remaining = *size;
  if (!p || remaining < LOAD_OPTION_FIXED_BYTES) return;
  if (read_le32(p) & ~LOAD_OPTION_ALLOWED_ATTRIBUTES) return;
  const u16 file_path_list_length = read_le16(p + 4);
  p += LOAD_OPTION_FIXED_BYTES;
  remaining -= LOAD_OPTION_FIXED_BYTES;
  if (!skip_description(&p, &remaining)) return;
  const u8* file_path_list = p;
  if (!skip_file_path_list(&p, &remaining)) return;
  // The device path walk must end exactly where FilePathListLength says, or the bytes are treated
  // as plain text.
  if (static_cast<u32>(p - file_path_list) != file_path_list_length) return;
  *options = remaining ? p : nullptr;
  *size = remaining;
  warn_load_option_once();
}

char* efi_build_command_line(const efi_loaded_image_protocol* image, u32* size) {
  const void* options = image->LoadOptions;
  u32 options_size = image->LoadOptionsSize;
  // A null pointer with a size is a firmware fault; there is nothing to measure.
  if (options_size != 0 && options)
    efi_tcg_measure_blob(options, options_size, TAGGED_EVENT_LOAD_OPTIONS);
  efi_unwrap_load_option(&options, &options_size);
  const u32 length = command_line_length(static_cast<const u8*>(options), options_size);
  void* buffer;
  // length excludes the terminator, so one more byte is allocated for the NUL.
  if (stub_boot_services()->AllocatePool(EfiLoaderData, length + 1, &buffer) != EFI_SUCCESS)
    return nullptr;
  format_bounded(static_cast<char*>(buffer), length + 1, "%.*ls", static_cast<int>(length),
                 static_cast<const char16_t*>(options));
  *size = length + 1;
  return static_cast<char*>(buffer);
}
