// The build's payload decodes, places and relocates at the link base and one
// 16 MiB above it, and the result equals what the ELF file and relocation
// list of an independent (xz) decoding say.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "image/build_constants.h"
#include "extract/heap.h"
#include "image/elf32.h"
#include "extract/unpack_payload.h"
#include "tests/support/halt.h"
#include "tests/support/test_payload.h"

#ifndef EXAMPLE_PAYLOAD
// Without the build's paths, both reads return empty vectors and the test skips.
#define EXAMPLE_PAYLOAD ""
#define EXAMPLE_REFERENCE ""
#endif

namespace {
std::vector<std::string> messages;
void record_message(const char* m) { messages.emplace_back(m); }

// Reads the whole file in 64 KiB chunks. A file that cannot be opened gives an empty vector, which
// the test takes to mean there is no example payload.
std::vector<u8> read_file(const char* path) {
  std::vector<u8> bytes;
  FILE* f = fopen(path, "rb");
  if (!f) return bytes;
  u8 chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// Copies through memcpy so that any alignment works; the result is in the host's byte order.
u32 le32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

struct reference {
  std::vector<u8> decoded;
  std::vector<elf32_phdr> loads;
  std::vector<u32> relocations;
  u32 entry = 0;
  u32 footprint = 0;
};

// footprint is the highest p_paddr + p_memsz above LINK_PHYS_BASE; a segment at base + 0x1000 with
// p_memsz 0x500 gives 0x1500. The relocation list is read from the last word of the decoding
// backwards and stops at the first zero word.
reference read_reference(const std::vector<u8>& decoded) {
  reference r;
  r.decoded = decoded;
  elf32_header h;
  memcpy(&h, decoded.data(), sizeof h);
  r.entry = h.e_entry;
  for (u32 i = 0; i < h.e_phnum; ++i) {
    elf32_phdr ph;
    memcpy(&ph, &decoded[h.e_phoff + i * sizeof ph], sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    r.loads.push_back(ph);
    r.footprint = std::max(r.footprint, ph.p_paddr + ph.p_memsz - LINK_PHYS_BASE);
  }
  for (size_t at = decoded.size() - 4; le32(&decoded[at]) != 0; at -= 4) r.relocations.push_back(le32(&decoded[at]));
  return r;
}

class ExamplePayloadTest : public ::testing::TestWithParam<u32> {};

TEST_P(ExamplePayloadTest, UnpacksLikeTheIndependentComputation) {
  std::vector<u8> payload = read_file(EXAMPLE_PAYLOAD);
  std::vector<u8> decoded = read_file(EXAMPLE_REFERENCE);
  if (payload.empty() || decoded.empty()) GTEST_SKIP() << "no example payload in this build";
  // The payload's last four bytes hold the decoded length. They are cut off before the stream goes
  // to test_payload::set.
  ASSERT_EQ(le32(&payload[payload.size() - 4]), decoded.size()) << "trailing length";
  reference ref = read_reference(decoded);

  test_payload::set(std::vector<u8>(payload.begin(), payload.end() - 4), static_cast<u32>(decoded.size()),
                    ref.footprint);
  u32 size = decompression_buffer_size();
  u32 output_address = GetParam();
  // MAP_FIXED_NOREPLACE either maps at exactly the tested address or fails instead of replacing an
  // existing mapping, in which case the test skips.
  void* mapped = mmap(reinterpret_cast<void*>(output_address), size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped != reinterpret_cast<void*>(output_address)) GTEST_SKIP() << "address not mappable here";
  u8* output = static_cast<u8*>(mapped);

  // The heap globals are zeroed so that unpack_payload starts with an empty core heap on each
  // parameter.
  core_heap_base = core_heap_limit = core_heap_next = 0;
  core_heap_live = 0;
  u32 result = 0;
  EXPECT_FALSE(test_halt::halts([&] { result = unpack_payload(output, LINK_PHYS_BASE, record_message, 0); }));
  EXPECT_TRUE(messages.empty());
  // unpack_payload returns the entry point as an offset from the link base.
  EXPECT_EQ(result, ref.entry - LINK_PHYS_BASE);

  // Independent expectation: the decoded bytes, each load segment copied to
  // p_paddr - link base, then every listed word plus the delta.
  std::vector<u8> expected(decoded);
  expected.resize(size, 0);
  for (const auto& ph : ref.loads) memmove(&expected[ph.p_paddr - LINK_PHYS_BASE], &decoded[ph.p_offset], ph.p_filesz);
  // At the link base the delta is 0 and relocation is skipped. Each listed value is a virtual
  // address whose word lies at value - LINK_VIRT_BASE in the output.
  u32 delta = output_address - LINK_PHYS_BASE;
  if (delta != 0) {
    for (u32 v : ref.relocations) {
      u32 word = le32(&expected[v - LINK_VIRT_BASE]) + delta;
      memcpy(&expected[v - LINK_VIRT_BASE], &word, 4);
    }
  }
  // Reports only the first mismatching offset, rather than a diff of the whole buffer.
  size_t first_difference = 0;
  while (first_difference < size && output[first_difference] == expected[first_difference]) ++first_difference;
  EXPECT_EQ(first_difference, size) << "first difference at offset " << first_difference;
  munmap(mapped, size);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ExamplePayloadTest, ::testing::Values(0x1000000u, 0x2000000u));
}  // namespace
