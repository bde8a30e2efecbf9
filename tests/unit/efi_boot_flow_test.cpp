// The UEFI road from the PE entry to the hand-over, against the fake
// firmware: the block it builds, the kernel buffer, the exit and the e820
// table, and every failure before ExitBootServices.
#include "uefi/efi_stub_entry.h"

#include <gtest/gtest.h>
#include <string.h>

#include "image/build_constants.h"
#include "extract/heap.h"
#include "extract/param_block.h"
#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_conin.h"
#include "tests/fake_firmware/fake_graphics.h"
#include "tests/fake_firmware/fake_memory_attribute.h"
#include "tests/fake_firmware/fake_pci.h"
#include "tests/fake_firmware/fake_rng.h"
#include "tests/fake_firmware/fake_variables.h"
#include "tests/fake_firmware/fake_tcg2_log.h"
#include "tests/fake_firmware/fake_device_path.h"
#include "tests/fake_firmware/fake_file_system.h"
#include "tests/fake_firmware/fake_load_file2.h"
#include "tests/support/efi_road_end.h"
#include "tests/support/halt.h"
#include "tests/support/test_payload.h"
#include "uefi/efi_e820.h"
#include "uefi/efi_exit_boot.h"
#include "uefi/efi_initrd_record.h"
#include "uefi/efi_log.h"
#include "uefi/efi_option_files.h"
#include "uefi/efi_options.h"
#include "uefi/efi_random_seed.h"
#include "uefi/efi_secure_boot.h"
#include "uefi/efi_tpm_event_log.h"
#include "uefi/option_flags.h"
#include "uefi/types/graphics_output.h"
#include "uefi/types/memory_attribute.h"
#include "uefi/types/pci_io.h"
#include "uefi/stub_globals.h"
#include "uefi/video_request.h"

#include <algorithm>
#include <map>
#include <set>

using namespace fake_uefi;
using test_efi_road::end_kind;
using test_efi_road::outcome;

namespace {
// Init size the tiny payload reports. The kernel buffer the road allocates is 0x8ce pages, one
// page more than this size divided by 4 KiB.
constexpr u32 INIT_SIZE = 0x8cd000;
// Status of every injected failure. A road that ends with this status passed the failed call's
// result on instead of replacing it.
constexpr efi_status INJECTED = EFI_DEVICE_ERROR;

// One complete fake firmware per boot: system table, memory map, protocols, variables, PCI
// functions and the image's volume. C++ builds members in declaration order, so each member is
// declared after the ones it is built from: memory after fw, flow after memory, pci after flow.
struct road {
  fake_firmware fw;
  fake_memory memory;
  fake_boot_flow flow{memory};
  fake_variables vars{fw};
  fake_memory_attribute attr;  // offered only by offer_memory_attribute()
  fake_pci pci{flow};
  fake_rng rng;                // offered only by offer_rng()
  // The image's loaded-image protocol. Its LoadOptions point into options, which therefore must
  // live as long as the road.
  efi_loaded_image_protocol loaded{};
  std::u16string options;
  fake_conin con_in{fw};
  // Three modes. Mode 0 (1280x800) is current and is what the graphics step describes unless a
  // request picks another mode.
  fake_gop gop{{{1280, 800}, {1024, 768}, {800, 600, PixelRedGreenBlueReserved8BitPerColor}}};
  // Only the address of this int matters; it serves as the GOP's handle.
  int gop_handle = 0;
  // Initrd sources, unused unless a test offers data or names files.
  fake_volume own_volume;
  // Its address is the image's device handle, which carries the volume used for initrd= files.
  int device_handle = 0;
  fake_device_path_from_text from_text;
  fake_load_file2 load_file2;

  explicit road(const char16_t* load_options = u"console=ttyS0 root=/dev/vda",
                std::vector<memory_region> map = fake_memory::ovmf_like_map())
      : memory(fw, std::move(map)), options(load_options) {
    loaded.LoadOptions = options.data();
    // Byte size of the UTF-16 options plus terminator. For example, the default's 27 characters
    // give 56.
    loaded.LoadOptionsSize = (options.size() + 1) * 2;
    flow.add_protocol(flow.image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded);
    flow.add_protocol(&gop_handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.protocol);
    // Tags the GOP's handle as the console output device; the tag carries no interface.
    flow.add_protocol(&gop_handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
    // The stub's globals persist across roads in one process, so each road resets them before
    // booting.
    video_request = {};
    loaded.DeviceHandle = &device_handle;
    flow.add_protocol(&device_handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &own_volume.protocol);
    fw.install_protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &from_text.protocol);
    devpath_from_text = nullptr;
    param_block_ptr = nullptr;
    noinitrd_flag = 0;
    nochunk_flag = 0;
    stub_loglevel = 7;
    mem_encrypt_request = 0;
    disable_early_pci_dma_flag = 0;
    core_heap_base = core_heap_limit = core_heap_next = 0;
    core_heap_live = 0;
    memory_attribute_protocol = nullptr;
    param_block_ptr = nullptr;  // a block of an earlier road is gone
    // Every road boots the same tiny kernel reporting INIT_SIZE. A test may change its text length
    // or payload bytes after construction.
    test_payload::set_tiny_kernel(INIT_SIZE);
  }
  void offer_memory_attribute() {
    fw.install_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attr.protocol);
  }
  void offer_rng() { fw.install_protocol(EFI_RNG_PROTOCOL_GUID, &rng.protocol); }
  // An entropy table that an earlier loader installed, with 8 seed bytes.
  efi_entropy_table* earlier_entropy_table() {
    // Room for the length field and 8 seed bytes.
    auto* table = static_cast<efi_entropy_table*>(fw.allocate_pool(EfiACPIReclaimMemory, 12));
    table->length = 8;
    // Seed bytes 0xe1, 0xe4, 0xe7 and so on, stepping by 3.
    for (u8 i = 0; i < 8; ++i) table->seed[i] = u8(0xe1 + 3 * i);
    // Lets the fake notice if this block is freed while still holding these bytes; that is what
    // seed_frees counts.
    fw.watch_seed(table->seed, 8);
    flow.tables.push_back({TAVRO_EFI_ENTROPY_TABLE_GUID, table});
    // The vector may reallocate when it grows, so the system table's pointer and entry count are
    // reset after each push.
    fw.system_table.ConfigurationTable = flow.tables.data();
    fw.system_table.NumberOfTableEntries = static_cast<u32>(flow.tables.size());
    return table;
  }
  void secure_boot_on() {
    // SecureBoot 1 together with SetupMode 0 is what the stub reports as enabled.
    vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, {1});
    vars.set(u"SetupMode", EFI_GLOBAL_VARIABLE, {0});
  }
  outcome boot() {
    // run() classifies how the road ended: hand-over, Exit with a status, or a stop after
    // ExitBootServices. It also returns the block address, entry point and status.
    return test_efi_road::run([&] { efi_firmware_entry(flow.image_handle, &fw.system_table); });
  }
  boot_params* block() const { return param_block_ptr; }
  std::string text() const { return fw.con_out_text(); }

  // A display with an option ROM on the root bus and a bridge behind it
  // that masters the bus.
  std::vector<u8> rom = std::vector<u8>(0x200, 0x55);
  void add_pci_functions() {
    fake_pci_function& display = pci.add(0, 2, 0, 0x1234, 0x1111, 0x0300, 0x0007);
    display.rom = rom;
    display.attach_rom();
    pci.add(1, 0, 0, 0x1b36, 0x000c, 0x0604, 0x0107);
  }
  std::vector<const setup_data_node*> setup_data() const {
    std::vector<const setup_data_node*> nodes;
    // Follows the setup_data chain from hdr.setup_data through each node's next link until it
    // reaches 0.
    for (u64 at = block()->hdr.setup_data; at; at = reinterpret_cast<const setup_data_node*>(at)->next)
      nodes.push_back(reinterpret_cast<const setup_data_node*>(static_cast<uintptr_t>(at)));
    return nodes;
  }
  // Pool the stub may leave live: what it hands over (command line,
  // setup_data nodes, the installed memory map snapshot).
  std::set<const void*> handed_over_pool() const {
    std::set<const void*> owned;
    // An earlier loader's entropy table, or the stub's one that replaced it.
    if (void* table = flow.find_table(TAVRO_EFI_ENTROPY_TABLE_GUID)) owned.insert(table);
    if (!param_block_ptr) return owned;
    // The command line copy whose address the block hands over.
    owned.insert(reinterpret_cast<const void*>(static_cast<uintptr_t>(param_block_ptr->hdr.cmd_line_ptr)));
    for (const setup_data_node* n : setup_data()) owned.insert(n);
    // The memory map snapshot installed as a configuration table.
    if (void* table = flow.find_table(TAVRO_EFI_MEMMAP_SNAPSHOT_GUID)) owned.insert(table);
    return owned;
  }
  // Removes every entry on the GOP's handle, console-out tag included, so the graphics step finds
  // no GOP.
  void remove_gop() { std::erase_if(flow.handles, [&](const auto& h) { return h.handle == &gop_handle; }); }
  unsigned leaked_pool_blocks() const {
    const std::set<const void*> owned = handed_over_pool();
    unsigned leaked = 0;
    // Counts each live pool block that is not in the handed-over set.
    for (const auto& [block, p] : fw.live_pool) leaked += !owned.count(block);
    return leaked;
  }
};

const char* const FAILED = "EFI stub: ERROR: efi_stub_entry() failed!\r\n";
const char* const SECURE_BOOT_ON = "EFI stub: UEFI Secure Boot is enabled.\r\n";
}  // namespace

TEST(BootFlow, HandsOverAFreshBlockAndTheKernelBuffer) {
  road r;
  const outcome o = r.boot();
  // The printed text is shown if the road did not hand over.
  ASSERT_EQ(o.kind, end_kind::handed_over) << r.text();
  EXPECT_EQ(r.text(), "");
  boot_params* b = r.block();
  EXPECT_EQ(o.block, reinterpret_cast<uintptr_t>(b));
  // The block is a LoaderData page allocation, found by the address the outcome reports.
  EXPECT_EQ(r.memory.live_pages.at(o.block).type, EfiLoaderData);
  // The first 2 MiB-aligned free slot at or above 16 MiB, never 16 MiB itself.
  EXPECT_EQ(o.entry, 0x1800000u + 0x40);
  EXPECT_EQ(r.memory.live_pages.at(0x1800000).type, EfiLoaderCode);
  EXPECT_EQ(r.memory.live_pages.at(0x1800000).pages, 0x8ce000u >> 12);  // not 0x8cd000
  EXPECT_EQ(b->hdr.root_flags, 1);
  EXPECT_EQ(b->hdr.vid_mode, 0xffff);
  EXPECT_EQ(b->hdr.type_of_loader, 0x21);
  EXPECT_EQ(b->hdr.initrd_addr_max, 0x7fffffffu);
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(b->hdr.cmd_line_ptr)),
               "console=ttyS0 root=/dev/vda");
  EXPECT_EQ(b->hdr.xloadflags, 0);
  EXPECT_EQ(b->hdr.header, 0u);  // no copy of the image's header
  EXPECT_EQ(b->hdr.init_size, 0u);
  EXPECT_EQ(b->alt_mem_k, 0x8000u);
  EXPECT_EQ(b->hdr.ramdisk_image | b->hdr.ramdisk_size | b->ext_ramdisk_image, 0u);
  // ExitBootServices was called, and no firmware call followed it.
  EXPECT_EQ(r.flow.calls_after_exit, 0u);
  EXPECT_TRUE(r.flow.boot_services_exited);
}

TEST(BootFlow, EfiInfoPointsIntoTheInstalledSnapshotAndE820FollowsIt) {
  road r;
  ASSERT_EQ(r.boot().kind, end_kind::handed_over);
  const boot_params* b = r.block();
  // The firmware signature field holds the four bytes "EL32".
  EXPECT_EQ(memcmp(b->efi_info.firmware_signature, "EL32", 4), 0);
  EXPECT_EQ(b->efi_info.system_table, reinterpret_cast<uintptr_t>(&r.fw.system_table));
  // Both high halves are 0, so the system table and the map lie below 4 GiB.
  EXPECT_EQ(b->efi_info.system_table_hi | b->efi_info.memory_map_hi, 0u);
  auto* table = static_cast<u8*>(r.flow.find_table(TAVRO_EFI_MEMMAP_SNAPSHOT_GUID));
  ASSERT_NE(table, nullptr);
  // Descriptors start 20 bytes into the installed snapshot, after its header.
  EXPECT_EQ(b->efi_info.memory_map, reinterpret_cast<uintptr_t>(table) + 20);
  EXPECT_EQ(r.fw.live_pool.at(table).type, EfiACPIReclaimMemory);
  EXPECT_EQ(b->efi_info.descriptor_size, 48u);
  EXPECT_EQ(b->efi_info.descriptor_version, 1u);
  // The final map: the fake's regions now hold the block and the buffer.
  const auto& regions = r.memory.regions;
  // The size counts the final regions at 48 bytes each, so the snapshot was taken after the block
  // and the buffer were allocated.
  EXPECT_EQ(b->efi_info.memory_map_size, regions.size() * 48);
  // Expected e820 from the final map, merging touching RAM in map order.
  std::vector<e820_entry> expected;
  for (const memory_region& m : regions) {
    const u32 t = efi_e820_type(m.type);
    if (!expected.empty() && expected.back().type == t &&
        expected.back().base + expected.back().length == m.start) {
      expected.back().length += m.pages << 12;
      continue;
    }
    expected.push_back({m.start, m.pages << 12, t});
  }
  ASSERT_EQ(b->e820_entries, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(b->e820_table[i].base, expected[i].base) << i;
    EXPECT_EQ(b->e820_table[i].length, expected[i].length) << i;
    EXPECT_EQ(b->e820_table[i].type, expected[i].type) << i;
  }
}

TEST(BootFlow, StaleMapKeyGetsExactlyOneRetryInTheSameBlock) {
  for (unsigned stale : {1u, 2u}) {
    road r;
    // How many ExitBootServices calls answer with a stale map key before one succeeds.
    r.flow.stale_exit_answers = stale;
    const outcome o = r.boot();
    // Both runs make exactly two exit calls: a stale answer gets one retry, and a second stale
    // answer gets none.
    EXPECT_EQ(r.fw.calls("ExitBootServices"), 2u);
    EXPECT_EQ(r.flow.calls_after_exit, 0u) << "the retry used a service the first exit call ended";
    if (stale == 1) {
      EXPECT_EQ(o.kind, end_kind::handed_over);
      // The retry reuses the same installed snapshot, so memory_map still points 20 bytes into it.
      EXPECT_EQ(r.block()->efi_info.memory_map,
                reinterpret_cast<uintptr_t>(r.flow.find_table(TAVRO_EFI_MEMMAP_SNAPSHOT_GUID)) + 20);
    } else {
      // Past the first ExitBootServices call: no text, no Exit, a stop.
      EXPECT_EQ(o.kind, end_kind::stopped_after_exit);
      // The status of the second stale answer is passed on.
      EXPECT_EQ(o.status, EFI_INVALID_PARAMETER);
      EXPECT_EQ(r.text(), "");
    }
  }
}

TEST(BootFlow, FailuresFromTheFirstExitOnStopWithoutFirmwareCalls) {
  struct late_case {
    const char* service;
    unsigned nth;
    unsigned stale;
  } cases[] = {
      {"ExitBootServices", 1, 0},  // neither success nor a stale key
      {"GetMemoryMap", 7, 1},      // the retry's read
      {"ExitBootServices", 2, 1},  // the retry's exit
  };
  for (const auto& c : cases) {
    road r;
    r.flow.stale_exit_answers = c.stale;
    // Only the nth call of the named service fails; every other call answers normally.
    r.fw.fail_call(c.service, INJECTED, c.nth);
    const outcome o = r.boot();
    EXPECT_EQ(o.kind, end_kind::stopped_after_exit) << c.service << c.nth;
    EXPECT_EQ(o.status, INJECTED);
    EXPECT_EQ(r.text(), "");
    // Once ExitBootServices has been called, the road never calls Exit.
    EXPECT_EQ(r.fw.calls("Exit"), 0u);
    EXPECT_EQ(r.flow.calls_after_exit, 0u);
  }
}

// The usual map grown by distinct regions above the buffer range, so that
// the stub's map has `descriptors` entries.
std::vector<memory_region> map_of(unsigned descriptors) {
  std::vector<memory_region> map = fake_memory::ovmf_like_map();
  // Adds one-page regions 8 KiB apart, alternating two types, so none touches another. The loop
  // stops three regions short of descriptors.
  for (unsigned i = 0; map.size() + 3 < descriptors; ++i)
    map.push_back({0x40000000 + u64(i) * 0x2000, 1, i % 2 ? EfiRuntimeServicesData : EfiACPIMemoryNVS});
  return map;
}

TEST(BootFlow, LargeMapsGetAnExtensionNodeAllocatedAhead) {
  struct size_case {
    unsigned descriptors;
    // Node sizes run 36 bytes at 97 descriptors and 2096 at 200, 20 bytes more per descriptor; at
    // 96 there is none.
    u32 node_size;  // 0: none allocated
  } cases[] = {{96, 0}, {97, 36}, {200, 2096}};
  // The added regions never merge: each is one e820 entry more than the
  // usual map gives.
  const unsigned usual = static_cast<unsigned>(fake_memory::ovmf_like_map().size());
  // Baseline: how many e820 entries the usual map yields with empty options.
  unsigned usual_entries;
  {
    road r(u"");
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    usual_entries = r.block()->e820_entries;
  }
  for (const auto& c : cases) {
    std::vector<memory_region> map = map_of(c.descriptors);
    // Each added region adds exactly one e820 entry to the baseline.
    const unsigned entries = usual_entries + static_cast<unsigned>(map.size()) - usual;
    road r(u"", map);
    const outcome o = r.boot();
    ASSERT_EQ(o.kind, end_kind::handed_over) << c.descriptors;
    unsigned nodes = 0;
    for (const auto& [block, p] : r.fw.live_pool)
      if (p.type == EfiLoaderData && p.size == c.node_size) ++nodes;
    // Whether a node is allocated depends on the descriptor count alone, and it is sized from that
    // count before the e820 table is built.
    EXPECT_EQ(nodes, c.node_size ? 1u : 0u) << c.descriptors;
    // The block holds at most 128 entries, and the remainder goes into the extension node.
    EXPECT_EQ(r.block()->e820_entries, std::min(entries, 128u)) << c.descriptors;
    const std::vector<const setup_data_node*> extension = r.setup_data();
    // The node joins the setup_data chain only when the entries exceed 128.
    ASSERT_EQ(extension.size(), entries > 128 ? 1u : 0u) << c.descriptors;
    if (entries > 128) {
      EXPECT_EQ(extension[0]->type, SETUP_E820_EXT);
      EXPECT_EQ(extension[0]->len, (entries - 128) * sizeof(e820_entry));
    }
  }
}

// The extension node is the one allocation the exit step makes of its own;
// its failure ends the boot before any exit, with nothing left behind.
efi_status refuse_the_extension_node(efi_memory_type type, efi_uintn size, void** buffer);
// Holds the fake's own AllocatePool, because a plain function pointer cannot capture the road.
efi_status (*pool_of_the_road)(efi_memory_type, efi_uintn, void**);
efi_status refuse_the_extension_node(efi_memory_type type, efi_uintn size, void** buffer) {
  // Fails only the request whose size matches the extension node for 200 descriptors; every other
  // pool request goes to the fake.
  if (size == efi_e820_extension_size(200 - EFI_E820_EXTENSION_THRESHOLD)) return INJECTED;
  return pool_of_the_road(type, size, buffer);
}

TEST(BootFlow, FailedExtensionNodeAllocationEndsTheBootBeforeTheExit) {
  road r(u"", map_of(200));
  // Saved before replacing, so every other pool request still reaches the fake.
  pool_of_the_road = r.fw.boot_services.AllocatePool;
  r.fw.boot_services.AllocatePool = refuse_the_extension_node;
  const outcome o = r.boot();
  EXPECT_EQ(o.kind, end_kind::exited);
  EXPECT_EQ(o.status, INJECTED);
  EXPECT_EQ(r.text(), "EFI stub: ERROR: exit_boot() failed!\r\n" + std::string(FAILED));
  // The boot ends before any ExitBootServices call.
  EXPECT_EQ(r.fw.calls("ExitBootServices"), 0u);
  const std::set<const void*> owned = r.handed_over_pool();
  // Nothing stays live except the handed-over pool.
  for (const auto& [block, p] : r.fw.live_pool) EXPECT_TRUE(owned.count(block)) << p.size;
}

TEST(BootFlow, MemoryEncryptionRequestSetsOnlyBitSeven) {
  struct { const char16_t* options; u16 xloadflags; } cases[] = {
      {u"mem_encrypt=on", 0x80}, {u"mem_encrypt=off", 0}, {u"", 0}};
  for (const auto& c : cases) {
    road r(c.options);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    // Only mem_encrypt=on sets bit 7 (0x80) of xloadflags; off and absent leave it 0.
    EXPECT_EQ(r.block()->hdr.xloadflags, c.xloadflags);
  }
}

TEST(BootFlow, ProtectsTheKernelTextWhenTheFirmwareHasTheProtocol) {
  road r;
  r.offer_memory_attribute();
  // The payload's text length; the protection covers exactly that many bytes from the buffer's
  // start.
  test_payload::set_text_length(0x459000);
  const outcome o = r.boot();
  ASSERT_EQ(o.kind, end_kind::handed_over) << r.text();
  EXPECT_EQ(memory_attribute_protocol, &r.attr.protocol);
  // Read-only is set first, then execute-protect is cleared, over the same range.
  EXPECT_EQ(r.attr.calls, (std::vector<memory_attribute_call>{
                              {"Set", 0x1800000, 0x459000, EFI_MEMORY_RO},
                              {"Clear", 0x1800000, 0x459000, EFI_MEMORY_XP}}));
}

TEST(BootFlow, FailedTextProtectionFailsTheBootAndKeepsTheBuffer) {
  struct { const char* service; std::string warning; } cases[] = {
      {"SetMemoryAttributes", "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n"},
      {"ClearMemoryAttributes", "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n"},
  };
  for (const auto& c : cases) {
    road r;
    r.offer_memory_attribute();
    r.fw.fail_call(c.service, EFI_ACCESS_DENIED);
    const outcome o = r.boot();
    EXPECT_EQ(o.kind, end_kind::exited) << c.service;
    EXPECT_EQ(o.status, EFI_ACCESS_DENIED);
    // The warning names the failed attribute call, followed by the decompression error and the
    // entry failure.
    EXPECT_EQ(r.text(), c.warning + "EFI stub: ERROR: Failed to decompress kernel\r\n" + FAILED);
    // The buffer stays allocated after the failure.
    EXPECT_EQ(r.memory.live_pages.at(0x1800000).type, EfiLoaderCode);
  }
}

TEST(BootFlow, RecordsTheSecureBootState) {
  struct { const char* name; std::vector<u8> secure_boot; u8 state; std::string text; } cases[] = {
      {"none", {}, EFI_SECURE_BOOT_OFF, ""},
      {"off", {0}, EFI_SECURE_BOOT_OFF, ""},
      {"on", {1}, EFI_SECURE_BOOT_ON, SECURE_BOOT_ON},
      {"unreadable", {1, 1}, EFI_SECURE_BOOT_UNKNOWN,
       "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n"},
  };
  for (const auto& c : cases) {
    road r;
    if (!c.secure_boot.empty()) r.vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over) << c.name;
    // A two-byte SecureBoot value is read as unknown and prints its own error.
    EXPECT_EQ(r.block()->secure_boot, c.state) << c.name;
    EXPECT_EQ(r.text(), c.text) << c.name;
  }
}

TEST(BootFlow, HandsOverTheEntropyTable) {
  // The RNG supplies 32 seed bytes, and a 5-byte RandomSeed variable brings the table to 37. Every
  // case leaves the variable deleted and prints nothing.
  struct { const char* name; bool rng; std::vector<u8> variable; u32 length; } cases[] = {
      {"nothing", false, {}, 0}, {"rng", true, {}, 32}, {"rng_and_variable", true, {9, 8, 7, 6, 5}, 37}};
  for (const auto& c : cases) {
    road r;
    if (c.rng) r.offer_rng();
    if (!c.variable.empty()) r.vars.set(u"RandomSeed", TAVRO_EFI_ENTROPY_TABLE_GUID, c.variable);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over) << c.name;
    auto* table = static_cast<efi_entropy_table*>(r.flow.find_table(TAVRO_EFI_ENTROPY_TABLE_GUID));
    EXPECT_EQ(table ? table->length : 0, c.length) << c.name;
    EXPECT_EQ(r.vars.find(u"RandomSeed", TAVRO_EFI_ENTROPY_TABLE_GUID), nullptr) << c.name;
    EXPECT_EQ(r.text(), "") << c.name;
  }
}

TEST(BootFlow, WrongSignatureEndsWithInvalidParameterAndNothingElse) {
  road r;
  r.fw.system_table.Hdr.Signature ^= 1ull << 40;  // the high half only
  const outcome o = r.boot();
  EXPECT_EQ(o.kind, end_kind::exited);
  EXPECT_EQ(o.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.text(), "");
  // Nothing is allocated and nothing printed before the signature check fails.
  EXPECT_EQ(r.fw.pool_allocations, 0u);
  EXPECT_EQ(r.memory.live_pages.size(), 0u);
}

TEST(BootFlow, CorruptPayloadPrintsThreeMessagesAndFreesTheBuffer) {
  struct { const char16_t* options; std::string text; } cases[] = {
      {u"", "EFI stub: WARNING: Decompression failed: LZMA data is corrupt\r\n"
            "EFI stub: ERROR: Failed to decompress kernel\r\n" + std::string(FAILED)},
      {u"quiet", "EFI stub: ERROR: Failed to decompress kernel\r\n" + std::string(FAILED)},
  };
  for (const auto& c : cases) {
    road r(c.options);
    test_payload::storage()[0] = 0x5e;  // properties byte out of range
    const outcome o = r.boot();
    EXPECT_EQ(o.kind, end_kind::exited);
    EXPECT_EQ(o.status, EFI_LOAD_ERROR);
    // quiet drops the warning but keeps both errors.
    EXPECT_EQ(r.text(), c.text);
    // The kernel buffer is freed after a failed decompression.
    EXPECT_EQ(r.memory.live_bytes(EfiLoaderCode), 0u);
  }
}

TEST(BootFlow, NoRoomForTheKernelBuffer) {
  // The first region ends at 16 MiB, and the second is one page. Neither offers a slot for the
  // buffer.
  road r(u"", {{0x100000, 0xf00, EfiConventionalMemory}, {0x20000000, 0x1000, EfiConventionalMemory}});
  const outcome o = r.boot();
  EXPECT_EQ(o.kind, end_kind::exited);
  EXPECT_EQ(o.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(r.text(), "EFI stub: ERROR: Failed to decompress kernel\r\n" + std::string(FAILED));
}

TEST(BootFlow, ExitThatReturnsHalts) {
  road r;
  // A zeroed signature sends the road straight to Exit.
  r.fw.system_table.Hdr.Signature = 0;
  // Exit returns EFI_SUCCESS instead of ending the image, and the stub must then halt.
  r.fw.fail_call("Exit", EFI_SUCCESS);
  EXPECT_TRUE(test_halt::halts([&] { r.boot(); }));
}

// Every firmware call before ExitBootServices, failed once in turn, on a
// firmware with a memory attribute protocol, Secure Boot on, an RNG, a
// "RandomSeed" variable, an earlier loader's entropy table and PCI
// functions, with the bus-master shutdown asked for.
TEST(BootFlow, FaultInjectionSweep) {
  // One injected failure: the service, which of its calls fails (1-based across the whole road),
  // and the expected end, Exit status and console text.
  struct expectation {
    const char* service;
    unsigned nth;
    end_kind kind;
    efi_status status;
    std::string text;
  };
  // Most rows expect only this line. The OutputString rows show it is printed in two calls, the
  // 10-character "EFI stub: " prefix and then the rest, so a failed call loses only its own piece.
  const std::string on = SECURE_BOOT_ON;
  const std::string decompress = "EFI stub: ERROR: Failed to decompress kernel\r\n" + std::string(FAILED);
  const std::string exit_boot = on + "EFI stub: ERROR: exit_boot() failed!\r\n" + std::string(FAILED);
  const std::string no_pci_buffer = on + "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
  const std::string no_pci_handles = on + "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
  const std::string no_memory = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
  const std::string no_seed =
      "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
  const std::string retaining = "EFI stub: WARNING: Retaining bootloader-supplied seed only";
  // Soft: the failure costs at most a message, and the boot still hands over.
  const auto soft = end_kind::handed_over;
  // Rows follow the order of calls on the successful road. A service's nth counts its calls across
  // every step, so AllocatePool 1 is the command line and AllocatePool 10 is the installed
  // snapshot.
  const expectation sweep[] = {
      // efi_firmware_entry
      {"HandleProtocol", 1, end_kind::exited, INJECTED,
       "EFI stub: ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n"},
      {"AllocatePages", 1, end_kind::exited, INJECTED, ""},               // the block
      {"LocateProtocol", 1, end_kind::handed_over, 0, on},                // no TPM to measure into
      {"AllocatePool", 1, end_kind::exited, EFI_OUT_OF_RESOURCES, ""},   // the command line
      // efi_stub_entry
      {"LocateProtocol", 2, end_kind::handed_over, 0, on},                // ignored: no protection
      {"AllocatePool", 2, end_kind::exited, INJECTED,                     // option copy
       "EFI stub: ERROR: Failed to parse options\r\n" + std::string(FAILED)},
      {"FreePool", 1, end_kind::handed_over, 0, on},                      // not acted on
      {"GetMemoryMap", 1, end_kind::exited, EFI_LOAD_ERROR, decompress},  // slot probe
      {"AllocatePool", 3, end_kind::exited, INJECTED, decompress},
      {"GetMemoryMap", 2, end_kind::exited, INJECTED, decompress},
      {"AllocatePages", 2, end_kind::exited, INJECTED, decompress},       // the buffer
      {"FreePool", 2, end_kind::handed_over, 0, on},
      {"SetMemoryAttributes", 1, end_kind::exited, INJECTED,
       "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n" + decompress},
      {"ClearMemoryAttributes", 1, end_kind::exited, INJECTED,
       "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n" + decompress},
      {"LocateDevicePath", 1, end_kind::exited, INJECTED,                // initrd by LoadFile2
       "EFI stub: ERROR: Failed to load initrd: 0x80000007\r\n" + std::string(FAILED)},
      {"GetVariable", 1, end_kind::handed_over, 0,                         // SecureBoot
       "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n"},
      {"GetVariable", 2, end_kind::handed_over, 0, on},                    // SetupMode: as 0
      {"GetVariable", 3, end_kind::handed_over, 0, on},                    // MokSBStateRT
      {"OutputString", 1, end_kind::handed_over, 0, on.substr(10)},        // console: unchecked
      {"OutputString", 2, end_kind::handed_over, 0, on.substr(0, 10)},
      // random seed: RNG, "RandomSeed" and an earlier loader's table
      {"LocateProtocol", 3, soft, 0, on},                                 // the variable alone
      {"GetVariable", 4, soft, 0, on},                                    // probe: the RNG alone
      {"AllocatePool", 4, soft, 0, on + no_memory + retaining},
      {"GetRNG", 1, soft, 0, on},
      {"GetVariable", 5, soft, 0, on},                                    // read: the RNG alone
      {"SetVariable", 1, soft, 0, on},                                    // not deleted: not used
      {"InstallConfigurationTable", 1, soft, 0, on + no_seed + retaining},
      {"FreePool", 3, soft, 0, on},                                       // the earlier table
      {"LocateProtocol", 4, end_kind::handed_over, 0, on},                // no TPM: no log to copy
      {"LocateHandle", 1, end_kind::handed_over, 0, on},                  // graphics: soft
      {"AllocatePool", 5, end_kind::handed_over, 0, on},                  // GOP handles
      {"LocateHandle", 2, end_kind::handed_over, 0, on},
      {"HandleProtocol", 2, end_kind::handed_over, 0, on},                // the GOP
      {"HandleProtocol", 3, end_kind::handed_over, 0, on},                // console-out tag
      {"FreePool", 4, end_kind::handed_over, 0, on},
      // option ROMs: soft, at most the node is lost
      {"LocateHandle", 3, soft, 0, on},
      {"AllocatePool", 6, soft, 0, no_pci_buffer},
      {"LocateHandle", 4, soft, 0, on},
      {"HandleProtocol", 4, soft, 0, on},                                 // the display
      {"HandleProtocol", 5, soft, 0, on},                                 // the bridge
      {"AllocatePool", 7, soft, 0, on + "EFI stub: ERROR: Failed to allocate memory for 'rom'\r\n"},
      {"PciRead", 1, soft, 0, on + "EFI stub: ERROR: Failed to read rom->vendor\r\n"},
      {"PciRead", 2, soft, 0, on + "EFI stub: ERROR: Failed to read rom->devid\r\n"},
      {"GetLocation", 1, soft, 0, on},
      {"FreePool", 5, soft, 0, on},
      // exit_boot
      {"GetMemoryMap", 3, end_kind::exited, EFI_LOAD_ERROR, exit_boot},   // exit probe
      {"AllocatePool", 8, end_kind::exited, INJECTED, exit_boot},
      {"GetMemoryMap", 4, end_kind::exited, INJECTED, exit_boot},
      {"FreePool", 6, end_kind::handed_over, 0, on},
      // bus-master shutdown: soft
      {"LocateHandle", 5, soft, 0, no_pci_handles},
      {"AllocatePool", 9, soft, 0, no_pci_buffer},
      {"LocateHandle", 6, soft, 0, no_pci_handles},
      {"HandleProtocol", 6, soft, 0, on},
      {"GetLocation", 2, soft, 0, on},
      {"HandleProtocol", 7, soft, 0, on},
      {"GetLocation", 3, soft, 0, on},
      {"PciRead", 3, soft, 0, on},
      {"DisconnectController", 1, soft, 0, on},
      {"HandleProtocol", 8, soft, 0, on},
      {"PciRead", 4, soft, 0, on},
      {"HandleProtocol", 9, soft, 0, on},
      {"PciRead", 5, soft, 0, on},
      {"PciRead", 6, soft, 0, on},
      {"PciWrite", 1, soft, 0, on + "EFI stub: ERROR: Failed to disable PCI busmastering\r\n"},
      {"FreePool", 7, soft, 0, on},
      // the installed snapshot
      {"GetMemoryMap", 5, end_kind::exited, EFI_LOAD_ERROR, exit_boot},   // installed copy
      {"AllocatePool", 10, end_kind::exited, INJECTED, exit_boot},
      {"InstallConfigurationTable", 2, end_kind::exited, INJECTED, exit_boot},
      {"GetMemoryMap", 6, end_kind::exited, INJECTED, exit_boot},
  };
  // efi=disable_early_pci_dma turns on the bus-master shutdown, so its calls happen and are swept.
  const char16_t* options = u"console=ttyS0 efi=disable_early_pci_dma";
  // Turns on every optional firmware feature so that each call the sweep names really happens.
  const auto prepared = [](road& r) {
    r.offer_memory_attribute();
    r.secure_boot_on();
    r.offer_rng();
    r.vars.set(u"RandomSeed", TAVRO_EFI_ENTROPY_TABLE_GUID, {0x5e, 0xed, 0x5e, 0xed, 0x42, 0x17});
    r.earlier_entropy_table();
    test_payload::set_text_length(0x3000);
    r.add_pci_functions();
  };
  // The sweep covers every call the successful road makes before the exit.
  {
    road r(options);
    prepared(r);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    std::map<std::string, unsigned> seen;
    // The clean road must make exactly as many calls of each service as the highest nth the sweep
    // names for it. Services absent from the sweep, such as FreePages, LocateHandleBuffer and
    // GetMemoryAttributes, read 0 from the map and must not be called at all.
    for (const auto& e : sweep) seen[e.service] = std::max(seen[e.service], e.nth);
    for (const char* s : {"HandleProtocol", "AllocatePages", "AllocatePool", "LocateProtocol",
                          "GetMemoryMap", "FreePool", "LocateHandle", "InstallConfigurationTable",
                          "FreePages", "LocateHandleBuffer", "OutputString", "GetMemoryAttributes",
                          "SetMemoryAttributes", "ClearMemoryAttributes", "GetVariable",
                          "SetVariable", "PciRead", "PciWrite", "GetLocation",
                          "DisconnectController", "GetRNG", "LocateDevicePath"})
      EXPECT_EQ(r.fw.calls(s), seen[s]) << s;
    // The fake records any call it was not set up to answer.
    EXPECT_TRUE(r.fw.unexpected_calls.empty());
  }
  for (const auto& e : sweep) {
    SCOPED_TRACE(std::string(e.service) + " #" + std::to_string(e.nth));
    road r(options);
    prepared(r);
    // Each row gets a fresh, fully prepared road, so the failed call is the only difference from
    // the clean run.
    r.fw.fail_call(e.service, INJECTED, e.nth);
    const outcome o = r.boot();
    EXPECT_EQ(o.kind, e.kind);
    // Only roads that end in Exit carry a status; handed-over rows list 0.
    if (e.kind == end_kind::exited) {
      EXPECT_EQ(o.status, e.status);
    }
    EXPECT_EQ(r.text(), e.text);
    EXPECT_EQ(r.fw.seed_frees, 0u) << "a freed block still held seed bytes";
    // No pool stays live but what is handed over, unless the firmware
    // refused to take it back.
    const std::set<const void*> owned = r.handed_over_pool();
    // When the failed call is FreePool, the firmware kept that block, so one extra live block is
    // expected.
    if (std::string(e.service) != "FreePool") {
      for (const auto& [block, p] : r.fw.live_pool) EXPECT_TRUE(owned.count(block)) << p.size;
    }
    if (e.kind != end_kind::exited) continue;
    // What may stay allocated: the block's page, the command line, the
    // kernel buffer once placed and the entropy table; no snapshot.
    EXPECT_EQ(r.flow.tables.size(), 1u);
    EXPECT_NE(r.flow.find_table(TAVRO_EFI_ENTROPY_TABLE_GUID), nullptr);
    EXPECT_LE(r.memory.live_pages.size(), 2u);
    for (const auto& [start, a] : r.memory.live_pages)
      EXPECT_TRUE((a.type == EfiLoaderData && a.pages == 1) || (a.type == EfiLoaderCode && start == 0x1800000));
    // No block is freed twice, no free hits a block the road did not allocate, and no page free is
    // malformed.
    EXPECT_EQ(r.fw.double_frees + r.fw.foreign_frees + r.memory.bad_page_frees, 0u);
  }
}

// The option ROM nodes come before the e820 extension node; the bridges
// stop mastering only when the option asks for it.
TEST(BootFlow, PciRomNodesPrecedeTheE820ExtensionAndBridgesStopOnRequest) {
  struct option_case {
    const char16_t* options;
    std::vector<std::string> log;
  } cases[] = {
      {u"", {}},
      {u"efi=disable_early_pci_dma", {"disconnect 1:0.0", "write 1:0.0 04=0103"}},
      {u"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
  };
  for (const auto& c : cases) {
    std::vector<memory_region> map = fake_memory::ovmf_like_map();
    // 140 regions push the e820 table past 128 entries, so an extension node must exist.
    for (unsigned i = 0; map.size() < 140; ++i)
      map.push_back({0x40000000 + u64(i) * 0x2000, 1, i % 2 ? EfiRuntimeServicesData : EfiACPIMemoryNVS});
    road r(c.options, map);
    r.add_pci_functions();
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    // With the option, the bridge at 1:0.0 is disconnected and 0x0103 is written at its offset 04,
    // while the display is left alone. A later no_disable_early_pci_dma in the same option cancels
    // it.
    EXPECT_EQ(r.pci.log, c.log);
    const auto nodes = r.setup_data();
    // Exactly two nodes: the ROM node first, then the e820 extension.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->type, SETUP_PCI);
    // The ROM node's length is the 0x200 ROM bytes plus 28.
    EXPECT_EQ(nodes[0]->len, r.rom.size() + 28);
    EXPECT_EQ(nodes[1]->type, SETUP_E820_EXT);
  }
}

TEST(BootFlow, NoCommandLineReleasesTheBlock) {
  road r;
  // The first AllocatePool is the command line copy. Its failure must release the block's page
  // with exactly one FreePages.
  r.fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES);
  const outcome o = r.boot();
  EXPECT_EQ(o.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(r.memory.live_pages.size(), 0u);
  EXPECT_EQ(r.fw.calls("FreePages"), 1u);
}

// With a TPM: the log copy's firmware calls, each failed in turn, cost at
// most a message; the boot goes on, and what stays allocated is what is
// handed over (the command line and the installed tables).
TEST(BootFlow, FaultInjectionSweepOfTheTpmLogCopy) {
  // Adds a TCG2 protocol with two logs: a crypto-agile log holding a header record and one event,
  // and a TCG 1.2 log with one event. It also installs an empty final-events table.
  struct tpm_road : road {
    fake_tcg2 tcg2;
    fake_tcg2_log log{tcg2};
    tpm_road() {
      fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
      tcg_event_log agile;
      agile.add(tcg_log_header_record({SHA1_BANK, SHA256_BANK}))
          .add(crypto_agile_event(9, EV_EVENT_TAG, {SHA1_BANK, SHA256_BANK}, {1, 2, 3}));
      log.tcg_2.log = agile;
      tcg_event_log old;
      old.add(tcg12_event(9, EV_EVENT_TAG, {4}));
      log.tcg_1_2.log = old;
      log.install_final_events(flow, 0, {});
    }
  };
  std::map<std::string, unsigned> at;
  {
    tpm_road r;
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    // Each service's call count when the log copy first asks the firmware for something. The
    // sweep's nth values below are built from these counts.
    at = r.log.calls_at_first_request;
    auto* table = static_cast<u8*>(r.flow.find_table(TAVRO_EFI_MEASURED_LOG_GUID));
    ASSERT_NE(table, nullptr);
    // Byte 8 of the installed table is the log format. The crypto-agile log is used when
    // GetEventLog succeeds.
    EXPECT_EQ(table[8], EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
    EXPECT_EQ(r.tcg2.hash_log_extend_calls.size(), 1u);  // the load options, before the copy
    EXPECT_TRUE(r.fw.unexpected_calls.empty());
  }
  // A failed GetEventLog falls back to the TCG 1.2 log. A failed lookup, allocation or table
  // install leaves no table and at most one message.
  struct tpm_failure {
    const char* service;
    unsigned nth;
    int format;  // of the installed table; 0: none
    std::string text;
  } sweep[] = {
      {"LocateProtocol", at["LocateProtocol"], 0, ""},
      {"GetEventLog", 1, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, ""},
      {"AllocatePool", at["AllocatePool"] + 1, 0, "EFI stub: ERROR: Unable to allocate memory for event log\r\n"},
      {"InstallConfigurationTable", at["InstallConfigurationTable"] + 1, 0, ""},
  };
  for (const auto& e : sweep) {
    SCOPED_TRACE(std::string(e.service) + " #" + std::to_string(e.nth));
    tpm_road r;
    r.fw.fail_call(e.service, INJECTED, e.nth);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    EXPECT_EQ(r.text(), e.text);
    auto* table = static_cast<u8*>(r.flow.find_table(TAVRO_EFI_MEASURED_LOG_GUID));
    EXPECT_EQ(table ? table[8] : 0, e.format);
    for (const auto& [block, p] : r.fw.live_pool) {
      // Every live pool block must be the command line or the VendorTable of an installed
      // configuration table.
      bool handed_over = reinterpret_cast<uintptr_t>(block) == param_block_ptr->hdr.cmd_line_ptr;
      for (const efi_configuration_table& t : r.flow.tables) handed_over |= t.VendorTable == block;
      EXPECT_TRUE(handed_over) << p.size;
    }
    EXPECT_EQ(r.fw.double_frees + r.fw.foreign_frees, 0u);
  }
}

TEST(BootFlow, GraphicsStepDescribesTheChosenModeOrFallsBackToUga) {
  // video=efifb:WxH picks the matching mode, mode=N picks mode N, and other video= options keep
  // the current mode. Without a GOP, a UGA protocol gives 1600x1200 and no line length. Without
  // either, the screen info stays 0.
  struct {
    const char* name;
    const char16_t* options;
    bool gop;
    bool uga;
    u8 video_type;
    u16 width, height;
    u32 line_length;
  } cases[] = {
      {"current mode", u"", true, false, VIDEO_TYPE_EFI, 1280, 800, 1280 * 4},
      {"resolution request", u"video=efifb:1024x768", true, false, VIDEO_TYPE_EFI, 1024, 768, 1024 * 4},
      {"mode number", u"video=efifb:mode=2", true, false, VIDEO_TYPE_EFI, 800, 600, 800 * 4},
      {"other video options pass by", u"video=vesafb:mode=2", true, false, VIDEO_TYPE_EFI, 1280, 800, 1280 * 4},
      {"no GOP: UGA", u"", false, true, VIDEO_TYPE_EFI, 1600, 1200, 0},
      {"no graphics at all", u"", false, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    road r(c.options);
    if (!c.gop) r.remove_gop();
    fake_uga uga(1600, 1200);
    int uga_handle;
    if (c.uga) r.flow.add_protocol(&uga_handle, EFI_UGA_DRAW_PROTOCOL_GUID, &uga.protocol);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    const screen_info& si = r.block()->screen_info;
    EXPECT_EQ(si.video_type, c.video_type);
    EXPECT_EQ(si.fb_width, c.width);
    EXPECT_EQ(si.fb_height, c.height);
    EXPECT_EQ(si.fb_line_length, c.line_length);
    // The GOP reports its frame buffer at 0xc0000000; the UGA path leaves fb_base 0.
    EXPECT_EQ(si.fb_base, c.gop ? 0xc0000000u : 0u);
    EXPECT_EQ(r.text(), "");
    // The graphics step leaves no pool block behind that is not handed over.
    EXPECT_EQ(r.leaked_pool_blocks(), 0u);
  }
}

// Counts of firmware calls at the graphics step's first call (its probe is
// the road's first LocateHandle) and at the next step's first call (the
// option ROM step's search for PCI I/O handles).
struct graphics_window {
  // Services whose calls inside the window are compared with the sweep.
  static inline const char* const services[] = {
      "LocateHandle", "AllocatePool", "FreePool", "HandleProtocol", "QueryMode", "SetMode",
      "CreateEvent", "SetTimer", "WaitForEvent", "ReadKeyStroke", "CloseEvent", "GetMode", "Stall"};
  // All members are static because locate is installed as a plain function pointer and cannot
  // capture the road.
  static inline road* on;
  static inline std::map<std::string, unsigned> start, end;
  static inline bool started, ended;
  static inline decltype(efi_boot_services::LocateHandle) locate_handle;

  static std::map<std::string, unsigned> counts() {
    std::map<std::string, unsigned> c;
    for (const char* s : services) c[s] = on->fw.calls(s);
    return c;
  }
  static efi_status locate(efi_locate_search_type t, const efi_guid* p, void* k, efi_uintn* n,
                           efi_handle* b) {
    // The road's first LocateHandle is the graphics probe. The snapshot is taken before the call
    // is passed on, so it excludes that call. The next search for PCI I/O handles marks the
    // window's end.
    if (!started) start = counts(), started = true;
    else if (!ended && *p == EFI_PCI_IO_PROTOCOL_GUID) end = counts(), ended = true;
    return locate_handle(t, p, k, n, b);
  }
  static void watch(road& r) {
    on = &r;
    started = ended = false;
    locate_handle = r.fw.boot_services.LocateHandle;
    // Saves the firmware's own LocateHandle and routes every call through locate.
    r.fw.boot_services.LocateHandle = locate;
  }
};

// The graphics calls of a mode list with its key wait, a resolution
// request and the UGA fallback, each failed once in turn: the boot goes on
// with at most a message, and no pool stays behind that is not handed over.
TEST(BootFlow, FaultInjectionSweepOfTheGraphicsStep) {
  enum graphics_road { LIST, RESOLUTION, UGA };
  // LIST lists the modes and waits for a key, RESOLUTION asks for 1024x768, and UGA has no GOP.
  struct road_setup {
    const char16_t* options;
    bool gop;
  } setups[] = {{u"video=efifb:list", true}, {u"video=efifb:1024x768", true}, {u"", false}};
  struct graphics_road_under_test : road {
    fake_uga uga{1600, 1200};
    graphics_road_under_test(const road_setup& setup) : road(setup.options) {
      if (!setup.gop) remove_gop();
      con_in.keys = {{10000000, {0, u'x'}}};  // after 1 s
      // The UGA sits on a display function's handle, which has PCI I/O.
      fake_pci_function& display = pci.add(0, 2, 0, 0x1234, 0x1111, 0x0300);
      // Puts the UGA protocol on the display function's handle, next to its PCI I/O.
      flow.add_protocol(display.handle(), EFI_UGA_DRAW_PROTOCOL_GUID, &uga.protocol);
    }
  };
  const std::string key_error = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
  const std::string not_found = "EFI stub: ERROR: Couldn't find requested mode\r\n";
  struct graphics_failure {
    graphics_road road;
    const char* service;
    unsigned nth;         // counted from the graphics step's first call
    u16 width;            // described afterwards
    std::string message;  // the text's end (after the list)
    bool stalls = false;  // the 10-second stall instead of the key
  } sweep[] = {
      {LIST, "LocateHandle", 2, 1600, ""},  // GOP handles unread: UGA
      {LIST, "AllocatePool", 1, 1600, ""},
      {LIST, "HandleProtocol", 1, 1600, ""},
      {LIST, "HandleProtocol", 2, 1280, ""},  // console-out tag: still the only GOP
      {LIST, "QueryMode", 1, 1280, ""},       // one line fewer
      {LIST, "QueryMode", 3, 1280, ""},
      {LIST, "FreePool", 1, 1280, ""},  // a mode record
      {LIST, "FreePool", 4, 1280, ""},  // the handle buffer
      {LIST, "CreateEvent", 1, 1280, key_error, true},
      {LIST, "SetTimer", 1, 1280, key_error, true},
      {LIST, "WaitForEvent", 1, 1280, key_error, true},
      {LIST, "ReadKeyStroke", 1, 1280, key_error, true},
      {LIST, "CloseEvent", 1, 1280, ""},
      {RESOLUTION, "LocateHandle", 2, 1600, ""},
      {RESOLUTION, "AllocatePool", 1, 1600, ""},
      {RESOLUTION, "HandleProtocol", 2, 1024, ""},
      {RESOLUTION, "QueryMode", 1, 1280, not_found},
      {RESOLUTION, "FreePool", 1, 1024, ""},
      {RESOLUTION, "SetMode", 1, 1280, "EFI stub: ERROR: Failed to set requested mode\r\n"},
      {RESOLUTION, "FreePool", 2, 1024, ""},
      {UGA, "LocateHandle", 1, 1600, ""},  // the GOP probe: UGA all the same
      {UGA, "LocateHandle", 2, 0, ""},     // the UGA probe
      {UGA, "AllocatePool", 1, 0, ""},
      {UGA, "LocateHandle", 3, 0, ""},
      {UGA, "HandleProtocol", 1, 0, ""},
      {UGA, "HandleProtocol", 2, 1600, ""},  // PCI I/O: the first UGA anyway
      {UGA, "GetMode", 1, 0, ""},
      {UGA, "FreePool", 1, 1600, ""},
  };
  for (int which : {LIST, RESOLUTION, UGA}) {
    SCOPED_TRACE(which);
    graphics_road_under_test r(setups[which]);
    graphics_window::watch(r);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    ASSERT_TRUE(graphics_window::ended);
    std::map<std::string, unsigned> seen;
    for (const auto& e : sweep)
      if (e.road == which) seen[e.service] = std::max(seen[e.service], e.nth);
    // Inside the window, each service must be called exactly as many times as the highest nth the
    // sweep names for that road.
    for (const char* s : graphics_window::services)
      EXPECT_EQ(graphics_window::end[s] - graphics_window::start[s], seen[s]) << s;
    EXPECT_TRUE(r.fw.unexpected_calls.empty());
  }
  for (const auto& e : sweep) {
    SCOPED_TRACE(std::to_string(e.road) + " " + e.service + " #" + std::to_string(e.nth));
    unsigned before;
    {
      // A clean probe road first measures how many calls of the service came before the graphics
      // step. The failed call is that count plus nth.
      graphics_road_under_test probe(setups[e.road]);
      graphics_window::watch(probe);
      ASSERT_EQ(probe.boot().kind, end_kind::handed_over);
      before = graphics_window::start[e.service];
    }
    graphics_road_under_test r(setups[e.road]);
    r.fw.fail_call(e.service, INJECTED, before + e.nth);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over);
    EXPECT_EQ(r.block()->screen_info.fb_width, e.width);
    const std::string text = r.text();
    if (e.road == LIST) {
      // In LIST the mode list is printed only when the GOP is the one described (width 1280). A
      // failure that moves the road to UGA prints no list.
      EXPECT_EQ(text.rfind("Available graphics modes are 0-2\r\n", 0), e.width == 1280 ? 0u : std::string::npos);
    }
    // The message must be the text's tail; an empty message always matches.
    EXPECT_EQ(text.size() >= e.message.size() ? text.substr(text.size() - e.message.size()) : text, e.message);
    EXPECT_EQ(text.find("ERROR") != std::string::npos, !e.message.empty()) << text;
    // When reading the key fails, the road makes one 10-second Stall (10,000,000 microseconds)
    // instead; otherwise it makes none.
    EXPECT_EQ(r.con_in.stalls, e.stalls ? std::vector<u32>{10000000} : std::vector<u32>{});
    // A failed FreePool leaves a block the firmware kept, so the leak check is skipped.
    if (strcmp(e.service, "FreePool") != 0) {
      EXPECT_EQ(r.leaked_pool_blocks(), 0u);
    }
    EXPECT_EQ(r.fw.double_frees + r.fw.foreign_frees, 0u);
  }
}

namespace {
// One path uses backslashes and one forward slashes. The second is opened as "b\\c.img", with its
// separators as backslashes and no leading one.
const char16_t* const TWO_FILES = u"console=ttyS0 initrd=\\a.img initrd=/b/c.img";

// Offers a LoadFile2 initrd, or puts the two files on the image's volume.
void give_initrd(road& r, bool by_files) {
  if (by_files) {
    // 5000 bytes of 0xa1 and 3000 of 0xc3, so the order of the files shows in the loaded data.
    r.own_volume.add(u"a.img", std::vector<u8>(5000, 0xa1));
    r.own_volume.add(u"b\\c.img", std::vector<u8>(3000, 0xc3));
  } else {
    r.load_file2.data = std::vector<u8>(6000, 0x5d);
    r.load_file2.add_to(r.flow);
  }
}

std::vector<u8> expected_initrd(bool by_files) {
  if (!by_files) return std::vector<u8>(6000, 0x5d);
  // The files are concatenated in the order the options name them.
  std::vector<u8> all(5000, 0xa1);
  all.insert(all.end(), 3000, 0xc3);
  return all;
}

const efi_initrd_record* initrd_table(const road& r) {
  return static_cast<const efi_initrd_record*>(r.flow.find_table(TAVRO_EFI_INITRD_MEDIA_GUID));
}
}  // namespace

TEST(BootFlow, TheInitrdReachesTheBlockAndItsTable) {
  for (bool by_files : {false, true}) {
    SCOPED_TRACE(by_files ? "files" : "LoadFile2");
    road r(TWO_FILES);
    give_initrd(r, by_files);
    ASSERT_EQ(r.boot().kind, end_kind::handed_over) << r.text();
    const boot_params* b = r.block();
    const efi_initrd_record* record = initrd_table(r);
    ASSERT_NE(record, nullptr);
    // The ramdisk fields equal the installed record, and the ext_ fields stay 0.
    EXPECT_EQ(b->hdr.ramdisk_image, record->start);
    EXPECT_EQ(b->hdr.ramdisk_size, record->length);
    EXPECT_EQ(b->ext_ramdisk_image | b->ext_ramdisk_size, 0u);
    const u8* data = reinterpret_cast<const u8*>(static_cast<uintptr_t>(record->start));
    EXPECT_EQ(std::vector<u8>(data, data + record->length), expected_initrd(by_files));
    // Every file handle the road opened has been closed.
    EXPECT_EQ(r.own_volume.open_handles(), 0u);
    // When LoadFile2 is offered it wins over the files named in the options, as the device-path
    // message shows.
    EXPECT_EQ(r.text(), by_files ? "EFI stub: Loaded initrd from command line option\r\n"
                                 : "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\r\n");
  }
}

TEST(BootFlow, NoinitrdAndAnEmptyInitrdLeaveTheRamdiskFieldsZero) {
  struct empty_case {
    const char* what;
    const char16_t* options;
    bool empty_probe;  // the LoadFile2 initrd probes as 0 bytes
    bool empty_load;   // it probes as its size, then loads 0 bytes
    bool table;
  } cases[] = {
      {"noinitrd", u"noinitrd initrd=a.img", false, false, false},
      {"probe of 0 bytes", u"", true, false, true},
      {"load of 0 bytes", u"", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    road r(c.options);
    give_initrd(r, false);
    // Both sources are offered in every case.
    give_initrd(r, true);
    if (c.empty_probe) r.load_file2.data.clear();
    if (c.empty_load) r.load_file2.loaded_size = 0;
    ASSERT_EQ(r.boot().kind, end_kind::handed_over) << r.text();
    const boot_params* b = r.block();
    EXPECT_EQ(b->hdr.ramdisk_image | b->hdr.ramdisk_size | b->ext_ramdisk_image | b->ext_ramdisk_size, 0u);
    // An empty LoadFile2 initrd still installs a record; noinitrd installs none.
    EXPECT_EQ(initrd_table(r) != nullptr, c.table);
    // No file is opened in any case; under noinitrd the named initrd= file is skipped too.
    EXPECT_EQ(r.own_volume.opened.size(), 0u);
  }
}

TEST(BootFlow, AMissingInitrdFileEndsTheRoadWithItsStatus) {
  road r(u"initrd=\\a.img initrd=/b/missing.img");
  give_initrd(r, true);
  const outcome o = r.boot();
  EXPECT_EQ(o.kind, end_kind::exited);
  // EFI_NOT_FOUND, which the second message prints as 0x8000000e.
  EXPECT_EQ(o.status, EFI_NOT_FOUND);
  EXPECT_EQ(r.text(), "EFI stub: ERROR: Failed to open file: b\\missing.img\r\n"
                      "EFI stub: ERROR: Failed to load initrd: 0x8000000e\r\n" + std::string(FAILED));
  // The first file's pages were released when the second file failed.
  EXPECT_EQ(r.memory.live_pages.size(), 2u);  // the block and the kernel buffer only
  EXPECT_EQ(r.own_volume.open_handles(), 0u);
}

// Every firmware call of the initrd roads, failed once in turn: the road
// ends in the hand-over or in Exit with the status it printed, no file
// handle stays open, and nothing stays allocated but what is handed over.
TEST(BootFlow, FaultSweepOverBothInitrdRoutes) {
  const char* const services[] = {"HandleProtocol", "AllocatePages", "AllocatePool", "LocateProtocol",
                                  "GetMemoryMap", "FreePool", "FreePages", "LocateHandle",
                                  "InstallConfigurationTable", "LocateDevicePath", "LoadFile",
                                  "OpenVolume", "Open", "GetInfo", "Read"};
  for (bool by_files : {false, true}) {
    std::map<std::string, unsigned> counts;
    {
      road r(TWO_FILES);
      give_initrd(r, by_files);
      ASSERT_EQ(r.boot().kind, end_kind::handed_over);
      // Call counts from a clean road on the same route; every call up to these counts is then
      // failed in turn.
      for (const char* s : services) counts[s] = r.fw.calls(s);
      // The route really read its data, so the sweep covers the read path.
      EXPECT_GT(counts[by_files ? "Read" : "LoadFile"], 0u);
    }
    for (const auto& [service, count] : counts) {
      for (unsigned nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE((by_files ? "files: " : "LoadFile2: ") + service + " #" + std::to_string(nth));
        road r(TWO_FILES);
        give_initrd(r, by_files);
        r.fw.fail_call(service, INJECTED, nth);
        const outcome o = r.boot();
        EXPECT_EQ(r.own_volume.open_handles(), 0u);
        EXPECT_EQ(r.fw.double_frees + r.fw.foreign_frees + r.memory.bad_page_frees +
                      r.own_volume.bad_closes, 0u);
        const efi_initrd_record* record = initrd_table(r);
        if (o.kind == end_kind::handed_over) {
          const boot_params* b = r.block();
          // A handed-over road may have dropped the initrd. If it kept one, the bytes must be
          // complete and in order.
          if (b->hdr.ramdisk_size == 0) continue;
          const u8* data = reinterpret_cast<const u8*>(static_cast<uintptr_t>(b->hdr.ramdisk_image));
          EXPECT_EQ(std::vector<u8>(data, data + b->hdr.ramdisk_size), expected_initrd(by_files));
          continue;
        }
        ASSERT_EQ(o.kind, end_kind::exited);
        EXPECT_NE(o.status, EFI_SUCCESS);
        const size_t at = r.text().find("Failed to load initrd: 0x");
        if (at != std::string::npos) {
          // The 25 characters of "Failed to load initrd: 0x" are skipped. The hex that follows
          // must equal the Exit status.
          EXPECT_EQ(std::stoul(r.text().substr(at + 25), nullptr, 16), o.status);
        }
        // Kept: the block, the kernel buffer, the command line, and an
        // initrd whose record was installed before a later step failed.
        const u32 block = param_block_ptr ? reinterpret_cast<uintptr_t>(param_block_ptr) : 0;
        for (const auto& [start, a] : r.memory.live_pages)
          EXPECT_TRUE(start == block || start == 0x1800000 || (record && start == record->start))
              << std::hex << start;
        // Pool may only be the command line or the installed initrd record.
        for (const auto& [pool, p] : r.fw.live_pool)
          EXPECT_TRUE(reinterpret_cast<uintptr_t>(pool) == (block ? param_block_ptr->hdr.cmd_line_ptr : 0) ||
                      pool == record)
              << p.size;
      }
    }
  }
}
