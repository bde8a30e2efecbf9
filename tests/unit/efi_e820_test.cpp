// The e820 table from the final UEFI memory map.
#include "uefi/efi_e820.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "uefi/types/memory.h"

namespace {
// One firmware descriptor to lay out: its UEFI type, physical start and page count.
struct d {
  u32 type;
  u64 start, pages;
};
// One e820 entry as read back from the block, compared as a whole.
struct entry {
  u64 base, length;
  u32 type;
  bool operator==(const entry&) const = default;
};

// A map in the firmware's layout (48-byte stride, like OVMF) described by
// efi_info of a fresh block.
struct converted {
  std::vector<u8> map;
  boot_params block{};
  std::vector<u8> node_storage;
  efi_status status;

  // Every 48-byte slot starts out filled with 0xee, and only the descriptor's own bytes are copied
  // in, so the converter must step by descriptor_size to find the next descriptor. A node size of
  // 0 gives the converter a null node.
  converted(const std::vector<d>& descriptors, u32 node_size) : map(descriptors.size() * 48, 0xee) {
    for (size_t i = 0; i < descriptors.size(); ++i) {
      efi_memory_descriptor m{};
      m.Type = descriptors[i].type;
      m.PhysicalStart = descriptors[i].start;
      m.NumberOfPages = descriptors[i].pages;
      memcpy(&map[i * 48], &m, sizeof m);
    }
    block.efi_info.memory_map = reinterpret_cast<uintptr_t>(map.data());
    block.efi_info.memory_map_size = map.size();
    block.efi_info.descriptor_size = 48;
    node_storage.resize(node_size);
    auto* node = node_size ? reinterpret_cast<setup_data_node*>(node_storage.data()) : nullptr;
    status = efi_convert_to_e820(&block, node, node_size);
  }
  // Reads back only as many table entries as the conversion reported in e820_entries.
  std::vector<entry> table() const {
    std::vector<entry> out;
    for (u32 i = 0; i < block.e820_entries; ++i)
      out.push_back({block.e820_table[i].base, block.e820_table[i].length, block.e820_table[i].type});
    return out;
  }
  const setup_data_node* node() const { return reinterpret_cast<const setup_data_node*>(node_storage.data()); }
};

// n descriptors that never merge: alternating types, with gaps.
std::vector<d> distinct(u32 n) {
  std::vector<d> out;
  // Even indexes are ACPI reclaim and odd ones are conventional memory, each one page long at i
  // MiB, so no two of them touch.
  for (u32 i = 0; i < n; ++i) out.push_back({i % 2 ? EfiConventionalMemory : EfiACPIReclaimMemory, 0x100000ull * i, 1});
  return out;
}
}  // namespace

TEST(E820Type, MapsEveryUefiTypeAndDropsUnknownOnes) {
  // The index is the UEFI type. A value of 0 means the type is dropped, as happens for 15, 16 and
  // anything larger.
  const u32 expected[] = {2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7, 0, 0};
  for (u32 t = 0; t < 17; ++t) EXPECT_EQ(efi_e820_type(t), expected[t]) << t;
  EXPECT_EQ(efi_e820_type(0x80000000), 0u);
}

TEST(E820Conversion, MergesTouchingNeighboursOfOneTypeInMapOrderOnly) {
  // A region joins the last emitted entry only when it starts where that entry ends and maps to
  // the same e820 type. For example, 0xffffe000 plus two pages ends at 0x100000000, so the next
  // block joins it, giving a length of 0x2000 + 0x40000000 = 0x40002000. A dropped type emits
  // nothing, so its neighbours can still join.
  struct conversion_case {
    const char* what;
    std::vector<d> map;
    std::vector<entry> table;
  } cases[] = {
      {"RAM types in a row become one entry",
       {{1, 0x0, 1}, {2, 0x1000, 1}, {3, 0x2000, 1}, {4, 0x3000, 1}, {7, 0x4000, 2}},
       {{0x0, 0x6000, 1}}},
      {"runtime code and data become one reserved entry",
       {{5, 0x10000, 1}, {6, 0x11000, 3}}, {{0x10000, 0x4000, 2}}},
      {"loader data and ACPI reclaim stay apart",
       {{1, 0x0, 1}, {9, 0x1000, 1}}, {{0x0, 0x1000, 1}, {0x1000, 0x1000, 3}}},
      {"an unknown type between touching RAM is dropped and does not split it",
       {{7, 0x0, 1}, {15, 0x100000, 1}, {7, 0x1000, 1}}, {{0x0, 0x2000, 1}}},
      {"touching RAM in the wrong address order stays apart",
       {{7, 0x1000, 1}, {7, 0x0, 1}}, {{0x1000, 0x1000, 1}, {0x0, 0x1000, 1}}},
      {"a gap stops merging", {{7, 0x0, 1}, {7, 0x2000, 1}}, {{0x0, 0x1000, 1}, {0x2000, 0x1000, 1}}},
      {"above 4 GiB in 64 bits",
       {{7, 0xffffe000, 2}, {7, 0x100000000, 0x40000}, {14, 0x200000000, 1}, {8, 0x300000000, 1}},
       {{0xffffe000, 0x40002000, 1}, {0x200000000, 0x1000, 7}, {0x300000000, 0x1000, 5}}},
  };
  for (const auto& c : cases) {
    // No node is passed, which is enough because no case produces more entries than the table
    // holds.
    converted r(c.map, 0);
    EXPECT_EQ(r.status, EFI_SUCCESS) << c.what;
    EXPECT_EQ(r.table(), c.table) << c.what;
    EXPECT_EQ(r.block.hdr.setup_data, 0u) << c.what;
  }
}

TEST(E820Conversion, ExactlyATableFullNeedsNoNode) {
  // 128 distinct regions fill the table exactly, so no extension node is needed.
  converted r(distinct(128), 0);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.block.e820_entries, 128);
  EXPECT_EQ(r.block.hdr.setup_data, 0u);
}

TEST(E820Conversion, EntriesBeyondTheTableGoIntoTheLinkedNode) {
  // The 129th region (index 128, which is even, so ACPI reclaim at 128 MiB) overflows into the
  // node. Its len of 20 is one e820 entry.
  converted r(distinct(129), efi_e820_extension_size(129 - 96));
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.block.e820_entries, 128);
  EXPECT_EQ(r.block.hdr.setup_data, reinterpret_cast<uintptr_t>(r.node()));
  EXPECT_EQ(r.node()->next, 0u);
  EXPECT_EQ(r.node()->type, SETUP_E820_EXT);
  EXPECT_EQ(r.node()->len, 20u);
  e820_entry last;
  memcpy(&last, r.node()->data, sizeof last);
  EXPECT_EQ(last.base, 0x100000ull * 128);
  EXPECT_EQ(last.type, E820_ACPI);
}

TEST(E820Conversion, MergingIntoTheLastTableEntryNeedsNoNode) {
  // Index 127 is conventional memory at 127 MiB, one page long, so the page right after it merges
  // into that entry and the count stays at 128.
  std::vector<d> map = distinct(128);
  map.push_back({EfiConventionalMemory, 0x100000ull * 127 + 0x1000, 1});  // touches entry 128
  converted r(map, 0);
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.block.e820_entries, 128);
  EXPECT_EQ(r.block.e820_table[127].length, 0x2000u);
}

TEST(E820Conversion, MissingOrShortNodeIsBufferTooSmall) {
  // Both a missing node and a node one byte too short to hold the single overflow entry are
  // refused.
  for (u32 size : {0u, efi_e820_extension_size(1) - 1}) {
    converted r(distinct(129), size);
    EXPECT_EQ(r.status, EFI_BUFFER_TOO_SMALL) << size;
  }
}

TEST(E820Conversion, NodeGoesAtTheTailOfTheList) {
  // Two earlier nodes (the option ROMs would be such).
  alignas(8) u8 first[16] = {}, second[16] = {};
  std::vector<d> map = distinct(130);
  converted r(map, 0);  // builds the map; convert again with a list in place
  // Each node's next field is its first 8 bytes. first points to second, and second's next field
  // is 0, so the new node must be linked from second.
  r.block.hdr.setup_data = reinterpret_cast<uintptr_t>(first);
  const u64 second_address = reinterpret_cast<uintptr_t>(second);
  memcpy(first, &second_address, 8);
  std::vector<u8> node(efi_e820_extension_size(130 - 96));
  ASSERT_EQ(efi_convert_to_e820(&r.block, reinterpret_cast<setup_data_node*>(node.data()), node.size()),
            EFI_SUCCESS);
  u64 link;
  memcpy(&link, second, 8);
  EXPECT_EQ(link, reinterpret_cast<uintptr_t>(node.data()));
  // Two overflow regions (130 regions against 128 slots) make a len of 40, which is two 20-byte
  // entries.
  EXPECT_EQ(reinterpret_cast<setup_data_node*>(node.data())->len, 40u);
}
