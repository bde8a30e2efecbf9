/*
 * Finds the physical address of the ACPI RSDP by trying three sources in turn: an address already
 * stored in the parameter block, then the UEFI configuration table reached through the system
 * table that efi_info names, then a scan of the BIOS memory areas. The UEFI path works only below
 * 4 GiB, because firmware_kind rejects tables whose high address halves are set. Each lookup
 * derives the 32- or 64-bit table layout again from that kind. firmware_config_table supplies the
 * table address and entry count that firmware_vendor_table then walks.
 */
#include "extract/acpi_root.h"

#include "extract/console.h"
#include "extract/memory.h"
#include "extract/param_block.h"
#include "extract/phys_memory.h"

const firmware_guid EFI_ACPI_20_TABLE_GUID = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
const firmware_guid ACPI_TABLE_GUID = {
    0xeb9d2d30, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

namespace {

// Where the two firmware widths keep the configuration table in the
// system table, and how large one of its entries is.
struct uefi_layout {
  u32 entry_count_offset;
  u32 table_offset;
  // Stride between entries: 16 GUID bytes, then the vendor table pointer, which is 4 bytes wide in
  // the 32-bit layout and 8 in the 64-bit one.
  u32 entry_size;
};
constexpr uefi_layout UEFI32_LAYOUT = {0x40, 0x44, 20};
constexpr uefi_layout UEFI64_LAYOUT = {0x68, 0x70, 24};
// The GUID fills bytes 0 to 15 of an entry, so the vendor table pointer follows at 16.
constexpr u32 ENTRY_VENDOR_TABLE = 0x10;

constexpr int ERROR_INVALID = -22;

// The word at this address holds a real-mode segment; shifting it left by 4 gives the base, so
// 0x9fc0 gives 0x9fc00.
constexpr u32 EBDA_SEGMENT_POINTER = 0x40e;
constexpr u16 EBDA_SEGMENT_FLOOR = 0x40;
constexpr u32 EBDA_SEARCH_LENGTH = 0x400;
constexpr u32 BIOS_ROM_START = 0xe0000;
constexpr u32 BIOS_ROM_END = 0x100000;
constexpr u32 RSDP_ALIGNMENT = 16;
constexpr u32 RSDP_V1_LENGTH = 20;
constexpr u32 RSDP_V2_LENGTH = 36;
constexpr u32 RSDP_REVISION = 15;

const uefi_layout& layout_of(int kind) {
  return kind == FIRMWARE_UEFI64 ? UEFI64_LAYOUT : UEFI32_LAYOUT;
}

u8 byte_sum(const u8* p, u32 length) {
  u8 sum = 0;
  for (u32 i = 0; i < length; ++i) sum = static_cast<u8>(sum + p[i]);
  return sum;
}

bool is_rsdp(u32 address) {
  const u8* p = phys_ptr(address);
  if (bytes_differ(p, "RSD PTR ", 8)) return false;
  if (byte_sum(p, RSDP_V1_LENGTH) != 0) return false;
  // Revision 0 or 1 needs only the 20-byte checksum; a later revision must also have its 36-byte
  // checksum come out to zero.
  return p[RSDP_REVISION] <= 1 || byte_sum(p, RSDP_V2_LENGTH) == 0;
}

// First RSDP on a 16-byte boundary in [start, end), or 0.
u32 scan_for_rsdp(u32 start, u32 end) {
  for (u32 address = start; address < end; address += RSDP_ALIGNMENT) {
    if (is_rsdp(address)) return address;
  }
  return 0;
}

u32 bios_search() {
  u16 segment = phys_read16(EBDA_SEGMENT_POINTER);
  // A segment of 0x40 or less is treated as absent; otherwise only the first 0x400 bytes are
  // searched before falling back to the ROM range.
  if (segment > EBDA_SEGMENT_FLOOR) {
    u32 ebda = static_cast<u32>(segment) << 4;
    u32 found = scan_for_rsdp(ebda, ebda + EBDA_SEARCH_LENGTH);
    if (found) return found;
  }
  return scan_for_rsdp(BIOS_ROM_START, BIOS_ROM_END);
}

u32 uefi_search(const boot_params* block) {
  // Halts instead of returning, because efi_info claimed UEFI and a missing system or
  // configuration table is treated as fatal.
  if (firmware_system_table(block) == 0)
    fatal_error("EFI support advertised, but unable to locate system table.");
  u32 table = 0;
  u32 count = 0;
  if (firmware_config_table(block, &table, &count) != 0 || table == 0)
    fatal_error("EFI config table not found.");
  u32 found = firmware_vendor_table(block, table, count, EFI_ACPI_20_TABLE_GUID);
  // EFI_ACPI_20_TABLE_GUID is preferred; ACPI_TABLE_GUID is looked up only when that search gives
  // 0.
  if (!found) found = firmware_vendor_table(block, table, count, ACPI_TABLE_GUID);
  return found;
}

}  // namespace

int firmware_kind(const boot_params* block) {
  const efi_info& info = block->efi_info;
  int kind = FIRMWARE_NONE;
  if (!bytes_differ(info.firmware_signature, "EL64", 4))
    kind = FIRMWARE_UEFI64;
  else if (!bytes_differ(info.firmware_signature, "EL32", 4))
    kind = FIRMWARE_UEFI32;
  // Tables above 4 GiB are out of reach with paging off.
  if (info.system_table_hi != 0 || info.memory_map_hi != 0) kind = FIRMWARE_NONE;
  return kind;
}

u32 firmware_system_table(const boot_params* block) { return block->efi_info.system_table; }

int firmware_config_table(const boot_params* block, u32* table, u32* count) {
  if (!table || !count) return ERROR_INVALID;
  u32 system_table = firmware_system_table(block);
  if (system_table == 0) return ERROR_INVALID;
  int kind = firmware_kind(block);
  if (kind == FIRMWARE_NONE) return ERROR_INVALID;
  const uefi_layout& layout = layout_of(kind);
  *count = phys_read32(system_table + layout.entry_count_offset);
  *table = phys_read32(system_table + layout.table_offset);
  return 0;
}

u32 firmware_vendor_table(const boot_params* block, u32 table, u32 count, firmware_guid guid) {
  int kind = firmware_kind(block);
  // With count 0 no entry is read, whatever table holds.
  if (kind == FIRMWARE_NONE || count == 0) return 0;
  const uefi_layout& layout = layout_of(kind);
  for (u32 i = 0; i < count; ++i) {
    // Example: in the 64-bit layout, entry 2 starts at table + 48 and its vendor pointer at table
    // + 64.
    u32 entry = table + i * layout.entry_size;
    u32 vendor_table = phys_read32(entry + ENTRY_VENDOR_TABLE);
    // An entry above 4 GiB ends the search: nothing there is reachable and
    // the firmware's later entries are not trusted either.
    if (kind == FIRMWARE_UEFI64 && phys_read32(entry + ENTRY_VENDOR_TABLE + 4) != 0) return 0;
    // bytes_differ gives 0 on a match, and only the low half read above is returned.
    if (bytes_differ(phys_ptr(entry), &guid, sizeof guid) == 0) return vendor_table;
  }
  return 0;
}

u64 acpi_root_locate() {
  const boot_params* block = param_block_ptr;
  // A loader-supplied address is returned as is, without reading any memory.
  if (block->acpi_rsdp_addr != 0) return block->acpi_rsdp_addr;
  if (firmware_kind(block) != FIRMWARE_NONE) {
    u32 found = uefi_search(block);
    if (found) return found;
  }
  // Also reached when the UEFI tables hold neither GUID; gives 0 when both scans find nothing.
  return bios_search();
}
