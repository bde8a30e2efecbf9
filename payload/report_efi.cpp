#include "payload/report_efi.h"

#include "payload/memory_window.h"
#include "payload/report.h"

namespace {
// EFI_SYSTEM_TABLE for IA-32: 24-byte header, then 32-bit fields.
constexpr uint32_t SYSTAB_NUMBER_OF_TABLES = 64;
constexpr uint32_t SYSTAB_CONFIGURATION_TABLE = 68;
constexpr uint32_t SYSTAB_MIN_SIZE = 72;
constexpr uint64_t SYSTAB_SIGNATURE = 0x5453595320494249;  // "IBI SYST"
constexpr uint32_t CONFIG_ENTRY_SIZE = 20;                  // GUID + 32-bit pointer
constexpr uint32_t TABLE_COUNT_LIMIT = 256;
constexpr uint32_t DUMP_LIMIT = 0x40000;
constexpr uint32_t OTHER_TABLE_DUMP = 64;

using guid_bytes = uint8_t[16];

// EFI_TCG2_FINAL_EVENTS_TABLE: NumberOfEvents crypto-agile events after 16
// bytes, walked with the digest sizes of the TPM's hash algorithms. The walk
// ends at an algorithm it does not know or at DUMP_LIMIT.
uint32_t digest_size(uint16_t algorithm) {
  switch (algorithm) {
    case 0x0004: return 20;  // SHA-1
    case 0x000b: return 32;  // SHA-256
    case 0x000c: return 48;  // SHA-384
    case 0x000d: return 64;  // SHA-512
    case 0x0012: return 32;  // SM3-256
    default: return 0;
  }
}

uint32_t final_events_size(uint32_t table) {
  if (!identity_readable(table, 16 + DUMP_LIMIT)) return 0;
  const uint64_t start = static_cast<uint64_t>(table) + 16, limit = start + DUMP_LIMIT;
  uint64_t at = start;
  for (uint32_t i = phys_read32(table + 8); i > 0; --i) {
    uint64_t p = at + 12;
    bool sized = p + 4 <= limit;
    for (uint32_t d = sized ? phys_read32(at + 8) : 0; d > 0 && sized; --d) {
      const uint32_t length = digest_size(phys_read32(p) & 0xffff);
      p += 2 + length;
      sized = length != 0 && p + 4 <= limit;
    }
    if (!sized) break;
    p += 4 + static_cast<uint64_t>(phys_read32(p));
    if (p > limit) break;
    at = p;
  }
  return static_cast<uint32_t>(at - start);
}

// The tables the boot stub installs, and the firmware's final events table,
// with where their size is found: size = fixed + the u32 at
// size_field_offset (or fixed alone), or fixed + what size_of says.
struct known_table {
  const char* kind;
  guid_bytes guid;
  uint32_t fixed;
  int32_t size_field_offset;
  uint32_t (*size_of)(uint32_t table);
};

const known_table KNOWN_TABLES[] = {
    // memory map snapshot: 20-byte header, then BufferSize bytes of descriptors
    {"memmap", {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}, 20, 16, nullptr},
    // initrd location record: start, length
    {"initrd", {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}, 8, -1, nullptr},
    // entropy table: length, then the seed bytes
    {"entropy", {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}, 4, 0, nullptr},
    // measured log table: log_size, final_events_size, log_format, log, 3 zero bytes
    {"tpmlog", {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}, 12, 0, nullptr},
    // EFI_TCG2_FINAL_EVENTS_TABLE: Version, NumberOfEvents, the events
    {"tcgfinal", {0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}, 16, -1,
     final_events_size},
};

bool guid_equal(uint64_t address, const guid_bytes& guid) {
  const volatile uint8_t* p = phys_ptr<uint8_t>(address);
  for (int i = 0; i < 16; ++i)
    if (p[i] != guid[i]) return false;
  return true;
}

const char HEX[] = "0123456789abcdef";

void put_guid_bytes(const volatile uint8_t* p, const int* order, int count) {
  for (int i = 0; i < count; ++i) {
    char pair[3] = {HEX[p[order[i]] >> 4], HEX[p[order[i]] & 0xf], 0};
    report_text(pair);
  }
}

// Registry form: Data1, Data2 and Data3 are little-endian in memory.
void put_guid(uint64_t address) {
  const volatile uint8_t* p = phys_ptr<uint8_t>(address);
  static const int d1[] = {3, 2, 1, 0}, d2[] = {5, 4}, d3[] = {7, 6}, d4[] = {8, 9},
                   d5[] = {10, 11, 12, 13, 14, 15};
  put_guid_bytes(p, d1, 4);
  report_text("-");
  put_guid_bytes(p, d2, 2);
  report_text("-");
  put_guid_bytes(p, d3, 2);
  report_text("-");
  put_guid_bytes(p, d4, 2);
  report_text("-");
  put_guid_bytes(p, d5, 6);
}

void report_table(uint32_t index, uint64_t entry) {
  int32_t i = static_cast<int32_t>(index);
  uint32_t table = phys_read32(entry + 16);
  report_key("efi.table", i, "guid");
  put_guid(entry);
  report_end_line();
  report_key("efi.table", i, "addr");
  report_hex32(table);
  report_end_line();

  const char* kind = "other";
  uint64_t size = OTHER_TABLE_DUMP;
  for (const known_table& k : KNOWN_TABLES) {
    if (!guid_equal(entry, k.guid)) continue;
    kind = k.kind;
    size = k.fixed;
    if (k.size_field_offset >= 0 && identity_readable(table, k.size_field_offset + 4))
      size += phys_read32(table + k.size_field_offset);
    if (k.size_of) size += k.size_of(table);
  }
  report_key("efi.table", i, "kind");
  report_text(kind);
  report_end_line();
  report_key("efi.table", i, "len");
  report_dec(static_cast<uint32_t>(size));
  report_end_line();
  if (size > DUMP_LIMIT || !identity_readable(table, size)) {
    report_key("efi.table", i, "error");
    report_text(size > DUMP_LIMIT ? "too_large" : "unmapped");
    report_end_line();
    return;
  }
  report_key("efi.table", i, "hex");
  report_bytes(reinterpret_cast<const void*>(table), static_cast<uint32_t>(size));
  report_end_line();
}
}  // namespace

void report_efi(const boot_params& bp) {
  const efi_info& efi = bp.efi_info;
  report_key("efi.signature");
  report_bytes(efi.firmware_signature, 4);
  report_end_line();
  const char el32[4] = {'E', 'L', '3', '2'};
  for (int i = 0; i < 4; ++i)
    if (efi.firmware_signature[i] != el32[i]) return;

  uint64_t systab = efi.system_table | (static_cast<uint64_t>(efi.system_table_hi) << 32);
  report_key("efi.systab");
  report_hex64(systab);
  report_end_line();
  if (!identity_readable(systab, SYSTAB_MIN_SIZE)) {
    report_line_text("efi.error", "systab_unmapped");
    return;
  }
  if (phys_read64(systab) != SYSTAB_SIGNATURE) {
    report_line_text("efi.error", "systab_signature");
    return;
  }
  uint32_t count = phys_read32(systab + SYSTAB_NUMBER_OF_TABLES);
  uint32_t tables = phys_read32(systab + SYSTAB_CONFIGURATION_TABLE);
  report_line_dec("efi.tables", count);
  report_line_hex32("efi.tables_addr", tables);
  if (count > TABLE_COUNT_LIMIT || !identity_readable(tables, count * CONFIG_ENTRY_SIZE)) {
    report_line_text("efi.error", "tables_unreadable");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) report_table(i, tables + i * CONFIG_ENTRY_SIZE);
}
