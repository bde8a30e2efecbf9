/*
 * Runs extraction_main on the host against simulated physical memory and a payload stream that can
 * never decode, then checks what it did to the boot_params block, the console globals and the core
 * heap before it halted. Every run ends in a halt, caught by test_halt::halts. SetUp places a
 * valid RSDP at ROM_RSDP and installs the stream. TearDown resets every global the driver sets, so
 * each test starts from the zeroed state. The cases cover loadflags, the RSDP search, mem_encrypt
 * parsing, sentinel scrubbing against param_block_preserved, and the output alignment check that
 * comes before decoding.
 */
#include "extract/extraction_main.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "extract/console.h"
#include "extract/heap.h"
#include "extract/param_block.h"
#include "tests/support/halt.h"
#include "tests/support/phys_memory.h"
#include "tests/support/test_payload.h"

namespace {

constexpr u32 ROM_RSDP = 0xe0000;
constexpr u32 LOADER_RSDP = 0x7fe00000;

// Decoding fails quietly with it: lc 8 and lp 4 need a probability table
// far larger than the core heap.
const std::vector<u8> OVERSIZED_TABLE_STREAM = {44, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0};

// Aligned to 0x2000, so offsets 0 and 0x2000 pass the driver's alignment check while 0x1000 and
// 0x10 fail it; 0x4000 bytes match the footprint given to test_payload::set.
alignas(0x2000) u8 output_buffer[0x4000];

u32 address_of(const void* p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }

class ExtractionMain : public ::testing::Test {
 protected:
  test_phys::memory mem{0x110000};
  boot_params block{};
  char cmdline[256] = {};

  void SetUp() override {
    // The eight signature characters sum to 543, low byte 0x1f, so byte 8 becomes 0xe1 and all 20
    // bytes sum to 0 mod 256, as the RSDP checksum requires.
    u8 rsdp[20] = {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '};
    u8 sum = 0;
    for (u8 b : rsdp) sum += b;
    rsdp[8] = static_cast<u8>(-sum);
    mem.put(ROM_RSDP, rsdp, sizeof rsdp);
    // The stream, a decoded size of 0x1000 and a footprint of 0x4000.
    test_payload::set(OVERSIZED_TABLE_STREAM, 0x1000, 0x4000);
    block.screen_info.video_mode = 3;
    block.screen_info.video_cols = 80;
    block.screen_info.video_lines = 0;  // a silent console: the host has no VGA memory
  }

  // What the clearing of the zero-initialised data gives the next boot.
  void TearDown() override {
    console_cols = console_lines = 0;
    vga_text_base = vga_index_port = 0;
    port_accessors = {};
    core_heap_base = core_heap_limit = core_heap_next = 0;
    core_heap_live = 0;
    param_block_ptr = nullptr;
  }

  void set_cmdline(const char* text) {
    strcpy(cmdline, text);
    // The driver reads the command line through this 32-bit address, so cmdline must stay alive
    // for the whole run.
    block.hdr.cmd_line_ptr = address_of(cmdline);
  }

  // Runs the driver up to the alignment check, which halts.
  void run_until_alignment_halt() {
    EXPECT_TRUE(test_halt::halts([&] { extraction_main(&block, address_of(output_buffer) + 0x1000); }));
  }
};

TEST_F(ExtractionMain, PreparesBlockConsoleAndHeapBeforeChecking) {
  block.hdr.loadflags = 0xff;
  block.hdr.xloadflags = 0x13;
  block.hdr.init_size = 0x8cd000;
  memcpy(block.e820_table, "e820", 4);
  boot_params before = block;
  run_until_alignment_halt();

  EXPECT_EQ(param_block_ptr, &block);
  // Starting from 0xff, only bit 0x02 is cleared.
  EXPECT_EQ(block.hdr.loadflags, 0xfd);
  // With acpi_rsdp_addr at 0, the driver searches for the RSDP and finds the one that SetUp placed
  // in ROM.
  EXPECT_EQ(block.acpi_rsdp_addr, ROM_RSDP);
  boot_params expected = before;
  expected.hdr.loadflags = 0xfd;
  expected.acpi_rsdp_addr = ROM_RSDP;
  EXPECT_EQ(memcmp(&expected, &block, sizeof block), 0) << "nothing else of the block changes";

  // Video mode 3 selects the colour adapter: index port 0x3d4 and text memory at 0xb8000. The
  // columns and lines are copied unchanged.
  EXPECT_EQ(vga_index_port, 0x3d4u);
  EXPECT_EQ(vga_text_base, 0xb8000u);
  EXPECT_EQ(console_cols, 80u);
  EXPECT_EQ(console_lines, 0u);
  EXPECT_EQ(port_accessors.read8, &port_read8);
  EXPECT_EQ(port_accessors.write8, &port_write8);
  EXPECT_EQ(port_accessors.write16, &port_write16);
  EXPECT_EQ(core_heap_base, address_of(core_heap_area));
  EXPECT_EQ(core_heap_limit, core_heap_base + 0x10000);
  EXPECT_EQ(core_heap_next, 0u) << "unpack_payload must not have run";
}

TEST_F(ExtractionMain, MonochromeAdapter) {
  // Mode 7 selects the monochrome ports and memory. The 0 columns and 25 lines are passed through
  // as given, not replaced by defaults.
  block.screen_info.video_mode = 7;
  block.screen_info.video_cols = 0;
  block.screen_info.video_lines = 25;
  run_until_alignment_halt();
  EXPECT_EQ(vga_index_port, 0x3b4u);
  EXPECT_EQ(vga_text_base, 0xb0000u);
  EXPECT_EQ(console_lines, 25u);
  EXPECT_EQ(console_cols, 0u);
}

// A nonzero address from the loader is kept when the sentinel is clear. Compare
// SentinelScrubsAllButPreservedRanges, where the scrub zeroes it and the search runs again.
TEST_F(ExtractionMain, LoaderRsdpKeptWithoutSentinel) {
  block.acpi_rsdp_addr = LOADER_RSDP;
  run_until_alignment_halt();
  EXPECT_EQ(block.acpi_rsdp_addr, LOADER_RSDP);
}

TEST_F(ExtractionMain, MemoryEncryptionRequest) {
  struct {
    const char* cmdline;  // null: no command line at all
    u16 xloadflags_before;
    u16 xloadflags_after;
  } cases[] = {
      {nullptr, 0, 0},
      {"", 0, 0},
      {"mem_encrypt=on", 0x01, 0x81},
      {"mem_encrypt=off", 0, 0},
      {"mem_encrypt=off", 0x80, 0x80},  // never cleared
      {"quiet mem_encrypt=off mem_encrypt=on", 0, 0x80},
      {"mem_encrypt=on mem_encrypt=off", 0, 0},
      {"mem_encrypt=off mem_encrypt=on mem_encrypt=off", 0, 0x80},
      {"xmem_encrypt=on mem_encrypt=onx", 0, 0},
      {"a=mem_encrypt=on", 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.cmdline ? c.cmdline : "(no command line)");
    if (c.cmdline)
      set_cmdline(c.cmdline);
    else
      block.hdr.cmd_line_ptr = 0;
    block.hdr.xloadflags = c.xloadflags_before;
    run_until_alignment_halt();
    EXPECT_EQ(block.hdr.xloadflags, c.xloadflags_after);
  }
}

// Each row covers the half-open range [offset, offset + length).
bool preserved(u32 offset) {
  for (const preserved_range& r : param_block_preserved)
    if (offset >= r.offset && offset < r.offset + r.length) return true;
  return false;
}

TEST_F(ExtractionMain, SentinelScrubsAllButPreservedRanges) {
  u8* bytes = reinterpret_cast<u8*>(&block);
  // The OR with 1 makes every byte nonzero, so zeroing shows up at every offset.
  for (u32 i = 0; i < sizeof block; ++i) bytes[i] = static_cast<u8>(i * 7 + 1) | 1;
  // A silent console and no command line, so the run reaches the alignment halt as in the other
  // tests.
  block.screen_info.video_lines = 0;
  block.hdr.cmd_line_ptr = 0;
  block.hdr.loadflags = 0x03;
  block.hdr.xloadflags = 0x01;
  block.acpi_rsdp_addr = LOADER_RSDP;  // not preserved: the search runs again
  block.sentinel = 1;
  boot_params before = block;
  run_until_alignment_halt();

  const u8* was = reinterpret_cast<const u8*>(&before);
  for (u32 i = 0; i < sizeof block; ++i) {
    // Skipped because the driver writes these bytes again after the scrub: the RSDP search and the
    // loadflags bit clear.
    if (i >= offsetof(boot_params, acpi_rsdp_addr) && i < offsetof(boot_params, acpi_rsdp_addr) + 8) continue;
    if (i == offsetof(boot_params, hdr.loadflags)) continue;
    ASSERT_EQ(bytes[i], preserved(i) ? was[i] : 0) << "offset 0x" << std::hex << i;
  }
  EXPECT_EQ(block.hdr.loadflags, 0x01);
  EXPECT_EQ(block.hdr.xloadflags, 0x01);
  EXPECT_EQ(block.sentinel, 0);
  EXPECT_EQ(block.acpi_rsdp_addr, ROM_RSDP);
}

// The rows are compared in table order, not as a set. 0x290 sits before 0x1ec and 0x13c comes
// last, so sorting the table would fail this test. Rows are reported counting from 1.
TEST(PreserveTable, RowsInStoredOrder) {
  const preserved_range expected[PRESERVED_RANGES] = {
      {0x000, 64}, {0x040, 20}, {0x058, 8},   {0x060, 16},  {0x080, 16}, {0x090, 16}, {0x0a0, 16},
      {0x0b0, 16}, {0x1c0, 32}, {0x1e0, 4},   {0x1e4, 4},   {0x1e8, 1},  {0x1e9, 1},  {0x1ea, 1},
      {0x290, 64}, {0x1ec, 1},  {0x1f1, 123}, {0x2d0, 2560}, {0xd00, 492}, {0x13c, 4},
  };
  for (u32 i = 0; i < PRESERVED_RANGES; ++i) {
    EXPECT_EQ(param_block_preserved[i].offset, expected[i].offset) << "row " << i + 1;
    EXPECT_EQ(param_block_preserved[i].length, expected[i].length) << "row " << i + 1;
  }
}

TEST_F(ExtractionMain, OutputAlignmentCheckedBeforeDecoding) {
  struct {
    u32 offset;
    bool reaches_decoder;
  } cases[] = {{0x0, true}, {0x2000, true}, {0x1000, false}, {0x0010, false}};
  for (auto& c : cases) {
    // Reset for each case, because the check reads whether core_heap_next moved.
    core_heap_next = 0;
    core_heap_live = 0;
    EXPECT_TRUE(test_halt::halts([&] { extraction_main(&block, address_of(output_buffer) + c.offset); }));
    // A decoder that ran left its failed allocation behind in the heap.
    EXPECT_EQ(core_heap_next != 0, c.reaches_decoder) << std::hex << c.offset;
  }
}

TEST_F(ExtractionMain, DecoderGivingUpQuietlyHalts) {
  int halts_before = test_halt::count();
  EXPECT_TRUE(test_halt::halts([&] { extraction_main(&block, address_of(output_buffer)); }));
  // Exactly one halt: the driver halts once after the decoder gives up.
  EXPECT_EQ(test_halt::count(), halts_before + 1);
}

}  // namespace
