// The fake firmware is the ground the stub's tests stand on: its failure
// injection and pool accounting must themselves be right.
#include "tests/fake_firmware/fake_firmware.h"

#include <gtest/gtest.h>
#include <string.h>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_file_system.h"
#include "tests/fake_firmware/fake_rng.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "tests/fake_firmware/fake_variables.h"
#include "uefi/stub_globals.h"

using fake_uefi::fake_boot_flow;
using fake_uefi::fake_firmware;
using fake_uefi::fake_memory;

// Constructing the fake points the stub's global stub_system_table at the fake's own table, with a
// valid signature, and destroying it sets the global back to null; the inner scope lets the test
// check both.
TEST(FakeFirmware, InstallsItselfAsTheStubSystemTable) {
  {
    fake_firmware fw;
    EXPECT_EQ(stub_system_table, &fw.system_table);
    EXPECT_EQ(stub_system_table->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  }
  EXPECT_EQ(stub_system_table, nullptr);
}

// With the arguments 2 and 2, the second and third AllocatePool calls fail and the first and
// fourth succeed, as the expected vector shows; failed calls still count toward calls().
TEST(FakeFirmware, FailsExactlyTheChosenCalls) {
  fake_firmware fw;
  fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES, 2, 2);
  std::vector<efi_status> results;
  for (int i = 0; i < 4; ++i) {
    void* block = nullptr;
    results.push_back(fw.boot_services.AllocatePool(EfiLoaderData, 8, &block));
    // A failed call must leave block null, or the loop would free a pointer it never got; freeing
    // each block it did get lets live_pool_count show zero.
    if (block) fw.boot_services.FreePool(block);
  }
  EXPECT_EQ(results, (std::vector<efi_status>{EFI_SUCCESS, EFI_OUT_OF_RESOURCES,
                                              EFI_OUT_OF_RESOURCES, EFI_SUCCESS}));
  EXPECT_EQ(fw.calls("AllocatePool"), 4u);
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

// Each bad free answers EFI_INVALID_PARAMETER and raises its own counter, while live_pool keeps
// the size and memory type of every block not yet freed.
TEST(FakeFirmware, AccountsLeaksAndBadFrees) {
  fake_firmware fw;
  void* kept = nullptr;
  void* freed = nullptr;
  fw.boot_services.AllocatePool(EfiLoaderData, 16, &kept);
  fw.boot_services.AllocatePool(EfiACPIReclaimMemory, 4, &freed);
  EXPECT_EQ(fw.live_pool.at(freed).type, EfiACPIReclaimMemory);
  EXPECT_EQ(fw.boot_services.FreePool(freed), EFI_SUCCESS);
  // A second free of an address the pool once handed out counts as a double free, not a foreign
  // one, so the fake tells freed addresses apart from addresses it never saw.
  EXPECT_EQ(fw.boot_services.FreePool(freed), EFI_INVALID_PARAMETER);
  int local = 0;
  // A stack address that AllocatePool never returned counts as a foreign free.
  EXPECT_EQ(fw.boot_services.FreePool(&local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.double_frees, 1u);
  EXPECT_EQ(fw.foreign_frees, 1u);
  EXPECT_EQ(fw.live_pool_count(), 1u);
  EXPECT_EQ(fw.live_pool.at(kept).size, 16u);
}

// A boot service that the fake does not model answers EFI_UNSUPPORTED and appends its name to
// unexpected_calls.
TEST(FakeFirmware, RecordsUnmodelledCalls) {
  fake_firmware fw;
  EXPECT_EQ(fw.boot_services.Stall(10), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.unexpected_calls, std::vector<std::string>{"Stall"});
}

TEST(FakeFirmware, LocatesInstalledProtocolsOnly) {
  fake_firmware fw;
  fake_uefi::fake_tcg2 tcg2;
  // found starts non-null so the test can see that a failed lookup writes null through the out
  // pointer.
  void* found = &fw;
  EXPECT_EQ(fw.boot_services.LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &found),
            EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
  EXPECT_EQ(fw.boot_services.LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &found),
            EFI_SUCCESS);
  EXPECT_EQ(found, &tcg2.protocol);
}

// A retry after a refused exit may read the map and exit again, nothing
// else; a stub that called any other service then must be caught.
TEST(FakeFirmware, FromTheFirstExitCallOnOnlyTheMapAndTheExitRemain) {
  fake_firmware fw;
  fake_memory memory(fw);
  fake_boot_flow flow(memory);
  efi_boot_services& bs = fw.boot_services;
  void* block = nullptr;
  ASSERT_EQ(bs.AllocatePool(EfiLoaderData, 8, &block), EFI_SUCCESS);

  // A wrong map key refuses the exit with EFI_INVALID_PARAMETER and leaves boot_services_exited
  // false, yet from this call on every other service is already refused.
  EXPECT_EQ(bs.ExitBootServices(flow.image_handle, memory.map_key + 1), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(flow.boot_services_exited);
  void* late = nullptr;
  EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &late), EFI_UNSUPPORTED);
  EXPECT_EQ(bs.FreePool(block), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.con_out.OutputString(&fw.con_out, const_cast<efi_char16*>(u"x")), EFI_UNSUPPORTED);
  // The three refused calls (AllocatePool, FreePool, OutputString) are counted; the refused
  // ExitBootServices call itself is not.
  EXPECT_EQ(flow.calls_after_exit, 3u);

  efi_uintn size = 0, key = 0, descriptor_size = 0;
  u32 version = 0;
  // A null buffer of size 0 gets EFI_BUFFER_TOO_SMALL, so GetMemoryMap still works after a refused
  // exit.
  EXPECT_EQ(bs.GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(bs.ExitBootServices(flow.image_handle, memory.map_key), EFI_SUCCESS);
  EXPECT_TRUE(flow.boot_services_exited);
  // Once an exit succeeds, even GetMemoryMap is refused, which raises the count to four.
  EXPECT_EQ(bs.GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version), EFI_UNSUPPORTED);
  EXPECT_EQ(flow.calls_after_exit, 4u);
}

// seed_frees counts each FreePool of a block that still holds a run of at least four bytes of RNG
// output, found at any offset.
TEST(FakeFirmware, FreePoolCountsBlocksThatStillHoldSeedBytes) {
  fake_firmware fw;
  fake_uefi::fake_rng rng;
  u8* blocks[3];
  for (u8*& b : blocks) fw.boot_services.AllocatePool(EfiLoaderData, 64, reinterpret_cast<void**>(&b));
  ASSERT_EQ(rng.protocol.GetRNG(&rng.protocol, nullptr, 32, blocks[0]), EFI_SUCCESS);
  memcpy(blocks[1] + 40, blocks[0] + 13, 4);  // a four-byte run is enough
  memcpy(blocks[2], blocks[0], 3);             // shorter runs are chance
  fw.boot_services.FreePool(blocks[2]);
  EXPECT_EQ(fw.seed_frees, 0u);
  fw.boot_services.FreePool(blocks[1]);
  EXPECT_EQ(fw.seed_frees, 1u);
  // Zeroing the seed before freeing its own block keeps that block out of the count.
  memset(blocks[0], 0, 32);
  fw.boot_services.FreePool(blocks[0]);
  EXPECT_EQ(fw.seed_frees, 1u);
}

// Variables are keyed by both name and GUID, and SetVariable with size 0 deletes one.
TEST(FakeFirmware, VariablesAnswerAsUefiDefines) {
  fake_firmware fw;
  fake_uefi::fake_variables vars{fw};
  constexpr efi_guid OTHER{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  vars.set(u"Seed", EFI_GLOBAL_VARIABLE, {1, 2, 3}, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  efi_runtime_services& rt = fw.runtime_services;
  u8 data[8] = {};
  u32 attributes = 0;
  efi_uintn size = 2;
  // A 2-byte buffer for the 3-byte value gives EFI_BUFFER_TOO_SMALL, writes the needed size 3 back
  // into size and leaves data untouched.
  EXPECT_EQ(rt.GetVariable(u"Seed", &EFI_GLOBAL_VARIABLE, nullptr, &size, data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(rt.GetVariable(u"Seed", &OTHER, nullptr, &size, data), EFI_NOT_FOUND);
  // size now holds 3 from the call before, so this read fits; attributes is optional, since the
  // earlier calls passed null.
  EXPECT_EQ(rt.GetVariable(u"Seed", &EFI_GLOBAL_VARIABLE, &attributes, &size, data), EFI_SUCCESS);
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(data[2], 3);
  // Deleting under the wrong GUID finds nothing; the successful delete is recorded in
  // vars.deletes.
  EXPECT_EQ(rt.SetVariable(u"Seed", &OTHER, 0, 0, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(rt.SetVariable(u"Seed", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt.GetVariable(u"Seed", &EFI_GLOBAL_VARIABLE, nullptr, &size, data), EFI_NOT_FOUND);
  EXPECT_EQ(vars.deletes, std::vector<std::u16string>{u"Seed"});
}

namespace {
using fake_uefi::memory_region;

constexpr u64 FREE_BASE = 0x2000000;  // free on the host: see ovmf_like_map
// Address n pages above FREE_BASE, with UEFI pages of 4096 bytes: page(4) is 0x2004000.
constexpr u64 page(u64 n) { return FREE_BASE + n * EFI_PAGE_SIZE; }

using region_layout = std::tuple<u64, u64, efi_memory_type, u64>;
// Turns regions into tuples of start, pages, type and attribute, so EXPECT_EQ compares and prints
// every field.
std::vector<region_layout> layout(const std::vector<memory_region>& regions) {
  std::vector<region_layout> out;
  for (const memory_region& r : regions) out.emplace_back(r.start, r.pages, r.type, r.attribute);
  return out;
}

struct page_range {
  u64 start;
  u32 pages;
};

// A free_case begins from map, applies its allocations, and must end with the regions listed in
// after.
struct free_case {
  const char* name;
  std::vector<memory_region> map;
  std::vector<page_range> kept;  // allocated first and never freed
  page_range freed;              // allocated, then freed
  std::vector<memory_region> after;
};
}  // namespace

// Freed pages must rejoin the free memory they touch, as firmware keeps its
// map, and only that: a map that stays split gives false shortages and
// wrong descriptor counts, one that merges too much hides live memory.
TEST(FakeMemory, FreedPagesRejoinTouchingFreeMemoryOnly) {
  const free_case cases[] = {
      {"inside one free region", {{page(0), 16, EfiConventionalMemory}}, {}, {page(4), 4},
       {{page(0), 16, EfiConventionalMemory}}},
      {"neighbours found by address, not list order",
       {{page(8), 8, EfiConventionalMemory}, {page(0), 8, EfiConventionalMemory}}, {}, {page(0), 8},
       {{page(0), 16, EfiConventionalMemory}}},
      {"beside a live allocation", {{page(0), 16, EfiConventionalMemory}}, {{page(8), 4}}, {page(4), 4},
       {{page(0), 8, EfiConventionalMemory},
        {page(8), 4, EfiLoaderData},
        {page(12), 4, EfiConventionalMemory}}},
      {"beside memory of another type",
       {{page(0), 8, EfiConventionalMemory}, {page(8), 8, EfiBootServicesData}}, {}, {page(4), 4},
       {{page(0), 8, EfiConventionalMemory}, {page(8), 8, EfiBootServicesData}}},
      {"beside free memory of other attributes",
       {{page(0), 8, EfiConventionalMemory}, {page(8), 8, EfiConventionalMemory, EFI_MEMORY_UC}}, {},
       {page(8), 8},
       {{page(0), 8, EfiConventionalMemory}, {page(8), 8, EfiConventionalMemory, EFI_MEMORY_UC}}},
  };
  for (const free_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware fw;
    fake_memory memory(fw, c.map);
    efi_boot_services& bs = fw.boot_services;
    // r is a copy, so AllocatePages writing through &r.start cannot change the case table.
    for (page_range r : c.kept)
      ASSERT_EQ(bs.AllocatePages(AllocateAddress, EfiLoaderData, r.pages, &r.start), EFI_SUCCESS);
    page_range f = c.freed;
    // With AllocateAddress each range is taken at its fixed start as EfiLoaderData. In "beside a
    // live allocation", freeing pages 4 to 7 next to kept pages 8 to 11 merges only with pages 0
    // to 3, giving 8 free pages, 4 live pages and then 4 free pages.
    ASSERT_EQ(bs.AllocatePages(AllocateAddress, EfiLoaderData, f.pages, &f.start), EFI_SUCCESS);
    ASSERT_EQ(bs.FreePages(f.start, f.pages), EFI_SUCCESS);
    EXPECT_EQ(layout(memory.regions), layout(c.after));
  }
}

// A buffer that grows by allocating a larger one and freeing the old must
// keep finding the memory it gave back.
TEST(FakeMemory, GrowingAllocationsFitInTheMemoryTheyFreed) {
  // The one region is exactly 16 pages, so the final 16-page request succeeds only if every
  // earlier free rejoined it.
  constexpr u32 whole = 16;
  fake_firmware fw;
  fake_memory memory(fw, {{page(0), whole, EfiConventionalMemory}});
  for (u32 pages = 1; pages <= whole; ++pages) {
    efi_physical_address at = 0;
    ASSERT_EQ(fw.boot_services.AllocatePages(AllocateAnyPages, EfiLoaderData, pages, &at), EFI_SUCCESS)
        << pages << " pages";
    ASSERT_EQ(fw.boot_services.FreePages(at, pages), EFI_SUCCESS);
  }
  EXPECT_EQ(memory.regions.size(), 1u);
}

// Read hands out a file front to back in the pieces asked for and then
// answers no bytes, an empty file from the first call on.
TEST(FakeVolume, ReadsAFileInPiecesUpToItsEnd) {
  struct read_case {
    const char* name;
    std::vector<u8> data;
  };
  const read_case cases[] = {
      {"empty", {}}, {"shorter than a piece", {1, 2, 3}}, {"several pieces", {1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  // With pieces of 4 bytes, the 9-byte file reads as 4, 4 and 1 bytes, then 0; the empty file
  // reads 0 at once.
  constexpr efi_uintn piece = 4;
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware fw;
    fake_uefi::fake_volume volume;
    volume.add(u"f", c.data);
    efi_file_protocol* root = nullptr;
    efi_file_protocol* file = nullptr;
    ASSERT_EQ(volume.protocol.OpenVolume(&volume.protocol, &root), EFI_SUCCESS);
    ASSERT_EQ(root->Open(root, &file, const_cast<efi_char16*>(u"f"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    std::vector<u8> got;
    for (;;) {
      u8 buffer[piece] = {};
      efi_uintn size = piece;
      ASSERT_EQ(file->Read(file, &size, buffer), EFI_SUCCESS);
      ASSERT_LE(size, piece);
      if (size == 0) break;
      got.insert(got.end(), buffer, buffer + size);
      // Without this bound a file whose end is never reached would loop forever.
      ASSERT_LE(got.size(), c.data.size());  // a read past the end never stops
    }
    EXPECT_EQ(got, c.data);
    file->Close(file);
    root->Close(root);
    // Both the volume handle and the file handle must be released by Close for the count to return
    // to zero.
    EXPECT_EQ(volume.open_handles(), 0u);
  }
}
