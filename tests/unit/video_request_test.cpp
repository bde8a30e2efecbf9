/*
 * Checks efi_parse_video_spec, which reads a comma-separated list into the global video_request.
 * Each case starts from a record with distinct field values, so the table shows which fields each
 * item sets and which it leaves alone.
 */
#include "uefi/video_request.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

auto fields(const video_request_record& r) {
  // depth is widened to int so that a failure prints it as a number.
  return std::make_tuple(r.kind, r.mode, r.height, r.format, int(r.depth));
}

TEST(EfiParseVideoSpec, LastValidItemWinsAndOthersChangeNothing) {
  const video_request_record start{VIDEO_REQUEST_NONE, {7}, 8, 9, 10};
  auto with = [&](u32 kind, u32 mode_or_width, u32 height, s32 format, u8 depth) {
    video_request_record r = start;
    r.kind = kind;
    r.mode = mode_or_width;
    r.height = height;
    r.format = format;
    r.depth = depth;
    return r;
  };
  // Items that do not parse change nothing, and the last valid one wins. A resolution item sets
  // width, height, format and depth, with depth 0 when none is given. A mode item, read with base
  // 0 so that "mode=010" gives 8, sets only kind and mode, so height 768 and depth 24 survive in
  // "1024x768-24,mode=2".
  struct {
    const char* text;
    video_request_record expected;
  } cases[] = {
      {"list,auto", with(VIDEO_REQUEST_AUTO, 7, 8, 9, 10)},
      {"auto,foo", with(VIDEO_REQUEST_AUTO, 7, 8, 9, 10)},
      {"list", with(VIDEO_REQUEST_LIST, 7, 8, 9, 10)},
      {"1024x768-bgr", with(VIDEO_REQUEST_RESOLUTION, 1024, 768, VIDEO_FORMAT_BGR, 0)},
      {"1024x768-rgb", with(VIDEO_REQUEST_RESOLUTION, 1024, 768, VIDEO_FORMAT_RGB, 0)},
      {"1024x768-24", with(VIDEO_REQUEST_RESOLUTION, 1024, 768, VIDEO_FORMAT_ANY, 24)},
      {"1024x768-280", with(VIDEO_REQUEST_RESOLUTION, 1024, 768, VIDEO_FORMAT_ANY, 24)},
      {"1024x768", with(VIDEO_REQUEST_RESOLUTION, 1024, 768, VIDEO_FORMAT_ANY, 0)},
      {"1024X768", start},
      {"1024x768-rgba", start},
      {"1024x768-", start},
      {"1024x", start},
      {"x768", start},
      {"autox", start},
      {",,", start},
      {"", start},
      {"mode=0x10", with(VIDEO_REQUEST_MODE, 16, 8, 9, 10)},
      {"mode=", with(VIDEO_REQUEST_MODE, 0, 8, 9, 10)},
      {"mode=010", with(VIDEO_REQUEST_MODE, 8, 8, 9, 10)},
      {"mode=3junk", start},
      {"Mode=3", start},
      {"mode=2,1024x768", with(VIDEO_REQUEST_RESOLUTION, 1024, 768, VIDEO_FORMAT_ANY, 0)},
      {"1024x768-24,mode=2", with(VIDEO_REQUEST_MODE, 2, 768, VIDEO_FORMAT_ANY, 24)},
      {"junk,,list,", with(VIDEO_REQUEST_LIST, 7, 8, 9, 10)},
  };
  for (auto& c : cases) {
    video_request = start;
    efi_parse_video_spec(c.text);
    EXPECT_EQ(fields(video_request), fields(c.expected)) << c.text;
  }
  // Clears the global so later tests do not see the last case.
  video_request = {};
}

}  // namespace
