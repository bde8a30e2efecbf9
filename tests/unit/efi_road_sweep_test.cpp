// Two whole UEFI roads with every optional source present, each firmware
// call of a clean boot failed once in turn. After each case the road must
// end as its step allows (handed over with everything but what that step
// may lose, or exited with the step's status and message), and nothing may
// stay behind that is not handed over.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "extract/heap.h"
#include "extract/param_block.h"
#include "image/build_constants.h"
#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_conin.h"
#include "tests/fake_firmware/fake_device_path.h"
#include "tests/fake_firmware/fake_file_system.h"
#include "tests/fake_firmware/fake_graphics.h"
#include "tests/fake_firmware/fake_load_file2.h"
#include "tests/fake_firmware/fake_memory_attribute.h"
#include "tests/fake_firmware/fake_pci.h"
#include "tests/fake_firmware/fake_rng.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "tests/fake_firmware/fake_tcg2_log.h"
#include "tests/fake_firmware/fake_variables.h"
#include "tests/support/efi_road_end.h"
#include "tests/support/stub_option_state.h"
#include "tests/support/test_payload.h"
#include "uefi/efi_initrd_record.h"
#include "uefi/efi_log.h"
#include "uefi/efi_option_files.h"
#include "uefi/efi_random_seed.h"
#include "uefi/efi_secure_boot.h"
#include "uefi/efi_memory_map.h"
#include "uefi/efi_stub_entry.h"
#include "uefi/efi_tpm_event_log.h"
#include "uefi/option_flags.h"
#include "uefi/stub_globals.h"
#include "uefi/types/graphics_output.h"
#include "uefi/types/memory_attribute.h"
#include "uefi/types/pci_io.h"
#include "uefi/types/uga_draw.h"
#include "uefi/video_request.h"

using namespace fake_uefi;
using test_efi_road::end_kind;
using test_efi_road::outcome;

namespace {
// Every swept failure returns this status; AS_INJECTED rows expect Exit to receive it.
constexpr efi_status INJECTED = EFI_DEVICE_ERROR;

// Chooses between road A (LoadFile2 initrd, GOP video) and road B (initrd= files on the image's
// own volume, UGA video).
enum class initrd_by { load_file2, files };

// One firmware with every optional source present. Fakes are constructed in declaration order,
// which is why fw precedes memory, flow and vars, and tcg2 precedes the log built on it.
struct whole_road {
  fake_firmware fw;
  fake_memory memory{fw};
  fake_boot_flow flow{memory};
  fake_variables vars{fw};
  fake_memory_attribute attr;
  fake_pci pci{flow};
  fake_rng rng;
  fake_conin con_in{fw};
  fake_tcg2 tcg2;
  fake_tcg2_log log{tcg2};
  // Two GOP modes: road A asks for 1024x768, and the current_mode patch shows that 1280x800 is
  // kept when the requested mode cannot be set.
  fake_gop gop{{{1280, 800}, {1024, 768}}};
  fake_uga uga{1600, 1200};
  fake_volume own_volume;
  fake_device_path_from_text from_text;
  fake_load_file2 load_file2;
  efi_loaded_image_protocol loaded{};
  std::u16string options;
  int gop_handle = 0, device_handle = 0;
  std::vector<u8> rom = std::vector<u8>(0x200, 0x55);

  // Road B's options name two initrd files, one with a backslash path and one with a slash path,
  // while road A's options request a video mode instead.
  explicit whole_road(initrd_by source)
      : options(source == initrd_by::files ? u"console=ttyS0 initrd=\\a.img initrd=/b/c.img"
                                           : u"console=ttyS0 video=efifb:1024x768") {
    // The stub keeps state in globals between entries, and the sweep builds a fresh road per
    // failed call, so each road starts with those globals cleared.
    reset_stub_globals();
    test_payload::set_tiny_kernel(0x8cd000);
    test_payload::set_text_length(0x3000);
    loaded.LoadOptions = options.data();
    // Size in bytes of the UTF-16 options including the terminator, e.g. 30 characters give 62
    // bytes.
    loaded.LoadOptionsSize = (options.size() + 1) * 2;
    loaded.DeviceHandle = &device_handle;
    flow.add_protocol(flow.image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded);
    flow.add_protocol(&device_handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &own_volume.protocol);
    fw.install_protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &from_text.protocol);
    fw.install_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attr.protocol);
    fw.install_protocol(EFI_RNG_PROTOCOL_GUID, &rng.protocol);
    fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
    vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, {1});
    vars.set(u"SetupMode", EFI_GLOBAL_VARIABLE, {0});
    // Six seed bytes, so the clean boot's table holds 32 RNG bytes plus these 6. The SEED
    // expectations patch seed_length to 6, 32 or 0.
    vars.set(u"RandomSeed", TAVRO_EFI_ENTROPY_TABLE_GUID, {0x5e, 0xed, 0x5e, 0xed, 0x42, 0x17});
    // A crypto-agile event log with one tagged event in PCR 9, plus a final-events table with one
    // more event, for the TPM log step to copy.
    tcg_event_log agile;
    agile.add(tcg_log_header_record({SHA1_BANK, SHA256_BANK}))
        .add(crypto_agile_event(9, EV_EVENT_TAG, {SHA1_BANK, SHA256_BANK}, {1, 2, 3}));
    log.tcg_2.log = agile;
    log.install_final_events(flow, 1, {crypto_agile_event(9, EV_EVENT_TAG, {SHA1_BANK, SHA256_BANK}, {4})});
    // The display function carries an attached ROM, giving the option ROM step exactly one
    // SETUP_PCI node to hand over.
    fake_pci_function& display = pci.add(0, 2, 0, 0x1234, 0x1111, 0x0300, 0x0007);
    display.rom = rom;
    display.attach_rom();
    if (source == initrd_by::files) {
      own_volume.add(u"a.img", std::vector<u8>(5000, 0xa1));
      own_volume.add(u"b\\c.img", std::vector<u8>(3000, 0xc3));
      flow.add_protocol(display.handle(), EFI_UGA_DRAW_PROTOCOL_GUID, &uga.protocol);
    } else {
      load_file2.data = std::vector<u8>(6000, 0x5d);
      load_file2.add_to(flow);
      flow.add_protocol(&gop_handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.protocol);
      flow.add_protocol(&gop_handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
    }
    // Tables present before the image starts belong to the firmware, so the leftover check skips
    // them.
    for (const efi_configuration_table& t : flow.tables) firmware_tables.insert(t.VendorTable);
  }
  std::set<const void*> firmware_tables;  // installed before the image started

  // Clears the option state, the text-to-path protocol, the param block pointer, the heap bounds
  // and the memory attribute protocol.
  static void reset_stub_globals() {
    test_stub::reset_option_state();
    devpath_from_text = nullptr;
    param_block_ptr = nullptr;
    core_heap_base = core_heap_limit = core_heap_next = 0;
    core_heap_live = 0;
    memory_attribute_protocol = nullptr;
  }

  // test_efi_road::run reports how the road ended (handed over, exited, or stopped after
  // ExitBootServices) along with the status involved.
  outcome boot() {
    return test_efi_road::run([&] { efi_firmware_entry(flow.image_handle, &fw.system_table); });
  }
};

// The steps of the road, each opened by the first call that only it makes.
enum step { ENTRY, OPTIONS, KERNEL, INITRD, SECURE_BOOT, SEED, TPM_LOG, GRAPHICS, OPTION_ROMS, EXIT, STEPS };
// Names used in scoped traces and failure messages, indexed by step.
const char* const STEP_NAMES[STEPS] = {"entry", "options", "kernel", "initrd", "secure boot",
                                       "seed", "tpm log", "graphics", "option roms", "exit"};

// Watches a clean boot for the calls that open the steps and notes, for
// each step, where in the call log and in the console text it begins.
struct step_start {
  // SIZE_MAX means the step never opened. The position recorded is the call log's length when the
  // opening call arrives.
  size_t call = SIZE_MAX;  // index into the call log
  size_t output = 0;       // OutputString calls before it
  size_t tables = 0;       // configuration tables installed before it
};

// Hooks are plain function pointers swapped into the service tables, so all state is static. Each
// hook marks a step on the first call only that step makes, then forwards to the saved service. A
// step opens only after its predecessor has, so the same service can mark a later step:
// GetMemoryMap opens KERNEL first and EXIT only after OPTION_ROMS.
struct step_watch {
  static inline whole_road* on;
  static inline step_start starts[STEPS];
  static inline decltype(efi_boot_services::LocateProtocol) locate_protocol;
  static inline decltype(efi_boot_services::LocateDevicePath) locate_device_path;
  static inline decltype(efi_boot_services::LocateHandle) locate_handle;
  static inline decltype(efi_boot_services::GetMemoryMap) get_memory_map;
  static inline decltype(efi_runtime_services::GetVariable) get_variable;

  static void open(step s, step after) {
    // A step opens at most once, and never before the step it follows. This is what keeps an early
    // RNG or TCG2 lookup from opening SEED or TPM_LOG too soon.
    if (starts[s].call != SIZE_MAX || (after != ENTRY && starts[after].call == SIZE_MAX)) return;
    starts[s] = {on->fw.call_log.size(), on->fw.con_out_calls.size(), on->flow.tables.size()};
  }
  static efi_status watch_locate_protocol(const efi_guid* g, void* r, void** i) {
    if (*g == EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID) open(OPTIONS, ENTRY);
    if (*g == EFI_RNG_PROTOCOL_GUID) open(SEED, SECURE_BOOT);
    if (*g == EFI_TCG2_PROTOCOL_GUID) open(TPM_LOG, SEED);
    return locate_protocol(g, r, i);
  }
  static efi_status watch_locate_device_path(const efi_guid* g, efi_device_path_protocol** p,
                                             efi_handle* h) {
    if (*g == EFI_LOAD_FILE2_PROTOCOL_GUID) open(INITRD, KERNEL);
    return locate_device_path(g, p, h);
  }
  static efi_status watch_locate_handle(efi_locate_search_type t, const efi_guid* g, void* k,
                                        efi_uintn* n, efi_handle* b) {
    if (*g == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID) open(GRAPHICS, TPM_LOG);
    if (*g == EFI_PCI_IO_PROTOCOL_GUID) open(OPTION_ROMS, GRAPHICS);
    return locate_handle(t, g, k, n, b);
  }
  static efi_status watch_get_memory_map(efi_uintn* n, efi_memory_descriptor* m, efi_uintn* k,
                                         efi_uintn* d, u32* v) {
    open(KERNEL, OPTIONS);
    open(EXIT, OPTION_ROMS);
    return get_memory_map(n, m, k, d, v);
  }
  static efi_status watch_get_variable(const efi_char16* name, const efi_guid* g, u32* a, efi_uintn* n, void* d) {
    if (std::u16string(name) == u"SecureBoot") open(SECURE_BOOT, INITRD);
    return get_variable(name, g, a, n, d);
  }
  static void install(whole_road& r) {
    on = &r;
    for (step_start& s : starts) s = {};
    // ENTRY starts at the first call, with the firmware's own tables already counted.
    starts[ENTRY] = {0, 0, r.flow.tables.size()};
    efi_boot_services& bs = r.fw.boot_services;
    locate_protocol = std::exchange(bs.LocateProtocol, watch_locate_protocol);
    locate_device_path = std::exchange(bs.LocateDevicePath, watch_locate_device_path);
    locate_handle = std::exchange(bs.LocateHandle, watch_locate_handle);
    get_memory_map = std::exchange(bs.GetMemoryMap, watch_get_memory_map);
    get_variable = std::exchange(r.fw.runtime_services.GetVariable, watch_get_variable);
  }
  // Returns the latest opened step that starts at or before the call. For example, with SEED
  // opening at call 120 and TPM_LOG at 131, call 125 belongs to SEED. The result depends on the
  // starts left by the last install(), which is the clean boot's.
  static step of(size_t call) {
    step found = ENTRY;
    for (int s = ENTRY; s < STEPS; ++s)
      if (starts[s].call != SIZE_MAX && starts[s].call <= call) found = static_cast<step>(s);
    return found;
  }
};

// What the payload kernel receives, as far as the optional steps shape it.
struct handover {
  std::string command_line;
  std::vector<u8> initrd;
  bool initrd_record = false;
  u8 secure_boot = 0;
  u32 seed_length = 0;  // 0: no entropy table
  u8 log_format = 0;    // 0: no measured log table
  u32 log_size = 0;
  // Event IDs are read at byte 18 of each HashLogExtendEvent call's event. The patches remove
  // LOAD_OPTIONS_EVENT or INITRD_EVENT when a measurement is lost.
  std::vector<u32> measured;  // tagged event IDs, in order
  bool text_protected = false;
  u8 video_type = 0;
  u16 fb_width = 0, fb_height = 0;
  unsigned rom_nodes = 0;
  bool memory_map_table = false;
  bool operator==(const handover&) const = default;
};

// Lets gtest print a handover when a comparison fails; the command line and the initrd bytes are
// shown only as a size.
std::ostream& operator<<(std::ostream& out, const handover& h) {
  return out << "initrd " << h.initrd.size() << (h.initrd_record ? " +record" : "") << ", secure_boot "
             << int(h.secure_boot) << ", seed " << h.seed_length << ", log " << int(h.log_format) << "/"
             << h.log_size << ", measured " << h.measured.size() << ", protected " << h.text_protected
             << ", video " << int(h.video_type) << " " << h.fb_width << "x" << h.fb_height << ", roms "
             << h.rom_nodes << ", map table " << h.memory_map_table;
}

// The fake's physical addresses are usable pointers, so a u64 address from the param block
// converts directly.
template <typename T>
const T* address(u64 at) {
  return reinterpret_cast<const T*>(static_cast<uintptr_t>(at));
}

// Assembles the hand-over from the param block and the installed tables. The measured log's format
// is read at byte 8 and its size from the first 4 bytes. ROM nodes are counted by walking the
// setup_data list.
handover handed_over(const whole_road& r) {
  const boot_params* b = param_block_ptr;
  handover h;
  h.command_line = address<char>(b->hdr.cmd_line_ptr);
  const u8* initrd = address<u8>(b->hdr.ramdisk_image);
  h.initrd.assign(initrd, initrd + b->hdr.ramdisk_size);
  h.initrd_record = r.flow.find_table(TAVRO_EFI_INITRD_MEDIA_GUID) != nullptr;
  h.secure_boot = b->secure_boot;
  if (auto* seed = static_cast<const efi_entropy_table*>(r.flow.find_table(TAVRO_EFI_ENTROPY_TABLE_GUID)))
    h.seed_length = seed->length;
  if (auto* log = static_cast<const u8*>(r.flow.find_table(TAVRO_EFI_MEASURED_LOG_GUID))) {
    h.log_format = log[8];
    memcpy(&h.log_size, log, 4);
  }
  for (const hash_log_extend_call& c : r.tcg2.hash_log_extend_calls) {
    u32 id;
    memcpy(&id, &c.event[18], 4);
    h.measured.push_back(id);
  }
  h.text_protected = !r.attr.calls.empty();
  h.video_type = b->screen_info.video_type;
  h.fb_width = b->screen_info.fb_width;
  h.fb_height = b->screen_info.fb_height;
  for (u64 at = b->hdr.setup_data; at; at = address<setup_data_node>(at)->next)
    h.rom_nodes += address<setup_data_node>(at)->type == SETUP_PCI;
  h.memory_map_table = r.flow.find_table(TAVRO_EFI_MEMMAP_SNAPSHOT_GUID) != nullptr;
  return h;
}

constexpr u32 LOAD_OPTIONS_EVENT = 0x8F3B22ED, INITRD_EVENT = 0x8F3B22EC;
// A bit mask: an expectation applies to a road when e.roads & road is nonzero, and AB covers both
// roads.
enum roads { A = 1, B = 2, AB = 3 };  // A: LoadFile2 initrd and GOP; B: initrd= files and UGA
// A marker compared by content: the step's expected text is then taken from the clean boot's own
// output for that step.
const char* const SAME = "<the step's text of the clean boot>";
// Marks rows whose Exit status is the injected one rather than a status the stub chose itself.
constexpr u32 AS_INJECTED = 0;

// How failing the nth call of a service within a step ends the road. For
// a hand-over, text is the step's whole text and the patch what the
// hand-over loses against the clean boot's; for an exit, text is what the
// step prints up to Exit and status what Exit receives.
struct expectation {
  int roads;
  step in;
  const char* service;
  unsigned nth;  // within the step
  end_kind kind;
  u32 status;
  std::string text;
  void (*patch)(handover&) = nullptr;
};

const std::string FAILED = "EFI stub: ERROR: efi_stub_entry() failed!\r\n";
const std::string DECOMPRESS = "EFI stub: ERROR: Failed to decompress kernel\r\n" + FAILED;
const std::string EXIT_BOOT = "EFI stub: ERROR: exit_boot() failed!\r\n" + FAILED;
// Formats the status in hex, as the stub's message does, then appends the generic failure line.
std::string initrd_failed(efi_status status = INJECTED) {
  char text[64];
  snprintf(text, sizeof text, "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", status);
  return text + FAILED;
}
const std::string BY_LOAD_FILE2 = "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\r\n";
const std::string MEASURED = "EFI stub: Measured initrd data into PCR 9\r\n";
const std::string BY_FILES = "EFI stub: Loaded initrd from command line option\r\n";
const std::string NOT_MEASURED = "EFI stub: WARNING: Failed to measure data for event ";

void options_unmeasured(handover& h) { std::erase(h.measured, LOAD_OPTIONS_EVENT); }
void initrd_unmeasured(handover& h) { std::erase(h.measured, INITRD_EVENT); }
void no_video(handover& h) { h.video_type = 0, h.fb_width = h.fb_height = 0; }
void current_mode(handover& h) { h.fb_width = 1280, h.fb_height = 800; }
void no_log(handover& h) { h.log_format = 0, h.log_size = 0; }
void no_rom_node(handover& h) { h.rom_nodes = 0; }

// Seed rows: failing the RNG lookup or GetRNG leaves only the 6 variable bytes; failing the
// variable's probe, read or deletion leaves the 32 RNG bytes; failing the allocation or the
// installation leaves no table. The allocation failure is the only one that also prints a warning
// about it.
const expectation EXPECTED[] = {
    // efi_firmware_entry and the load options' measurement
    {AB, ENTRY, "HandleProtocol", 1, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n"},
    {AB, ENTRY, "AllocatePages", 1, end_kind::exited, AS_INJECTED, ""},  // the block
    {AB, ENTRY, "LocateProtocol", 1, end_kind::handed_over, 0, SAME,
     options_unmeasured},
    {AB, ENTRY, "AllocatePool", 1, end_kind::handed_over, 0, NOT_MEASURED + "1: 0x80000007\r\n",
     options_unmeasured},
    {AB, ENTRY, "HashLogExtendEvent", 1, end_kind::handed_over, 0, NOT_MEASURED + "1: 0x80000007\r\n",
     options_unmeasured},
    {AB, ENTRY, "AllocatePool", 2, end_kind::exited, EFI_OUT_OF_RESOURCES, ""},  // the command line
    // options
    {AB, OPTIONS, "LocateProtocol", 1, end_kind::handed_over, 0, SAME,
     [](handover& h) { h.text_protected = false; }},
    {AB, OPTIONS, "AllocatePool", 1, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to parse options\r\n" + FAILED},
    // the kernel buffer, the unpacking and the text protection
    {AB, KERNEL, "GetMemoryMap", 1, end_kind::exited, EFI_LOAD_ERROR, DECOMPRESS},
    {AB, KERNEL, "AllocatePool", 1, end_kind::exited, AS_INJECTED, DECOMPRESS},
    {AB, KERNEL, "GetMemoryMap", 2, end_kind::exited, AS_INJECTED, DECOMPRESS},
    {AB, KERNEL, "AllocatePages", 1, end_kind::exited, AS_INJECTED, DECOMPRESS},
    {AB, KERNEL, "SetMemoryAttributes", 1, end_kind::exited, AS_INJECTED,
     "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n" + DECOMPRESS},
    {AB, KERNEL, "ClearMemoryAttributes", 1, end_kind::exited, AS_INJECTED,
     "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n" + DECOMPRESS},
    // the initrd: LoadFile2
    {AB, INITRD, "LocateDevicePath", 1, end_kind::exited, AS_INJECTED, initrd_failed()},
    {A, INITRD, "HandleProtocol", 1, end_kind::exited, AS_INJECTED, initrd_failed()},
    {A, INITRD, "LoadFile", 1, end_kind::exited, EFI_LOAD_ERROR, initrd_failed(EFI_LOAD_ERROR)},
    {A, INITRD, "AllocatePages", 1, end_kind::exited, AS_INJECTED, initrd_failed()},
    {A, INITRD, "LoadFile", 2, end_kind::exited, EFI_LOAD_ERROR, initrd_failed(EFI_LOAD_ERROR)},
    {A, INITRD, "LocateProtocol", 1, end_kind::handed_over, 0, BY_LOAD_FILE2,
     initrd_unmeasured},
    {A, INITRD, "AllocatePool", 1, end_kind::handed_over, 0,
     BY_LOAD_FILE2 + NOT_MEASURED + "0: 0x80000007\r\n",
     initrd_unmeasured},
    {A, INITRD, "HashLogExtendEvent", 1, end_kind::handed_over, 0,
     BY_LOAD_FILE2 + NOT_MEASURED + "0: 0x80000007\r\n",
     initrd_unmeasured},
    {A, INITRD, "AllocatePool", 2, end_kind::exited, AS_INJECTED, BY_LOAD_FILE2 + MEASURED + initrd_failed()},
    {A, INITRD, "InstallConfigurationTable", 1, end_kind::exited, AS_INJECTED,
     BY_LOAD_FILE2 + MEASURED + initrd_failed()},
    // the initrd: files named by initrd=, on the image's own volume
    {B, INITRD, "LocateProtocol", 1, end_kind::handed_over, 0, SAME},          // no text conversion
    {B, INITRD, "ConvertTextToDevicePath", 0, end_kind::handed_over, 0, SAME},
    {B, INITRD, "LocateDevicePath", 2, end_kind::handed_over, 0, SAME},
    {B, INITRD, "LocateDevicePath", 3, end_kind::handed_over, 0, SAME},
    {B, INITRD, "HandleProtocol", 0, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to handle fs_proto\r\n" + initrd_failed()},
    {B, INITRD, "OpenVolume", 0, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to open volume\r\n" + initrd_failed()},
    {B, INITRD, "Open", 1, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to open file: a.img\r\n" + initrd_failed()},
    {B, INITRD, "Open", 2, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to open file: b\\c.img\r\n" + initrd_failed()},
    {B, INITRD, "GetInfo", 0, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to get file info\r\n" + initrd_failed()},
    {B, INITRD, "AllocatePages", 1, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to allocate memory for files\r\n" + initrd_failed()},
    {B, INITRD, "Read", 0, end_kind::exited, AS_INJECTED,
     "EFI stub: ERROR: Failed to read file\r\n" + initrd_failed()},
    {B, INITRD, "AllocatePool", 1, end_kind::exited, AS_INJECTED, BY_FILES + initrd_failed()},
    {B, INITRD, "InstallConfigurationTable", 1, end_kind::exited, AS_INJECTED, BY_FILES + initrd_failed()},
    // Secure Boot: SecureBoot, SetupMode (read as 0), MokSBStateRT
    {AB, SECURE_BOOT, "GetVariable", 1, end_kind::handed_over, 0,
     "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n",
     [](handover& h) { h.secure_boot = EFI_SECURE_BOOT_UNKNOWN; }},
    {AB, SECURE_BOOT, "GetVariable", 2, end_kind::handed_over, 0, SAME},
    {AB, SECURE_BOOT, "GetVariable", 3, end_kind::handed_over, 0, SAME},
    // the random seed: 32 RNG bytes and the 6 of "RandomSeed"
    {AB, SEED, "LocateProtocol", 1, end_kind::handed_over, 0, "", [](handover& h) { h.seed_length = 6; }},
    {AB, SEED, "GetVariable", 1, end_kind::handed_over, 0, "", [](handover& h) { h.seed_length = 32; }},
    {AB, SEED, "AllocatePool", 1, end_kind::handed_over, 0,
     "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n", [](handover& h) { h.seed_length = 0; }},
    {AB, SEED, "GetRNG", 1, end_kind::handed_over, 0, "", [](handover& h) { h.seed_length = 6; }},
    {AB, SEED, "GetVariable", 2, end_kind::handed_over, 0, "", [](handover& h) { h.seed_length = 32; }},
    {AB, SEED, "SetVariable", 1, end_kind::handed_over, 0, "", [](handover& h) { h.seed_length = 32; }},
    {AB, SEED, "InstallConfigurationTable", 1, end_kind::handed_over, 0,
     "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n",
     [](handover& h) { h.seed_length = 0; }},
    // the TPM event log copy
    {AB, TPM_LOG, "LocateProtocol", 1, end_kind::handed_over, 0, "", no_log},
    {AB, TPM_LOG, "GetEventLog", 1, end_kind::handed_over, 0, "", no_log},
    {AB, TPM_LOG, "AllocatePool", 1, end_kind::handed_over, 0,
     "EFI stub: ERROR: Unable to allocate memory for event log\r\n", no_log},
    {AB, TPM_LOG, "InstallConfigurationTable", 1, end_kind::handed_over, 0, "",
     no_log},
    // graphics: a GOP asked for 1024x768 (A), or the UGA fallback (B)
    {A, GRAPHICS, "LocateHandle", 1, end_kind::handed_over, 0, "", no_video},
    {A, GRAPHICS, "AllocatePool", 1, end_kind::handed_over, 0, "", no_video},
    {A, GRAPHICS, "LocateHandle", 2, end_kind::handed_over, 0, "", no_video},
    {A, GRAPHICS, "HandleProtocol", 1, end_kind::handed_over, 0, "", no_video},
    {A, GRAPHICS, "HandleProtocol", 2, end_kind::handed_over, 0, SAME},  // the console-out tag
    {A, GRAPHICS, "QueryMode", 1, end_kind::handed_over, 0, "EFI stub: ERROR: Couldn't find requested mode\r\n",
     current_mode},
    {A, GRAPHICS, "SetMode", 1, end_kind::handed_over, 0, "EFI stub: ERROR: Failed to set requested mode\r\n",
     current_mode},
    {B, GRAPHICS, "LocateHandle", 1, end_kind::handed_over, 0, SAME},  // the GOP probe: UGA all the same
    {B, GRAPHICS, "LocateHandle", 2, end_kind::handed_over, 0, "", no_video},
    {B, GRAPHICS, "AllocatePool", 1, end_kind::handed_over, 0, "", no_video},
    {B, GRAPHICS, "LocateHandle", 3, end_kind::handed_over, 0, "", no_video},
    {B, GRAPHICS, "HandleProtocol", 1, end_kind::handed_over, 0, "", no_video},
    {B, GRAPHICS, "HandleProtocol", 2, end_kind::handed_over, 0, SAME},  // PCI I/O: the first UGA anyway
    {B, GRAPHICS, "GetMode", 1, end_kind::handed_over, 0, "", no_video},
    // the option ROM of the display: at most its node is lost
    {AB, OPTION_ROMS, "LocateHandle", 0, end_kind::handed_over, 0, "", no_rom_node},
    {AB, OPTION_ROMS, "AllocatePool", 1, end_kind::handed_over, 0,
     "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n", no_rom_node},
    {AB, OPTION_ROMS, "HandleProtocol", 1, end_kind::handed_over, 0, "", no_rom_node},
    {AB, OPTION_ROMS, "AllocatePool", 2, end_kind::handed_over, 0,
     "EFI stub: ERROR: Failed to allocate memory for 'rom'\r\n", no_rom_node},
    {AB, OPTION_ROMS, "PciRead", 1, end_kind::handed_over, 0, "EFI stub: ERROR: Failed to read rom->vendor\r\n",
     no_rom_node},
    {AB, OPTION_ROMS, "PciRead", 2, end_kind::handed_over, 0, "EFI stub: ERROR: Failed to read rom->devid\r\n",
     no_rom_node},
    {AB, OPTION_ROMS, "GetLocation", 1, end_kind::handed_over, 0, "", no_rom_node},
    // exit_boot: its probe, its snapshot and the exit itself
    {AB, EXIT, "GetMemoryMap", 1, end_kind::exited, EFI_LOAD_ERROR, EXIT_BOOT},
    {AB, EXIT, "AllocatePool", 1, end_kind::exited, AS_INJECTED, EXIT_BOOT},
    {AB, EXIT, "GetMemoryMap", 2, end_kind::exited, AS_INJECTED, EXIT_BOOT},
    {AB, EXIT, "GetMemoryMap", 3, end_kind::exited, EFI_LOAD_ERROR, EXIT_BOOT},  // the installed copy
    {AB, EXIT, "AllocatePool", 2, end_kind::exited, AS_INJECTED, EXIT_BOOT},
    {AB, EXIT, "InstallConfigurationTable", 1, end_kind::exited, AS_INJECTED, EXIT_BOOT},
    {AB, EXIT, "GetMemoryMap", 4, end_kind::exited, AS_INJECTED, EXIT_BOOT},
    {AB, EXIT, "ExitBootServices", 1, end_kind::stopped_after_exit, AS_INJECTED, ""},
};

// Calls whose failure the stub does not act on, wherever they are made.
bool not_acted_on(const std::string& service) {
  // Failing these changes no outcome: the hand-over stays the clean one, and the text loses at
  // most the one line whose OutputString failed.
  return service == "OutputString" || service == "FreePool" || service == "Close";
}

// First match wins; a row with nth 0 stands for every call of that service within its step.
const expectation* expected_for(int road, step in, const std::string& service, unsigned nth) {
  for (const expectation& e : EXPECTED)
    if ((e.roads & road) && e.in == in && service == e.service && (e.nth == nth || e.nth == 0)) return &e;
  return nullptr;
}

// What a clean boot of the road gave: the calls, the hand-over, the text.
struct clean_boot {
  std::vector<std::string> calls;
  step_start starts[STEPS];
  handover given;
  std::vector<std::u16string> output;
  std::vector<efi_guid> tables;

  // Joins the console lines in [from, to), skipping left_out. Each UTF-16 unit is narrowed to a
  // char, which holds for the ASCII messages the stub prints.
  std::string text(size_t from, size_t to, size_t left_out = SIZE_MAX) const {
    std::string t;
    for (size_t i = from; i < to && i < output.size(); ++i)
      if (i != left_out)
        for (char16_t unit : output[i]) t.push_back(static_cast<char>(unit));
    return t;
  }
  // STEPS stands for the end of the output, so in + 1 after EXIT yields all remaining text.
  size_t output_at(int s) const { return s < STEPS ? starts[s].output : output.size(); }
};

// Nothing stays behind but what the payload kernel is handed, or, after an
// exit, what the steps before the failing one handed over: no pool block
// (but one whose FreePool failed), no pages, file handle or event.
void expect_nothing_left_over(const whole_road& r, const std::string& failed) {
  EXPECT_EQ(r.own_volume.open_handles(), 0u);
  EXPECT_EQ(r.own_volume.bad_closes + r.fw.double_frees + r.fw.foreign_frees + r.memory.bad_page_frees, 0u);
  EXPECT_EQ(r.fw.seed_frees, 0u) << "a freed block still held seed bytes";
  EXPECT_TRUE(r.con_in.open_events.empty());
  EXPECT_EQ(r.flow.calls_after_exit, 0u);
  EXPECT_TRUE(r.fw.unexpected_calls.empty());
  std::set<const void*> owned;
  const efi_initrd_record* record = nullptr;
  for (const efi_configuration_table& t : r.flow.tables) {
    // Only tables the stub installed are checked; the firmware's own tables are skipped.
    if (r.firmware_tables.count(t.VendorTable)) continue;
    EXPECT_TRUE(r.fw.live_pool.count(t.VendorTable)) << "an installed table was freed";
    owned.insert(t.VendorTable);
    if (t.VendorGuid == TAVRO_EFI_INITRD_MEDIA_GUID) record = static_cast<const efi_initrd_record*>(t.VendorTable);
  }
  const boot_params* b = param_block_ptr;
  if (b) {
    // The command line and every setup_data node are reached through the param block, so they
    // count as handed over, not as strays.
    owned.insert(address<void>(b->hdr.cmd_line_ptr));
    for (u64 at = b->hdr.setup_data; at; at = address<setup_data_node>(at)->next)
      owned.insert(address<void>(at));
  }
  unsigned strays = 0;
  for (const auto& [block, p] : r.fw.live_pool) strays += !owned.count(block);
  // A failed FreePool leaves exactly its own block live, so one stray is allowed only in that
  // case.
  EXPECT_LE(strays, failed == "FreePool" ? 1u : 0u) << "pool left behind";
  // Pages may stay only for the param block, at the fixed address 0x1800000, or at the initrd the
  // installed record points to.
  for (const auto& [start, a] : r.memory.live_pages)
    EXPECT_TRUE(start == reinterpret_cast<uintptr_t>(b) || start == 0x1800000 ||
                (record && start == record->start))
        << "pages left behind at 0x" << std::hex << start;
}

// Installs the step hooks only on this boot and requires every step to open. The starts it leaves
// behind are what step_watch::of() reads for the rest of the sweep.
clean_boot boot_cleanly(initrd_by source) {
  clean_boot clean;
  whole_road r(source);
  step_watch::install(r);
  EXPECT_EQ(r.boot().kind, end_kind::handed_over) << r.fw.con_out_text();
  for (int s = 0; s < STEPS; ++s) EXPECT_NE(step_watch::starts[s].call, SIZE_MAX) << STEP_NAMES[s];
  clean.calls = r.fw.call_log;
  std::copy(std::begin(step_watch::starts), std::end(step_watch::starts), clean.starts);
  clean.given = handed_over(r);
  clean.output = r.fw.con_out_calls;
  for (const efi_configuration_table& t : r.flow.tables) clean.tables.push_back(t.VendorGuid);
  expect_nothing_left_over(r, "");
  return clean;
}

// A failure in a step ends the road as the step's expectation says.
void expect_outcome(const whole_road& r, const outcome& o, const clean_boot& clean, step in,
                    const expectation& e) {
  const std::string text = r.fw.con_out_text();
  const std::string before = clean.text(0, clean.output_at(in));
  // For SAME, this step's own text is the clean boot's output between this step's start and the
  // next step's start.
  const std::string own = e.text == SAME ? clean.text(clean.output_at(in), clean.output_at(in + 1)) : e.text;
  ASSERT_EQ(o.kind, e.kind) << text;
  if (o.kind == end_kind::handed_over) {
    EXPECT_EQ(text, before + own + clean.text(clean.output_at(in + 1), SIZE_MAX));
    handover expected = clean.given;
    if (e.patch) e.patch(expected);
    EXPECT_EQ(handed_over(r), expected);
    return;
  }
  EXPECT_EQ(o.status, e.status == AS_INJECTED ? INJECTED : e.status);
  EXPECT_EQ(text, before + own);
  // After stopped_after_exit only the status and the text are checked; tables are not compared.
  if (o.kind != end_kind::exited) return;
  // The steps before the failing one keep their tables; its own are gone.
  std::vector<efi_guid> tables;
  for (const efi_configuration_table& t : r.flow.tables) tables.push_back(t.VendorGuid);
  // The clean boot's first N table GUIDs, where N is the count installed before the failing step
  // began. For example, with two tables before SEED, an exit in SEED must leave exactly those two.
  const auto kept = clean.tables.begin() + clean.starts[in].tables;
  EXPECT_EQ(tables, std::vector<efi_guid>(clean.tables.begin(), kept));
}

// Each call of the clean boot is failed once on a fresh road. A failed boot repeats the clean
// boot's calls up to the failing one, so the clean index still gives the step. The n-th call of
// the road picks the call to fail, and the k-th call within the step picks the expectation.
void sweep(initrd_by source) {
  const int road = source == initrd_by::load_file2 ? A : B;
  const clean_boot clean = boot_cleanly(source);
  std::set<const expectation*> used;
  std::map<std::string, unsigned> nth;
  std::map<std::pair<int, std::string>, unsigned> nth_in_step;
  for (size_t i = 0; i < clean.calls.size(); ++i) {
    const std::string& service = clean.calls[i];
    const unsigned n = ++nth[service];
    const step in = step_watch::of(i);
    const unsigned k = ++nth_in_step[{in, service}];
    SCOPED_TRACE(std::string(STEP_NAMES[in]) + ": " + service + " #" + std::to_string(k) +
                 " of the step, #" + std::to_string(n) + " of the road");
    whole_road r(source);
    r.fw.fail_call(service, INJECTED, n);
    const outcome o = r.boot();
    expect_nothing_left_over(r, service);
    if (not_acted_on(service)) {
      EXPECT_EQ(o.kind, end_kind::handed_over);
      // A failed OutputString loses only its own line, whose zero-based index is n - 1.
      EXPECT_EQ(r.fw.con_out_text(), clean.text(0, SIZE_MAX, service == "OutputString" ? n - 1 : SIZE_MAX));
      if (o.kind == end_kind::handed_over) {
        EXPECT_EQ(handed_over(r), clean.given);
      }
      continue;
    }
    const expectation* e = expected_for(road, in, service, k);
    if (!e) {
      ADD_FAILURE() << "no expectation; the road ended " << testing::PrintToString(o.kind) << " with 0x" << std::hex
                    << o.status << ", text: " << r.fw.con_out_text();
      continue;
    }
    used.insert(e);
    expect_outcome(r, o, clean, in, *e);
  }
  // Every row for this road must be met by some call, so a row whose service or nth the stub no
  // longer reaches is reported.
  for (const expectation& e : EXPECTED) {
    if ((e.roads & road) && !used.count(&e)) {
      ADD_FAILURE() << "an expectation no call meets: " << STEP_NAMES[e.in] << " " << e.service << " #" << e.nth;
    }
  }
}
}  // namespace

// Road A: the initrd comes through LoadFile2 and the video through a GOP.
TEST(WholeRoadSweep, LoadFile2InitrdAndGop) { sweep(initrd_by::load_file2); }
// Road B: the initrd comes from initrd= files and the video from UGA.
TEST(WholeRoadSweep, InitrdFilesAndUga) { sweep(initrd_by::files); }
