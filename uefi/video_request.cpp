/*
 * Parses the comma-separated video option into the global video_request. efi_parse_video_spec
 * tries the mode, resolution and word forms on each item in turn. A form that matches writes the
 * record and reports where the item ends, and an item that no form matches is skipped up to the
 * next comma.
 */
#include "uefi/video_request.h"

#include "extract/number_parse.h"
#include "extract/string_routines.h"

video_request_record video_request;

namespace {
constexpr char ITEM_SEPARATOR = ',';

bool item_ends_at(const char* p) { return *p == 0 || *p == ITEM_SEPARATOR; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Each form reads one item at text; on a match it writes the request and
// stores where the item ends.
bool take_mode(const char* text, const char** end) {
  // Rejects "mode=3x" because the number must end at a comma or at the end of the string; the
  // record changes only after that check.
  static constexpr char prefix[] = "mode=";
  if (!video_opt_starts_with(text, prefix)) return false;
  u64 mode = parse_unsigned_prefix(text + sizeof prefix - 1, end, 0);
  if (!item_ends_at(*end)) return false;
  video_request.kind = VIDEO_REQUEST_MODE;
  video_request.mode = static_cast<u32>(mode);
  return true;
}

// After '-' of a resolution: "rgb", "bgr" or a depth.
bool take_pixel_suffix(const char* p, const char** end, s32* format, u8* depth) {
  // Either "rgb" or "bgr" fixes the format and sets depth to 0, meaning any; a number such as 32
  // sets the depth and leaves the format open.
  if (video_opt_starts_with(p, "rgb") || video_opt_starts_with(p, "bgr")) {
    *format = p[0] == 'r' ? VIDEO_FORMAT_RGB : VIDEO_FORMAT_BGR;
    *depth = 0;
    *end = p + 3;
    return true;
  }
  if (!is_digit(*p)) return false;
  *format = VIDEO_FORMAT_ANY;
  *depth = static_cast<u8>(parse_unsigned_prefix(p, end, 10));
  return true;
}

// For "1024x768-32" this gives width 1024, height 768, depth 32 and format any. "1024x" fails
// because a digit must follow the x, and "1024x768-rgbx" fails at the end check.
bool take_resolution(const char* text, const char** end) {
  if (!is_digit(*text)) return false;
  const char* p;
  u32 width = static_cast<u32>(parse_unsigned_prefix(text, &p, 10));
  if (p[0] != 'x' || !is_digit(p[1])) return false;
  u32 height = static_cast<u32>(parse_unsigned_prefix(p + 1, &p, 10));
  s32 format = VIDEO_FORMAT_ANY;
  u8 depth = 0;
  if (*p == '-' && !take_pixel_suffix(p + 1, &p, &format, &depth)) return false;
  if (!item_ends_at(p)) return false;
  video_request.kind = VIDEO_REQUEST_RESOLUTION;
  video_request.width = width;
  video_request.height = height;
  video_request.format = format;
  video_request.depth = depth;
  *end = p;
  return true;
}

bool take_word(const char* text, const char* word, u32 kind, const char** end) {
  if (!video_opt_starts_with(text, word)) return false;
  const char* p = text + strlen(word);
  if (!item_ends_at(p)) return false;
  video_request.kind = kind;
  *end = p;
  return true;
}
}  // namespace

bool video_opt_starts_with(const char* string, const char* prefix) {
  return strncmp(string, prefix, strlen(prefix)) == 0;
}

void efi_parse_video_spec(const char* text) {
  while (*text) {
    const char* end;
    if (take_mode(text, &end) || take_resolution(text, &end) ||
        take_word(text, "auto", VIDEO_REQUEST_AUTO, &end) ||
        take_word(text, "list", VIDEO_REQUEST_LIST, &end)) {
      text = end;
    } else {
      // For "bogus,auto" text jumps to the comma and the step below skips it; when no comma is
      // left, the rest of the text is dropped.
      const char* separator = strchr(text, ITEM_SEPARATOR);
      if (!separator) return;
      text = separator;
    }
    if (*text == ITEM_SEPARATOR) ++text;
  }
}
