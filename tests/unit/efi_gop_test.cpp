// The GOP half of the graphics step against the fake firmware: which GOP is
// chosen, which mode the video request leads to, the mode list with its key
// wait, and the screen_info that describes the result. Every case also
// checks that the handle buffer and each QueryMode record were freed.
#include "uefi/efi_gop.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/fake_firmware/fake_conin.h"
#include "tests/fake_firmware/fake_graphics_handles.h"
#include "uefi/efi_log.h"
#include "uefi/video_request.h"

namespace {

using namespace fake_uefi;

// Mask of mode 6 in MODES and of the bit-mask case below, which expects 5 red bits at shift 11, 6
// green at shift 5, 5 blue at shift 0 and a depth of 16.
constexpr efi_pixel_bitmask RGB565 = {0xF800, 0x7E0, 0x1F, 0};
constexpr u32 BGR = PixelBlueGreenRedReserved8BitPerColor;
constexpr u32 RGB = PixelRedGreenBlueReserved8BitPerColor;
constexpr u64 SECOND = 10000000;  // in 100 ns units

// Like OVMF's list, with one mode of each other kind.
const std::vector<fake_gop_mode> MODES = {
    {1280, 800, BGR},                 // 0, current
    {640, 480, BGR},                  // 1
    {800, 600, BGR},                  // 2
    {1024, 768, BGR},                 // 3
    {1024, 768, RGB},                 // 4
    {1920, 1080, PixelBltOnly},       // 5
    {1024, 768, PixelBitMask, RGB565}, // 6
    {1600, 900, BGR},                 // 7: the largest usable
};

// Fixture for every test here: g is the fake firmware with its handle list, and screen is the
// structure efi_configure_gop fills.
class GraphicsStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // video_request and stub_loglevel are not fixture members, so without this reset a value left
    // by an earlier test would carry over.
    video_request = {};
    stub_loglevel = STUB_LOGLEVEL_DEFAULT;
  }
  // Runs after every test, so each test also checks that no pool block stays live, that no double
  // or foreign frees were counted, and that no unexpected service was called.
  void TearDown() override {
    EXPECT_EQ(g.fw.live_pool_count(), 0u) << "handle buffer or mode record not freed";
    EXPECT_EQ(g.fw.double_frees + g.fw.foreign_frees, 0u);
    EXPECT_TRUE(g.fw.unexpected_calls.empty());
  }
  // The request is parsed first because it fills video_request, which the GOP step then reads; the
  // empty default keeps the current mode. The last argument is the handle buffer size, which
  // NeverWalksPastTheHandleBuffer passes by hand.
  efi_status configure(const char* request = "") {
    efi_parse_video_spec(request);
    return efi_configure_gop(&screen, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                             g.handle_buffer_size(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID));
  }
  std::string text() const { return g.fw.con_out_text(); }
  graphics_firmware g;
  screen_info screen{};
};

// screen_info of a GOP mode with 32-bit direct colour.
screen_info direct_screen(u16 width, u16 height, u32 pitch_pixels, u64 base, bool rgb) {
  screen_info s{};
  s.video_type = VIDEO_TYPE_EFI;
  s.fb_width = width;
  s.fb_height = height;
  s.fb_depth = 32;
  // The 64-bit base is split into two words, so 0x800000000 gives fb_base 0 and fb_base_hi 8.
  s.fb_base = static_cast<u32>(base);
  s.fb_base_hi = static_cast<u32>(base >> 32);
  // pitch_pixels can exceed width: 800x600 with a pitch of 832 gives 3328 bytes a line, and
  // fb_size is then 600 * 3328 = 1996800.
  s.fb_line_length = static_cast<u16>(pitch_pixels * 4);
  s.fb_size = u32(height) * s.fb_line_length;
  s.red_bits = s.green_bits = s.blue_bits = s.reserved_bits = 8;
  // rgb puts red in the low byte and blue at shift 16; bgr swaps the two, and green stays at 8.
  s.red_shift = rgb ? 0 : 16;
  s.green_shift = 8;
  s.blue_shift = rgb ? 16 : 0;
  s.reserved_shift = 24;
  s.fb_pages = 1;
  // FB_CAP_64BIT_BASE is set only when the high word is nonzero, so it is absent for every base
  // below 0x100000000.
  s.fb_capabilities = FB_CAP_GOP | (base >> 32 ? FB_CAP_64BIT_BASE : 0);
  return s;
}

// Lists each byte offset where the two structures differ, with both values, so a failed memcmp
// shows where it failed.
std::string differences(const screen_info& got, const screen_info& want) {
  const u8* a = reinterpret_cast<const u8*>(&got);
  const u8* b = reinterpret_cast<const u8*>(&want);
  std::string out;
  for (size_t i = 0; i < sizeof got; ++i)
    if (a[i] != b[i]) out += " [0x" + std::to_string(i) + "] " + std::to_string(a[i]) + "!=" + std::to_string(b[i]);
  return out;
}

// Each case installs one GOP whose only mode is the current one; with no video request the result
// must come from that mode without any QueryMode or SetMode call.
TEST_F(GraphicsStep, ScreenInfoDescribesTheCurrentMode) {
  screen_info bit_mask{};
  bit_mask.video_type = VIDEO_TYPE_EFI;
  bit_mask.fb_width = 1024;
  bit_mask.fb_height = 768;
  bit_mask.fb_depth = 16;
  bit_mask.fb_base = 0xc0000000;
  // A bit-mask mode with 16-bit pixels and a pitch of 1056: 2 * 1056 = 2112 bytes a line, and 768
  // * 2112 bytes in all.
  bit_mask.fb_line_length = 2 * 1056;
  bit_mask.fb_size = 768 * 2 * 1056;
  bit_mask.red_bits = 5, bit_mask.red_shift = 11;
  bit_mask.green_bits = 6, bit_mask.green_shift = 5;
  // blue_shift stays 0 from the {} start, which matches the 0x1F blue mask.
  bit_mask.blue_bits = 5;
  bit_mask.fb_pages = 1;
  bit_mask.fb_capabilities = FB_CAP_GOP;
  struct {
    const char* name;
    fake_gop_mode mode;
    u64 base;
    screen_info expected;
  } cases[] = {
      {"bgr", {1280, 800, BGR}, 0xc0000000, direct_screen(1280, 800, 1280, 0xc0000000, false)},
      {"rgb, wider scan lines", {800, 600, RGB, {}, 832}, 0x80000000,
       direct_screen(800, 600, 832, 0x80000000, true)},
      {"above 4 GiB", {1024, 768, BGR}, 0x800000000ull, direct_screen(1024, 768, 1024, 0x800000000ull, false)},
      {"bit mask", {1024, 768, PixelBitMask, RGB565, 1056}, 0xc0000000, bit_mask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen = {};
    fake_gop gop({c.mode}, 0, c.base);
    // Cleared before adding, because the previous iteration's gop is already destroyed and its
    // handle, left in the list, would still be walked.
    g.flow.handles.clear();
    g.add_gop(gop);
    EXPECT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(memcmp(&screen, &c.expected, sizeof screen), 0) << differences(screen, c.expected);
    EXPECT_TRUE(gop.set_mode_calls.empty());
    EXPECT_TRUE(gop.query_mode_calls.empty());
  }
}

// The walk takes the first usable GOP whose handle also has console out and stops there; without
// one it falls back to the first usable GOP. Blt-only and the unknown format 7 are unusable even
// on console out, and with no usable GOP the call returns EFI_NOT_FOUND and leaves screen zeroed.
TEST_F(GraphicsStep, ChoosesTheFirstUsableGopOnAConsoleOutHandle) {
  struct gop_on_handle {
    u32 format;
    bool console_out;
  };
  struct {
    const char* name;
    std::vector<gop_on_handle> gops;
    int chosen;  // index, -1: none
  } cases[] = {
      {"console out wins over the first", {{BGR, false}, {BGR, true}}, 1},
      {"else the first usable", {{BGR, false}, {RGB, false}}, 0},
      {"first console out ends the walk", {{BGR, true}, {BGR, true}}, 0},
      {"blt-only on console out is skipped", {{PixelBltOnly, true}, {BGR, false}}, 1},
      {"unknown format is skipped", {{7, true}, {RGB, false}}, 1},
      {"only blt-only", {{PixelBltOnly, true}, {PixelBltOnly, false}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen = {};
    g.flow.handles.clear();
    // A deque, not a vector: emplace_back never moves existing elements, and each fake_gop's
    // address has already been handed to g.add_gop.
    std::deque<fake_gop> gops;
    for (size_t i = 0; i < c.gops.size(); ++i) {
      // Each GOP gets its own base 0x80000000 + i * 0x1000000, so fb_base shows which one was
      // chosen; index 1 gives 0x81000000.
      gops.emplace_back(std::vector<fake_gop_mode>{{640, 480, c.gops[i].format}}, 0,
                        0x80000000 + i * 0x1000000);
      g.add_gop(gops.back(), c.gops[i].console_out);
    }
    EXPECT_EQ(configure(), c.chosen < 0 ? EFI_NOT_FOUND : EFI_SUCCESS);
    EXPECT_EQ(screen.fb_base, c.chosen < 0 ? 0 : 0x80000000 + c.chosen * 0x1000000);
    if (c.chosen < 0) {
      EXPECT_EQ(screen.video_type, 0);
    }
  }
}

// The first GOP is on console out and would win, but it is made unreadable, either by a failing
// HandleProtocol or by a current-mode record 4 bytes shorter than
// efi_graphics_output_mode_information. The walk must then take the second GOP at 0x90000000
// rather than fail.
TEST_F(GraphicsStep, HandlesThatCannotBeReadAreSkipped) {
  struct {
    const char* name;
    const char* failing;  // failed once: the first GOP's HandleProtocol
    u32 first_info_size;  // the first GOP's SizeOfInfo
  } cases[] = {
      {"HandleProtocol fails", "HandleProtocol", sizeof(efi_graphics_output_mode_information)},
      {"current mode record too short", nullptr, sizeof(efi_graphics_output_mode_information) - 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen = {};
    g.flow.handles.clear();
    fake_gop first({{640, 480, BGR}}, 0, 0x80000000), second({{800, 600, BGR}}, 0, 0x90000000);
    first.mode.SizeOfInfo = c.first_info_size;
    g.add_gop(first, true);
    g.add_gop(second, false);
    if (c.failing) g.fw.fail_call(c.failing, EFI_DEVICE_ERROR);
    EXPECT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(screen.fb_base, 0x90000000u);
  }
}

// A failure while getting the handle buffer is returned unchanged and nothing is described;
// TearDown still checks that no pool block was left behind.
TEST_F(GraphicsStep, HandleBufferFailuresAreReturned) {
  for (const char* failing : {"AllocatePool", "LocateHandle"}) {
    SCOPED_TRACE(failing);
    fake_gop gop(MODES);
    g.flow.handles.clear();
    g.add_gop(gop);
    g.fw.fail_call(failing, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(configure(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(screen.video_type, 0);
  }
}

// A firmware that fills the buffer but reports more handles than it holds.
efi_status overstating_locate_handle(efi_locate_search_type, const efi_guid*, void*,
                                     efi_uintn* size, efi_handle* buffer) {
  // The static gives a lasting address to hand out as the handle; no protocol is registered on it.
  static int handle;
  buffer[0] = &handle;
  *size = 64;
  return EFI_SUCCESS;
}

TEST_F(GraphicsStep, NeverWalksPastTheHandleBuffer) {
  fake_gop gop({{640, 480, BGR}});
  g.flow.add_protocol(&gop, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.protocol);
  // Replaced after the GOP is registered, so the buffer holds only the static handle while the
  // reported size claims 64 bytes.
  g.fw.boot_services.LocateHandle = overstating_locate_handle;
  // One handle's room: the walk sees that handle only (it carries no GOP here).
  EXPECT_EQ(efi_configure_gop(&screen, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(efi_handle)),
            EFI_NOT_FOUND);
  // One HandleProtocol call means only the first entry was looked at, even though the firmware
  // reported 64 bytes.
  EXPECT_EQ(g.fw.calls("HandleProtocol"), 1u);
}

// One row of VideoRequestChoosesTheMode: failing_queries lists the mode numbers whose QueryMode
// the fake makes fail, and set_modes is the exact sequence of SetMode calls expected.
struct mode_case {
  const char* request;
  std::vector<u32> set_modes;  // SetMode calls
  std::string message;
  u16 width, height;  // of the mode described
  std::set<u32> failing_queries = {};
};

// Requests that the current mode answers read no other mode.
bool answered_by_the_current_mode(const char* request) {
  // Mode 0 of MODES is the current 1280x800 mode, so these three requests match it; the compare is
  // exact, so "1280x800-bgr" is not one of them.
  return !*request || !strcmp(request, "mode=0") || !strcmp(request, "1280x800");
}

// Every case returns EFI_SUCCESS, and a request that cannot be met prints its error and keeps the
// current 1280x800 mode. mode=8 and mode=4294967295 are past the eight modes, mode=5 is blt-only,
// 1024x768 takes the first match (mode 3, or mode 4 when 3 cannot be read), -16 reaches the RGB565
// mode 6, no mode has 24 bits, and 1920x1080 exists only as blt-only.
TEST_F(GraphicsStep, VideoRequestChoosesTheMode) {
  const mode_case cases[] = {
      {"", {}, "", 1280, 800},
      {"mode=3", {3}, "", 1024, 768},
      {"mode=0x7", {7}, "", 1600, 900},
      {"mode=0", {}, "", 1280, 800},  // the current mode: no message
      {"mode=8", {}, "EFI stub: ERROR: Requested mode is invalid\r\n", 1280, 800},
      {"mode=4294967295", {}, "EFI stub: ERROR: Requested mode is invalid\r\n", 1280, 800},
      {"mode=2", {}, "EFI stub: ERROR: Couldn't get mode information\r\n", 1280, 800, {2}},
      {"mode=5", {}, "EFI stub: ERROR: Invalid PixelFormat\r\n", 1280, 800},
      {"1024x768", {3}, "", 1024, 768},
      {"1024x768", {4}, "", 1024, 768, {3}},  // an unreadable mode is passed over
      {"1024x768-rgb", {4}, "", 1024, 768},
      {"1024x768-bgr", {3}, "", 1024, 768},
      {"1024x768-16", {6}, "", 1024, 768},
      {"1024x768-32", {3}, "", 1024, 768},
      {"1024x768-24", {}, "EFI stub: ERROR: Couldn't find requested mode\r\n", 1280, 800},
      {"1920x1080", {}, "EFI stub: ERROR: Couldn't find requested mode\r\n", 1280, 800},
      {"1280x800", {}, "", 1280, 800},
      {"auto", {7}, "", 1600, 900},
      {"auto", {}, "", 1280, 800, {7}},  // without mode 7 the current one is the largest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    screen = {};
    video_request = {};
    // con_out is cleared for each case so that text() holds only this case's message.
    g.fw.con_out_calls.clear();
    g.flow.handles.clear();
    fake_gop gop(MODES);
    gop.failing_queries = c.failing_queries;
    g.add_gop(gop);
    EXPECT_EQ(configure(c.request), EFI_SUCCESS);
    EXPECT_EQ(gop.set_mode_calls, c.set_modes);
    EXPECT_EQ(text(), c.message);
    EXPECT_EQ(screen.fb_width, c.width);
    EXPECT_EQ(screen.fb_height, c.height);
    if (answered_by_the_current_mode(c.request)) {
      EXPECT_TRUE(gop.query_mode_calls.empty());
    }
  }
}

// auto compares usable modes by area first, then by pixel depth. 1024x768 and 768x1024 both cover
// 786432 pixels, so the 32-bit current mode beats the 24-bit mask mode, while a 16-bit current
// mode loses to a 32-bit one. A full tie keeps the current mode, a tie between two other modes
// keeps the earlier one (800x600 over 600x800, both 480000 pixels), and the larger blt-only mode
// is never taken.
TEST_F(GraphicsStep, AutoTakesTheLargestAreaThenTheDeepestPixels) {
  const fake_gop_mode bgr_1024 = {1024, 768, BGR}, rgb_1024 = {1024, 768, RGB};
  const fake_gop_mode mask16_1024 = {1024, 768, PixelBitMask, RGB565};
  const fake_gop_mode mask24_tall = {768, 1024, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0}};
  struct {
    const char* name;
    std::vector<fake_gop_mode> modes;
    u32 current;
    std::vector<u32> set_modes;
  } cases[] = {
      {"equal area, shallower pixels: current kept", {bgr_1024, mask24_tall}, 0, {}},
      {"equal area, deeper pixels win", {mask16_1024, bgr_1024}, 0, {1}},
      {"a full tie keeps the current mode", {rgb_1024, bgr_1024}, 1, {}},
      {"ties among others keep the earlier", {{640, 480, BGR}, {800, 600, BGR}, {600, 800, BGR}}, 0, {1}},
      {"larger but blt-only is passed over", {{640, 480, BGR}, {1920, 1080, PixelBltOnly}}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g.flow.handles.clear();
    video_request = {};
    fake_gop gop(c.modes, c.current);
    g.add_gop(gop);
    EXPECT_EQ(configure("auto"), EFI_SUCCESS);
    EXPECT_EQ(gop.set_mode_calls, c.set_modes);
  }
  // con_out is not cleared between cases, so this single check shows that no case printed
  // anything.
  EXPECT_EQ(text(), "");
}

// A failing SetMode is reported but not returned: the call still succeeds and describes mode 0,
// which the fake still reports as current.
TEST_F(GraphicsStep, FailedSetModeDescribesTheFirmwaresCurrentMode) {
  fake_gop gop(MODES);
  gop.set_mode_status = EFI_DEVICE_ERROR;
  g.add_gop(gop);
  EXPECT_EQ(configure("1024x768"), EFI_SUCCESS);
  EXPECT_EQ(gop.set_mode_calls, std::vector<u32>{3});
  EXPECT_EQ(text(), "EFI stub: ERROR: Failed to set requested mode\r\n");
  const screen_info expected = direct_screen(1280, 800, 1280, 0xc0000000, false);
  EXPECT_EQ(memcmp(&screen, &expected, sizeof screen), 0) << differences(screen, expected);
}

// A SetMode that leaves a mode record the stub cannot read.
efi_status set_mode_dropping_info(efi_graphics_output_protocol* self, u32) {
  // Reports success but clears Mode->Info, so after SetMode there is no record to describe.
  self->Mode->Info = nullptr;
  return EFI_SUCCESS;
}

TEST_F(GraphicsStep, UnreadableRecordAfterSetModeDescribesNothing) {
  fake_gop gop(MODES);
  gop.protocol.SetMode = set_mode_dropping_info;
  g.add_gop(gop);
  // Unlike a failed SetMode, a missing record after a successful SetMode fails the whole call with
  // EFI_NOT_FOUND and leaves screen zeroed.
  EXPECT_EQ(configure("mode=1"), EFI_NOT_FOUND);
  EXPECT_EQ(screen.video_type, 0);
}

TEST_F(GraphicsStep, QueryModeRecordsTooShortCountAsUnreadable) {
  fake_gop gop(MODES);
  // Every QueryMode record comes back one byte short of efi_graphics_output_mode_information, and
  // it is treated like a failed query, so mode 3 is neither read nor set.
  gop.reported_info_size = sizeof(efi_graphics_output_mode_information) - 1;
  g.add_gop(gop);
  EXPECT_EQ(configure("mode=3"), EFI_SUCCESS);
  EXPECT_EQ(text(), "EFI stub: ERROR: Couldn't get mode information\r\n");
  EXPECT_TRUE(gop.set_mode_calls.empty());
}

// The expected list for MODES when QueryMode of mode 2 fails. The header still counts all eight
// modes, mode 2 is left out, mode 0 is starred as current, the blt-only mode 5 is marked unusable,
// and the bit-mask mode 6 is shown by its depth of 16.
const char LIST_TEXT[] =
    "Available graphics modes are 0-7\r\n"
    "  * = current mode\r\n  - = unusable mode\r\n"
    "Mode   0 * : Resolution 1280x800-bgr\r\n"
    "Mode   1   : Resolution 640x480-bgr\r\n"
    "Mode   3   : Resolution 1024x768-bgr\r\n"
    "Mode   4   : Resolution 1024x768-rgb\r\n"
    "Mode   5  -: Resolution 1920x1080-blt\r\n"
    "Mode   6   : Resolution 1024x768-16\r\n"
    "Mode   7   : Resolution 1600x900-bgr\r\n"
    "\r\nPress any key to continue (or wait 10 seconds)\r\n";

// A key ends the wait early and is consumed; with no key the wait lasts the full 10 seconds. With
// no ConIn, or when CreateEvent fails, an error is printed and a single Stall of 10000000
// microseconds takes the place of the key wait. The list is shown even at STUB_LOGLEVEL_QUIET, and
// listing never changes the mode.
TEST_F(GraphicsStep, ListShowsEveryReadableModeThenWaitsForAKey) {
  struct {
    const char* name;
    bool con_in;
    std::vector<timed_key> keys;
    const char* failing;
    s32 loglevel;
    std::string after_list;
    u64 ends_at;
    std::vector<u32> stalls;
  } cases[] = {
      {"key after 2 s", true, {{2 * SECOND, {0, u' '}}}, nullptr, 7, "", 2 * SECOND, {}},
      {"no key: 10 s", true, {}, nullptr, 7, "", 10 * SECOND, {}},
      {"shown when quiet", true, {}, nullptr, STUB_LOGLEVEL_QUIET, "", 10 * SECOND, {}},
      {"no console input", false, {}, nullptr, 7,
       "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n", 10 * SECOND, {10000000}},
      {"no timer", true, {}, "CreateEvent", 7,
       "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n", 10 * SECOND, {10000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g.fw.con_out_calls.clear();
    g.flow.handles.clear();
    video_request = {};
    stub_loglevel = c.loglevel;
    fake_conin in(g.fw);
    in.keys = c.keys;
    // Removes console input from the system table after fake_conin has been set up.
    if (!c.con_in) g.fw.system_table.ConIn = nullptr;
    if (c.failing) g.fw.fail_call(c.failing, EFI_DEVICE_ERROR);
    fake_gop gop(MODES);
    gop.failing_queries = {2};
    g.add_gop(gop);
    EXPECT_EQ(configure("list"), EFI_SUCCESS);
    EXPECT_EQ(text(), LIST_TEXT + c.after_list);
    EXPECT_EQ(in.now, c.ends_at);
    EXPECT_EQ(in.stalls, c.stalls);
    EXPECT_TRUE(in.keys.empty());  // a pressed key is taken, not left for the kernel
    EXPECT_TRUE(in.open_events.empty());
    EXPECT_TRUE(gop.set_mode_calls.empty());
    EXPECT_EQ(screen.fb_width, 1280);
  }
}
}  // namespace
