#include "payload/framebuffer.h"

#include "payload/report.h"

extern "C" uint32_t page_directory[1024];

namespace {
// The identity mapping ends at 3 GiB and the kernel's alias lives above it,
// so the framebuffer gets its own window in the top 256 MiB.
constexpr uint32_t FB_WINDOW = 0xF0000000;
constexpr uint32_t FB_WINDOW_SIZE = 0x10000000;
constexpr uint32_t PAGE_4M = 0x400000;
constexpr uint32_t PDE_PRESENT = 0x01, PDE_4M_RW_UNCACHED = 0x83 | 0x18;
constexpr int BAR_COUNT = 8;
// Which channels are on in each bar: bit 2 red, bit 1 green, bit 0 blue.
constexpr uint8_t BAR_CHANNELS[BAR_COUNT] = {7, 6, 3, 2, 5, 4, 1, 0};

uint32_t channel_max(uint8_t bits, uint8_t shift) {
  if (bits == 0) return 0;
  uint32_t max = bits >= 32 ? 0xffffffff : (1u << bits) - 1;
  return shift >= 32 ? 0 : max << shift;
}

uint32_t bar_pixel(const screen_info& si, int bar) {
  uint8_t on = BAR_CHANNELS[bar];
  uint32_t value = 0;
  if (on & 4) value |= channel_max(si.red_bits, si.red_shift);
  if (on & 2) value |= channel_max(si.green_bits, si.green_shift);
  if (on & 1) value |= channel_max(si.blue_bits, si.blue_shift);
  return value;
}

// Maps [phys, phys + size) into the window; returns its virtual address or 0.
uint32_t map_window(uint32_t phys, uint32_t size) {
  uint32_t first = phys & ~(PAGE_4M - 1);
  uint32_t span = (phys - first) + size;
  if (span > FB_WINDOW_SIZE || span < size) return 0;
  for (uint32_t off = 0; off < span; off += PAGE_4M)
    if (page_directory[(FB_WINDOW + off) >> 22] & PDE_PRESENT) return 0;
  for (uint32_t off = 0; off < span; off += PAGE_4M)
    page_directory[(FB_WINDOW + off) >> 22] = (first + off) | PDE_4M_RW_UNCACHED;
  uint32_t cr3;
  asm volatile("mov %%cr3, %0; mov %0, %%cr3" : "=r"(cr3) : : "memory");
  return FB_WINDOW + (phys - first);
}

// One store per pixel where the depth allows it: the framebuffer is slow
// memory under emulation.
void put_pixel(uint8_t* p, uint32_t bytes, uint32_t value) {
  if (bytes == 4) {
    *reinterpret_cast<volatile uint32_t*>(p) = value;
    return;
  }
  for (uint32_t b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(value >> (8 * b));
}

const char* draw(const screen_info& si) {
  if (si.fb_base_hi != 0) return "above_4g";
  uint32_t bytes = (si.fb_depth + 7u) / 8;
  if (si.fb_width == 0 || si.fb_height == 0 || bytes == 0 || bytes > 4) return "bad_geometry";
  if (si.fb_line_length < si.fb_width * bytes) return "bad_geometry";
  uint32_t size = static_cast<uint32_t>(si.fb_line_length) * si.fb_height;
  uint32_t window = map_window(si.fb_base, size);
  if (window == 0) return "cannot_map";
  for (uint32_t y = 0; y < si.fb_height; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(window + y * si.fb_line_length);
    for (uint32_t x = 0; x < si.fb_width; ++x)
      put_pixel(row + x * bytes, bytes, bar_pixel(si, static_cast<int>(x * BAR_COUNT / si.fb_width)));
  }
  return nullptr;
}
}  // namespace

void draw_test_picture(const screen_info& si) {
  report_line_hex32("fb.video_type", si.video_type);
  if (si.video_type != VIDEO_TYPE_EFI) return;
  report_line_hex32("fb.base", si.fb_base);
  report_line_dec("fb.width", si.fb_width);
  report_line_dec("fb.height", si.fb_height);
  report_line_dec("fb.depth", si.fb_depth);
  report_line_dec("fb.line_length", si.fb_line_length);
  const char* error = draw(si);
  if (error) report_line_text("fb.error", error);
  report_line_dec("fb.drawn", error ? 0 : 1);
}
