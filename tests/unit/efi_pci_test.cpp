// PCI option ROM nodes and the bus-master shutdown against fake PCI
// functions: what reaches the setup_data list, what is disconnected and
// written in which order, and what every failure costs.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/fake_firmware/fake_pci.h"
#include "uefi/efi_log.h"
#include "uefi/efi_pci_option_roms.h"
#include "uefi/efi_pci_quiesce.h"

using namespace fake_uefi;

namespace {
constexpr efi_status INJECTED = EFI_DEVICE_ERROR;
constexpr const char* NO_HANDLE_BUFFER = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
constexpr const char* NO_HANDLES = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";

// Deterministic bytes, so a node's copy can be compared with memcmp against the function's ROM.
std::vector<u8> rom_bytes(size_t size, u8 seed) {
  std::vector<u8> rom(size);
  for (size_t i = 0; i < size; ++i) rom[i] = static_cast<u8>(seed + i * 7);
  return rom;
}

// Each member is built on the one above it, so their order matters; the default log level lets
// error lines reach the console.
struct machine {
  fake_firmware fw;
  fake_memory memory{fw};
  fake_boot_flow flow{memory};
  fake_pci pci{flow};
  boot_params block{};
  machine() { stub_loglevel = STUB_LOGLEVEL_DEFAULT; }

  fake_pci_function& with_rom(u32 bus, u32 device, u16 vendor, u16 devid, std::vector<u8> rom) {
    fake_pci_function& f = pci.add(bus, device, 0, vendor, devid, 0x0200);
    f.rom = std::move(rom);
    f.attach_rom();
    return f;
  }
  // Walks the setup_data chain from the boot header through each next pointer until it reaches
  // zero.
  std::vector<const pci_rom_node*> nodes() const {
    std::vector<const pci_rom_node*> out;
    for (u64 at = block.hdr.setup_data; at; at = reinterpret_cast<const setup_data_node*>(at)->next)
      out.push_back(reinterpret_cast<const pci_rom_node*>(static_cast<uintptr_t>(at)));
    return out;
  }
  // Pool that is neither a linked node nor otherwise accounted for.
  size_t stray_pool() const {
    size_t stray = fw.live_pool_count();
    for (const pci_rom_node* n : nodes())
      if (fw.live_pool.count(const_cast<pci_rom_node*>(n))) --stray;
    return stray;
  }
  std::string text() const { return fw.con_out_text(); }
};

void expect_node(const pci_rom_node* n, const fake_pci_function& f, u16 vendor, u16 devid) {
  EXPECT_EQ(n->type, SETUP_PCI);
  // The length counts the 28 bytes of fixed fields plus the ROM; the pool size checked later is 16
  // bytes larger, for the header that len leaves out.
  EXPECT_EQ(n->len, f.rom.size() + 28);
  EXPECT_EQ(n->vendor, vendor);
  EXPECT_EQ(n->devid, devid);
  EXPECT_EQ(n->rom_length, f.rom.size());
  EXPECT_EQ(n->segment_number, f.segment);
  EXPECT_EQ(n->bus_number, f.bus);
  EXPECT_EQ(n->device_number, f.device);
  EXPECT_EQ(n->function_number, f.function);
  EXPECT_EQ(memcmp(n->rom_image, f.rom.data(), f.rom.size()), 0);
}
}  // namespace

// ---- option ROM nodes ----------------------------------------------------------

TEST(PciOptionRoms, NodesFollowTheListInHandleOrderWithIdsLocationAndBytes) {
  // With 0 or 2 nodes already in the chain, new nodes must be appended after them in handle order,
  // and the function without a ROM gets none.
  for (unsigned earlier : {0u, 2u}) {
    SCOPED_TRACE(earlier);
    machine m;
    setup_data_node existing[2] = {};
    for (unsigned i = 0; i < earlier; ++i) {
      existing[i].type = SETUP_E820_EXT;
      if (i) existing[i - 1].next = reinterpret_cast<uintptr_t>(&existing[i]);
    }
    if (earlier) m.block.hdr.setup_data = reinterpret_cast<uintptr_t>(&existing[0]);
    fake_pci_function& a = m.with_rom(0, 3, 0x8086, 0x100e, rom_bytes(0x600, 1));
    m.pci.add(0, 4, 0, 0x1af4, 0x1001, 0x0100);  // no ROM
    fake_pci_function& c = m.with_rom(2, 0, 0x1b36, 0x0005, rom_bytes(1, 9));
    c.segment = 1;
    c.function = 5;

    efi_add_pci_option_roms(&m.block);
    const auto nodes = m.nodes();
    ASSERT_EQ(nodes.size(), earlier + 2);
    for (unsigned i = 0; i < earlier; ++i)
      EXPECT_EQ(nodes[i], reinterpret_cast<const pci_rom_node*>(&existing[i]));
    expect_node(nodes[earlier], a, 0x8086, 0x100e);
    expect_node(nodes[earlier + 1], c, 0x1b36, 0x0005);
    EXPECT_EQ(nodes[earlier + 1]->next, 0u);
    EXPECT_EQ(m.fw.live_pool.at(const_cast<pci_rom_node*>(nodes[earlier])).type, EfiLoaderData);
    EXPECT_EQ(m.fw.live_pool.at(const_cast<pci_rom_node*>(nodes[earlier])).size, 0x600u + 44);
    EXPECT_EQ(m.stray_pool(), 0u);  // the handle buffer went back
    EXPECT_EQ(m.text(), "");
    EXPECT_TRUE(m.fw.unexpected_calls.empty());
    EXPECT_EQ(m.pci.bad_accesses, 0u);
  }
}

// RomSize is the firmware's word: it sizes the node and the copy only
// within 1 byte to 16 MiB, checked in all 64 bits.
TEST(PciOptionRoms, OnlyRomsOfOneByteTo16MiBWithAnImageGetANode) {
  // The ROM image is shared and one byte above the limit, so any accepted size can be copied from
  // it.
  static std::vector<u8> big(PCI_ROM_SIZE_LIMIT + 1, 0x5a);
  struct size_case {
    u64 rom_size;
    bool image;
    bool node;
  } cases[] = {
      {0, true, false},
      {1, true, true},
      {0x1000000, true, true},
      {0x1000001, true, false},
      {0x100000010ull, true, false},  // 16 bytes in the low half
      {~0ull, true, false},
      {16, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rom_size);
    machine m;
    fake_pci_function& f = m.pci.add(0, 3, 0, 0x8086, 0x100e, 0x0200);
    f.protocol.RomImage = c.image ? big.data() : nullptr;
    f.protocol.RomSize = c.rom_size;
    efi_add_pci_option_roms(&m.block);
    const auto nodes = m.nodes();
    ASSERT_EQ(nodes.size(), c.node ? 1u : 0u);
    // The first pool allocation is always the handle buffer, so a second one exists only when a
    // node is made.
    EXPECT_EQ(m.fw.pool_allocations, c.node ? 2u : 1u);  // handle buffer, node
    EXPECT_EQ(m.stray_pool(), 0u);
    if (!c.node) continue;
    EXPECT_EQ(nodes[0]->len, c.rom_size + 28);
    EXPECT_EQ(nodes[0]->rom_length, c.rom_size);
    EXPECT_EQ(nodes[0]->rom_image[c.rom_size - 1], 0x5a);
  }
}

// A failure for the first function costs its node only; the second still
// gets one.
TEST(PciOptionRoms, AFailingFunctionLosesItsNodeAlone) {
  struct failure_case {
    const char* what;
    void (*inject)(machine&, fake_pci_function& first);
    std::string text;
  } cases[] = {
      {"HandleProtocol", [](machine& m, fake_pci_function&) { m.fw.fail_call("HandleProtocol", INJECTED); }, ""},
      {"node allocation",
       [](machine& m, fake_pci_function&) { m.fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES, 2); },
       "EFI stub: ERROR: Failed to allocate memory for 'rom'\r\n"},
      {"vendor", [](machine&, fake_pci_function& f) { f.failing_reads.insert(0x00); },
       "EFI stub: ERROR: Failed to read rom->vendor\r\n"},
      {"device", [](machine&, fake_pci_function& f) { f.failing_reads.insert(0x02); },
       "EFI stub: ERROR: Failed to read rom->devid\r\n"},
      {"location", [](machine&, fake_pci_function& f) { f.fail_location = true; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine m;
    fake_pci_function& first = m.with_rom(0, 3, 0x8086, 0x100e, rom_bytes(512, 3));
    fake_pci_function& second = m.with_rom(0, 5, 0x1234, 0x1111, rom_bytes(1024, 4));
    c.inject(m, first);
    efi_add_pci_option_roms(&m.block);
    const auto nodes = m.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    expect_node(nodes[0], second, 0x1234, 0x1111);
    EXPECT_EQ(m.text(), c.text);
    EXPECT_EQ(m.stray_pool(), 0u);
    EXPECT_EQ(m.fw.double_frees + m.fw.foreign_frees, 0u);
  }
}

// ---- the handle buffer, for both operations --------------------------------------

struct locate_case {
  const char* what;
  const char* service;
  unsigned nth;
  efi_status status;
  unsigned pool_allocations;
  const char* rom_text;      // the option ROM step
  const char* quiesce_text;  // the bus-master shutdown
};

const locate_case LOCATE_CASES[] = {
    {"probe finds nothing", "LocateHandle", 1, EFI_NOT_FOUND, 0, "", ""},
    {"probe succeeds on no buffer", "LocateHandle", 1, EFI_SUCCESS, 0, "", ""},
    {"probe fails", "LocateHandle", 1, INJECTED, 0, "", NO_HANDLES},
    {"no buffer", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, 0, NO_HANDLE_BUFFER, NO_HANDLE_BUFFER},
    {"fill fails", "LocateHandle", 2, INJECTED, 1, "", NO_HANDLES},
};

class PciHandleBuffer : public testing::TestWithParam<locate_case> {};

TEST_P(PciHandleBuffer, FailuresEndTheStepWithNothingLeftBehind) {
  const locate_case& c = GetParam();
  for (bool quiesce : {false, true}) {
    SCOPED_TRACE(quiesce ? "quiesce" : "option ROMs");
    machine m;
    fake_pci_function& bridge = m.with_rom(0, 0x1c, 0x8086, 0x2448, rom_bytes(16, 1));
    // The bridge class word and a command word with bus mastering on give the quiesce step work to
    // do if it got that far.
    bridge.config[0x0a] = 0x0604;
    bridge.config[0x04] = 0x0007;
    m.fw.fail_call(c.service, c.status, c.nth);
    if (quiesce) efi_quiesce_pci_bridges();
    else efi_add_pci_option_roms(&m.block);
    EXPECT_EQ(m.text(), quiesce ? c.quiesce_text : c.rom_text);
    EXPECT_EQ(m.block.hdr.setup_data, 0u);
    EXPECT_TRUE(m.pci.log.empty());
    EXPECT_EQ(m.fw.pool_allocations, c.pool_allocations);
    EXPECT_EQ(m.fw.live_pool_count(), 0u);
    // No handle is examined in any row, so every failure happens before the per-function loop.
    EXPECT_EQ(m.fw.calls("HandleProtocol"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PciHandleBuffer, testing::ValuesIn(LOCATE_CASES),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// A firmware whose second search claims more handles than the buffer it
// was sized for: only the handles inside the buffer are used.
efi_status overclaiming_locate(efi_locate_search_type, const efi_guid*, void*, efi_uintn* size,
                               efi_handle* buffer) {
  fake_firmware::current().enter("LocateHandle");
  // Hands back one real handle but claims a size of four, to check that the count used is bounded
  // by the buffer.
  const std::vector<efi_handle> handles = {fake_boot_flow::current().handles.at(0).handle};
  if (!buffer) {
    *size = sizeof(efi_handle);
    return EFI_BUFFER_TOO_SMALL;
  }
  buffer[0] = handles[0];
  *size = 4 * sizeof(efi_handle);
  return EFI_SUCCESS;
}

TEST(PciHandleBufferSize, AClaimBeyondTheBufferReadsNoHandleOutsideIt) {
  for (bool quiesce : {false, true}) {
    SCOPED_TRACE(quiesce ? "quiesce" : "option ROMs");
    machine m;
    fake_pci_function& bridge = m.with_rom(0, 0x1c, 0x8086, 0x2448, rom_bytes(16, 1));
    bridge.config[0x0a] = 0x0604;
    m.fw.boot_services.LocateHandle = overclaiming_locate;
    if (quiesce) efi_quiesce_pci_bridges();
    else efi_add_pci_option_roms(&m.block);
    // Quiesce runs two passes, each calling HandleProtocol once per handle, so one handle gives
    // two calls; the ROM step gives one.
    EXPECT_EQ(m.fw.calls("HandleProtocol"), quiesce ? 2u : 1u);  // one per pass
    EXPECT_EQ(m.nodes().size(), quiesce ? 0u : 1u);
    EXPECT_EQ(m.stray_pool(), 0u);
  }
}

// ---- bus-master shutdown ---------------------------------------------------------

namespace {
// A root port listed first, so that its write coming after every
// disconnect shows the two passes, not handle order.
struct bus_machine : machine {
  // Arguments end with the class word and the command word; bit 2 of the command word is bus
  // mastering, set in 0x0107 and 0xfff4 and clear in 0x0003.
  fake_pci_function& root_port = pci.add(0, 0x1c, 0, 0x8086, 0x2448, 0x0604, 0x0107);
  fake_pci_function& host_vga = pci.add(0, 2, 0, 0x1234, 0x1111, 0x0300, 0x0003);
  fake_pci_function& nic = pci.add(1, 0, 0, 0x8086, 0x10d3, 0x0200, 0x0007);
  fake_pci_function& vga = pci.add(2, 0, 0, 0x1234, 0x1111, 0x0300, 0x0007);
  fake_pci_function& other_display = pci.add(2, 1, 0, 0x1af4, 0x1050, 0x0380, 0x0007);
  fake_pci_function& idle_bridge = pci.add(1, 1, 0, 0x1b36, 0x000c, 0x0604, 0x0003);
  fake_pci_function& deep_bridge = pci.add(3, 0, 0, 0x1b36, 0x000e, 0x0604, 0xfff4);
};
}  // namespace

// Functions on bus 0 and the VGA controller are not disconnected; bridges with bus mastering on
// then have bit 2 cleared, e.g. 0x0107 becomes 0x0103, and the idle bridge, with the bit already
// clear, is not written.
TEST(QuiescePciBridges, DisconnectsOffTheRootBusThenClearsBusMasterOnBridges) {
  bus_machine m;
  efi_quiesce_pci_bridges();
  const std::vector<std::string> expected = {
      "disconnect 1:0.0",  // the NIC
      "disconnect 2:1.0",  // a display controller that is not VGA-compatible
      "disconnect 1:1.0",  // a bridge off the root bus is a function like any other
      "disconnect 3:0.0",
      "write 0:1c.0 04=0103",  // only bit 2 changes
      "write 3:0.0 04=fff0",
  };
  EXPECT_EQ(m.pci.log, expected);
  EXPECT_EQ(m.text(), "");
  EXPECT_EQ(m.fw.live_pool_count(), 0u);
  EXPECT_TRUE(m.fw.unexpected_calls.empty());
  EXPECT_EQ(m.pci.bad_accesses, 0u);
}

// Per-function failures skip that function in that pass only; a refused
// disconnect changes nothing, a refused write is named and the next bridge
// is still written.
TEST(QuiescePciBridges, AFailingFunctionIsSkippedAndTheRestGoOn) {
  struct failure_case {
    const char* what;
    void (*inject)(bus_machine&);
    std::vector<std::string> log;
    std::string text;
  } cases[] = {
      {"NIC without protocol", [](bus_machine& m) { m.fw.fail_call("HandleProtocol", INJECTED, 3); },
       {"disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0", "write 0:1c.0 04=0103",
        "write 3:0.0 04=fff0"}, ""},
      {"NIC location", [](bus_machine& m) { m.nic.fail_location = true; },
       {"disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0", "write 0:1c.0 04=0103",
        "write 3:0.0 04=fff0"}, ""},
      {"NIC class word", [](bus_machine& m) { m.nic.failing_reads.insert(0x0a); },
       {"disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0", "write 0:1c.0 04=0103",
        "write 3:0.0 04=fff0"}, ""},
      {"disconnect refused", [](bus_machine& m) { m.pci.disconnect_status = INJECTED; },
       {"disconnect 1:0.0", "disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0",
        "write 0:1c.0 04=0103", "write 3:0.0 04=fff0"}, ""},
      {"root port class word", [](bus_machine& m) { m.root_port.failing_reads.insert(0x0a); },
       {"disconnect 1:0.0", "disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0",
        "write 3:0.0 04=fff0"}, ""},
      {"root port command", [](bus_machine& m) { m.root_port.failing_reads.insert(0x04); },
       {"disconnect 1:0.0", "disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0",
        "write 3:0.0 04=fff0"}, ""},
      {"root port write", [](bus_machine& m) { m.root_port.fail_writes = true; },
       {"disconnect 1:0.0", "disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0",
        "write 3:0.0 04=fff0"}, "EFI stub: ERROR: Failed to disable PCI busmastering\r\n"},
      {"root port without protocol in pass 2",
       [](bus_machine& m) { m.fw.fail_call("HandleProtocol", INJECTED, 8); },
       {"disconnect 1:0.0", "disconnect 2:1.0", "disconnect 1:1.0", "disconnect 3:0.0",
        "write 3:0.0 04=fff0"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bus_machine m;
    c.inject(m);
    efi_quiesce_pci_bridges();
    EXPECT_EQ(m.pci.log, c.log);
    EXPECT_EQ(m.text(), c.text);
    EXPECT_EQ(m.fw.live_pool_count(), 0u);
    EXPECT_EQ(m.fw.double_frees + m.fw.foreign_frees, 0u);
  }
}
