/*
 * Checks unpack_payload against a small ELF32 kernel fed in as an LZMA stream through
 * test_payload. The kernel must be decoded into the output buffer, with its load segments moved to
 * their physical offsets from the link base. Each listed word is shifted by the buffer's distance
 * from the link base, and the entry offset is returned. Faults in the decoded kernel halt with a
 * message on the test console, while decoder failures reach the callback and give UNPACK_FAILED.
 * expected_image builds the result from the ELF data alone.
 */
#include "extract/unpack_payload.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "image/build_constants.h"
#include "extract/heap.h"
#include "image/elf32.h"
#include "tests/support/halt.h"
#include "tests/support/lzma_test_encoder.h"
#include "tests/support/test_console.h"
#include "tests/support/test_payload.h"

namespace {
std::vector<std::string> messages;
void record_message(const char* m) { messages.emplace_back(m); }

// expected_image pads with the same value, so bytes the unpacker must not touch are compared too.
constexpr u8 FILL = 0xcc;  // what the buffer holds before unpacking

// Only the low 32 bits are kept, so the delta and the shifted words are computed modulo 2^32.
u32 addr(const void* p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }
// memcpy reads at any alignment, as the entry at offset 0x303 needs.
u32 le32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// A small kernel: two load segments around a note, file data with a
// recognisable pattern, and its relocation list.
struct kernel_file {
  elf32_header header{};
  std::vector<elf32_phdr> phdrs;
  // Header, program header table and segment data share these 0x600 bytes. Segment data starts at
  // offsets 0x100, 0x380 and 0x400.
  std::vector<u8> file = std::vector<u8>(0x600);
  std::vector<u32> relocations;  // link-time virtual addresses
  u32 claimed_phoff = 0;         // non-zero: e_phoff written instead of the table's place

  kernel_file() {
    memcpy(header.e_ident, "\x7f" "ELF", 4);
    header.e_entry = LINK_PHYS_BASE + 0x44;
    header.e_phoff = sizeof(elf32_header);
    // The first load segment's source, 0x100 to 0x380, overlaps its destination, 0 to 0x280. The
    // second takes 0x400 to 0x5fe and goes to 0x300. The note segment is not placed.
    phdrs = {{PT_LOAD, 0x100, 0, LINK_PHYS_BASE, 0x280, 0x300, 5, 0x100},
             {4 /* PT_NOTE */, 0x380, 0, LINK_PHYS_BASE + 0x1000, 0x10, 0x10, 4, 4},
             {PT_LOAD, 0x400, 0, LINK_PHYS_BASE + 0x300, 0x1fe, 0x400, 6, 0x100}};
    // Neighbouring bytes always differ, so a copy from a wrong offset shows. Byte 0x100 is (0xd00
    // + 1) & 0xff = 0x01.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<u8>(i * 13 + (i >> 8));
    // 0x303 is unaligned, and 0x4f0 lies in the second segment's destination.
    relocations = {LINK_VIRT_BASE + 0x10, LINK_VIRT_BASE + 0x303, LINK_VIRT_BASE + 0x4f0};
  }

  // The result is the file with the header and table written in, then a zero word, then the
  // relocation words. For the default kernel that is 0x600 + 4 + 12 = 0x610 bytes.
  std::vector<u8> decoded() const {
    std::vector<u8> bytes = file;
    elf32_header h = header;
    h.e_phnum = static_cast<u16>(phdrs.size());
    size_t table_end = h.e_phoff + phdrs.size() * sizeof(elf32_phdr);
    // Grows the file when a large table, as with 2047 headers, runs past 0x600 bytes.
    if (bytes.size() < table_end) bytes.resize(table_end);
    if (!phdrs.empty()) memcpy(bytes.data() + h.e_phoff, phdrs.data(), phdrs.size() * sizeof(elf32_phdr));
    // The table stays at its real place; only the header's e_phoff is changed afterwards.
    if (claimed_phoff) h.e_phoff = claimed_phoff;
    memcpy(bytes.data(), &h, sizeof(h));
    bytes.insert(bytes.end(), 4, 0);
    for (u32 r : relocations) bytes.insert(bytes.end(), reinterpret_cast<const u8*>(&r), reinterpret_cast<const u8*>(&r) + 4);
    return bytes;
  }

  // Footprint from the link base, as the build's init_size would be.
  u32 footprint() const { return 0x800; }
};

// The placed and relocated image computed from the ELF file alone.
std::vector<u8> expected_image(const std::vector<u8>& decoded, const std::vector<elf32_phdr>& phdrs,
                               const std::vector<u32>& relocations, u32 delta, u32 size) {
  std::vector<u8> image(decoded);
  image.resize(size, FILL);
  // memmove is used because a segment's source and destination can overlap. Only p_filesz bytes
  // are copied, so the rest of p_memsz keeps decoded or FILL bytes.
  for (const auto& ph : phdrs)
    if (ph.p_type == PT_LOAD) memmove(&image[ph.p_paddr - LINK_PHYS_BASE], &decoded[ph.p_offset], ph.p_filesz);
  if (delta != 0) {
    for (u32 r : relocations) {
      // Entries are virtual link addresses; subtracting LINK_VIRT_BASE gives the offset in the
      // image.
      u8* word = &image[r - LINK_VIRT_BASE];
      u32 v = le32(word) + delta;
      memcpy(word, &v, 4);
    }
  }
  return image;
}

class UnpackPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    // Zero heap globals make unpack_payload set up its own heap. A non-zero base set by the caller
    // is kept.
    core_heap_base = core_heap_limit = core_heap_next = 0;
    core_heap_live = 0;
  }

  // Puts the kernel into the payload and returns a buffer for it.
  std::vector<u8>& load(const kernel_file& k) {
    decoded = k.decoded();
    // decompression_buffer_size depends on the lengths just recorded, so the buffer is sized after
    // set.
    test_payload::set(lzma_literal_stream(decoded), static_cast<u32>(decoded.size()), k.footprint());
    buffer.assign(decompression_buffer_size(), FILL);
    return buffer;
  }

  // Runs unpack_payload; returns the fatal message, empty when it returned.
  std::string run(u8* output, u32* result) {
    test_console::screen screen(100, 10);
    // When the code halts, *result is not assigned, and the console text is returned instead.
    bool halted = test_halt::halts([&] { *result = unpack_payload(output, LINK_PHYS_BASE, record_message, 0); });
    if (!halted) return "";
    std::string text = screen.text();
    size_t end = text.find(" -- System halted");
    return end == std::string::npos ? text : text.substr(0, end);
  }

  std::vector<u8> decoded;
  std::vector<u8> buffer;
};

// Returns the message when it is on the screen and the whole screen otherwise, so a failing
// EXPECT_EQ shows what was printed.
std::string screen_has(const std::string& shown, const char* message) {
  return shown.find(message) != std::string::npos ? message : shown;
}

TEST_F(UnpackPayloadTest, PlacesRelocatesAndReturnsTheEntryOffset) {
  kernel_file k;
  load(k);
  u32 result = 0;
  ASSERT_EQ(run(buffer.data(), &result), "");
  // e_entry is LINK_PHYS_BASE + 0x44.
  EXPECT_EQ(result, 0x44u);
  u32 delta = addr(buffer.data()) - LINK_PHYS_BASE;
  EXPECT_EQ(buffer, expected_image(decoded, k.phdrs, k.relocations, delta, static_cast<u32>(buffer.size())));
  // The heap was set up here and is empty again.
  EXPECT_EQ(core_heap_base, addr(core_heap_area));
  EXPECT_EQ(core_heap_limit, core_heap_base + CORE_HEAP_AREA_SIZE);
  EXPECT_EQ(core_heap_live, 0);
  EXPECT_EQ(core_heap_next, core_heap_base);
}

TEST_F(UnpackPayloadTest, KeepsAHeapTheCallerSetUp) {
  kernel_file k;
  load(k);
  std::vector<u8> other_heap(0x20000);
  // Rounds up to a multiple of 8, e.g. 0x1003 + 7 = 0x100a, masked to 0x1008.
  u32 base = (addr(other_heap.data()) + 7) & ~7u;
  core_heap_base = base;
  core_heap_limit = base + 0x18000;
  u32 result = 0;
  ASSERT_EQ(run(buffer.data(), &result), "");
  EXPECT_EQ(core_heap_base, base);
  EXPECT_EQ(core_heap_limit, base + 0x18000);
}

// At the link address itself nothing is relocated and the list is not read:
// an entry that would halt goes unnoticed.
TEST_F(UnpackPayloadTest, AtTheLinkBaseTheListIsNotRead) {
  kernel_file k;
  // An entry below the link base, which halts in RelocationBounds when the buffer lies elsewhere.
  k.relocations.push_back(LINK_VIRT_BASE - 4);
  load(k);
  // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping, and then the test is
  // skipped.
  void* fixed = mmap(reinterpret_cast<void*>(LINK_PHYS_BASE), buffer.size(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (fixed != reinterpret_cast<void*>(LINK_PHYS_BASE)) GTEST_SKIP() << "link base not mappable here";
  u8* output = static_cast<u8*>(fixed);
  memset(output, FILL, buffer.size());
  u32 result = 0;
  EXPECT_EQ(run(output, &result), "");
  EXPECT_EQ(result, 0x44u);
  std::vector<u8> placed(output, output + buffer.size());
  munmap(fixed, buffer.size());
  EXPECT_EQ(placed, expected_image(decoded, k.phdrs, {}, 0, static_cast<u32>(buffer.size())));
}

TEST_F(UnpackPayloadTest, RelocationBounds) {
  // The second load segment's file data ends 0x4fe above the link base.
  constexpr u32 EXTENT = 0x300 + 0x1fe;
  struct bound_case {
    u32 entry;
    bool applies;
  };
  // The last word may start at offset 0x4fe but not at 0x4ff, and entries below the base are
  // rejected.
  const bound_case cases[] = {
      {LINK_VIRT_BASE, true},
      {LINK_VIRT_BASE + EXTENT, true},  // inclusive: touches the 4 bytes past the data
      {LINK_VIRT_BASE + EXTENT + 1, false},
      {LINK_VIRT_BASE - 1, false},
      {0x00000001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    SetUp();
    kernel_file k;
    // A valid entry at the list's end is applied before the tested one.
    k.relocations = {c.entry, LINK_VIRT_BASE + 0x20};
    load(k);
    u32 result = 0;
    std::string shown = run(buffer.data(), &result);
    u32 delta = addr(buffer.data()) - LINK_PHYS_BASE;
    auto expect = expected_image(decoded, k.phdrs, {LINK_VIRT_BASE + 0x20}, delta, static_cast<u32>(buffer.size()));
    // Checked in every case, including those that halt, because the entry at the list's end is
    // applied first.
    EXPECT_EQ(le32(&buffer[0x20]), le32(&expect[0x20]));
    if (c.applies) {
      EXPECT_EQ(shown, "");
      EXPECT_EQ(buffer, expected_image(decoded, k.phdrs, k.relocations, delta, static_cast<u32>(buffer.size())));
    } else {
      EXPECT_EQ(screen_has(shown, "32-bit relocation outside of kernel!"), "32-bit relocation outside of kernel!");
    }
  }
}

TEST_F(UnpackPayloadTest, FaultsOfTheDecodedKernelHalt) {
  struct fault_case {
    const char* name;
    void (*change)(kernel_file&);
    const char* message;  // nullptr: unpacks
  };
  // Class, machine, type and entry size are not rejected. 2047 table entries can be allocated, but
  // 2048 cannot. 0x1f00 + 0x280 = 0x2180 runs past the 0x2000-byte buffer. The zero word at 0x600
  // counts as part of the list: the 0x1fe-byte segment placed at 0x402 ends at 0x600 and unpacks,
  // while at 0x403 it ends at 0x601 and halts.
  const fault_case cases[] = {
      {"wrong magic", [](kernel_file& k) { k.header.e_ident[0] = 0x7E; }, "Kernel is not a valid ELF file"},
      {"other class, machine and type still parse",
       [](kernel_file& k) {
         k.header.e_ident[4] = 2;
         k.header.e_machine = 0x3e;
         k.header.e_type = 3;
         k.header.e_phentsize = 56;
       },
       nullptr},
      {"2047 program headers fit",
       [](kernel_file& k) { k.phdrs.resize(2047, elf32_phdr{6, 0, 0, 0, 0, 0, 0, 0}); }, nullptr},
      {"2048 program headers do not",
       [](kernel_file& k) { k.phdrs.resize(2048, elf32_phdr{6, 0, 0, 0, 0, 0, 0, 0}); },
       "Failed to allocate space for phdrs"},
      {"no program headers",
       [](kernel_file& k) {
         k.phdrs.clear();
         k.relocations.clear();
       },
       nullptr},
      {"program headers past the decoded data", [](kernel_file& k) { k.claimed_phoff = 0x10000; },
       "Kernel program headers lie outside the decoded kernel"},
      {"segment source past the decoded data", [](kernel_file& k) { k.phdrs[2].p_filesz = 0x1000; },
       "Kernel segment lies outside the decoded kernel"},
      {"segment destination past the buffer", [](kernel_file& k) { k.phdrs[0].p_paddr = LINK_PHYS_BASE + 0x1f00; },
       "Kernel segment lies outside the kernel buffer"},
      {"segment destination below the link base", [](kernel_file& k) { k.phdrs[0].p_paddr = LINK_PHYS_BASE - 0x10; },
       "Kernel segment lies outside the kernel buffer"},
      // The list follows the 0x600-byte file: placing over it would leave
      // words unrelocated and relocate others again and again.
      {"segment destination over the relocation list",
       [](kernel_file& k) { k.phdrs[2].p_paddr = LINK_PHYS_BASE + 0x500; },
       "Kernel segment overlaps the relocation list"},
      {"segment destination over the list's 0 word",
       [](kernel_file& k) { k.phdrs[2].p_paddr = LINK_PHYS_BASE + 0x403; },
       "Kernel segment overlaps the relocation list"},
      {"segment destination ending where the list starts",
       [](kernel_file& k) { k.phdrs[2].p_paddr = LINK_PHYS_BASE + 0x402; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    kernel_file k;
    c.change(k);
    load(k);
    u32 result = 0;
    std::string shown = run(buffer.data(), &result);
    if (c.message) {
      EXPECT_EQ(screen_has(shown, c.message), c.message);
    } else {
      EXPECT_EQ(shown, "");
      EXPECT_EQ(result, 0x44u);
      u32 delta = addr(buffer.data()) - LINK_PHYS_BASE;
      EXPECT_EQ(buffer, expected_image(decoded, k.phdrs, k.relocations, delta, static_cast<u32>(buffer.size())));
      EXPECT_EQ(core_heap_live, 0);
    }
  }
}

TEST_F(UnpackPayloadTest, DataShorterThanAnElfHeaderIsNoElfFile) {
  // Eight bytes with the right magic, but shorter than an ELF header.
  test_payload::set(lzma_literal_stream({0x7f, 'E', 'L', 'F', 1, 1, 1, 0}), 8, 0x2000);
  buffer.assign(decompression_buffer_size(), FILL);
  u32 result = 0;
  EXPECT_EQ(screen_has(run(buffer.data(), &result), "Kernel is not a valid ELF file"),
            "Kernel is not a valid ELF file");
}

TEST_F(UnpackPayloadTest, DecodingFailureReturnsMinusOneAfterTheMessage) {
  kernel_file k;
  load(k);
  std::vector<u8> stream = lzma_literal_stream(decoded);
  // A first byte the decoder rejects. The failure comes back as a callback message and a return
  // value, not as a halt.
  stream[0] = 225;
  test_payload::set(stream, static_cast<u32>(decoded.size()), k.footprint());
  u32 result = 0;
  EXPECT_EQ(run(buffer.data(), &result), "");
  EXPECT_EQ(result, UNPACK_FAILED);
  EXPECT_EQ(messages, std::vector<std::string>{"bad header"});
}

// The list is read back from the recorded length: a stream that decodes to
// any other length is corrupt, not a kernel with stale bytes as its list.
TEST_F(UnpackPayloadTest, DecodedLengthOtherThanRecordedIsCorruptData) {
  // One relocation word more or less than was decoded.
  const s32 differences[] = {4, -4};
  for (s32 difference : differences) {
    SCOPED_TRACE(difference);
    SetUp();
    kernel_file k;
    load(k);
    test_payload::set(lzma_literal_stream(decoded), static_cast<u32>(decoded.size() + difference), k.footprint());
    u32 result = 0;
    EXPECT_EQ(run(buffer.data(), &result), "");
    EXPECT_EQ(result, UNPACK_FAILED);
    EXPECT_EQ(messages, std::vector<std::string>{"LZMA data is corrupt"});
  }
}

TEST_F(UnpackPayloadTest, BufferSizeIsTheLargerLengthInWhole8KiB) {
  // The larger of 0x2001 and 0x1000 rounds up to 0x4000. 0x8cd000 is 0x466.8 blocks of 0x2000, so
  // it rounds to 0x467 blocks, 0x8ce000.
  test_payload::set_lengths(100, 0x2001, 0x1000);
  EXPECT_EQ(decompression_buffer_size(), 0x4000u);
  test_payload::set_lengths(100, 0x1000, 0x8cd000);
  EXPECT_EQ(decompression_buffer_size(), 0x8ce000u);
}
}  // namespace
