#pragma once
// The stub's one video request, recorded from the items after "efifb:" in
// the option "video". Zero-initialised: kind VIDEO_REQUEST_NONE.
#include "image/types.h"

enum : u32 {
  VIDEO_REQUEST_NONE = 0,
  VIDEO_REQUEST_MODE = 1,
  VIDEO_REQUEST_RESOLUTION = 2,
  VIDEO_REQUEST_AUTO = 3,
  VIDEO_REQUEST_LIST = 4,
};

constexpr s32 VIDEO_FORMAT_ANY = -1;
constexpr s32 VIDEO_FORMAT_RGB = 0;  // PixelRedGreenBlueReserved8BitPerColor
constexpr s32 VIDEO_FORMAT_BGR = 1;  // PixelBlueGreenRedReserved8BitPerColor

struct video_request_record {
  u32 kind;
  union {
    u32 mode;   // VIDEO_REQUEST_MODE
    u32 width;  // VIDEO_REQUEST_RESOLUTION
  };
  u32 height;
  s32 format;
  u8 depth;  // bits per pixel, 0 any
};

extern video_request_record video_request;

// Reads a comma-separated list of "mode=N", "WxH[-rgb|-bgr|-D]", "auto" and
// "list"; the last valid item wins, others are skipped. No message.
void efi_parse_video_spec(const char* text);

// True when string begins with prefix (case-sensitive).
bool video_opt_starts_with(const char* string, const char* prefix);
