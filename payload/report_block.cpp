/*
 * Writes the report sections drawn from the entry register snapshot and the boot parameter block:
 * registers, a raw hex dump of the block, and the command line, e820 table, setup_data chain and
 * initrd it names. Each address the block names is checked with identity_readable before any byte
 * is read. Outside that window, the section writes an error line instead. Walks over
 * loader-supplied data have fixed limits on scan length, node count and dump size, so a bad
 * pointer or a looping chain still ends.
 */
#include "payload/report_block.h"

#include "payload/crc32.h"
#include "payload/entry_state.h"
#include "payload/memory_window.h"
#include "payload/report.h"

namespace {
// Each dump line holds 64 bytes, which is 128 hex digits, keyed by its offset.
constexpr uint32_t BLOCK_LINE_BYTES = 64;
// Longer than any command line a loader may hand over (cmdline_size), so
// that a missing terminator or an overlong line shows as such.
constexpr uint32_t CMDLINE_SCAN_LIMIT = 0x10000;
constexpr uint32_t SETUP_DATA_NODE_LIMIT = 64;
constexpr uint32_t SETUP_DATA_DUMP_LIMIT = 0x10000;

void put_reg(const char* name, uint32_t value) {
  // Index -1 leaves out the number, giving keys such as "reg.eax=".
  report_key("reg", -1, name);
  report_hex32(value);
  report_end_line();
}
}  // namespace

void report_registers() {
  const entry_state& s = payload_entry_state;
  put_reg("eax", s.eax);
  put_reg("ebx", s.ebx);
  put_reg("ecx", s.ecx);
  put_reg("edx", s.edx);
  put_reg("esi", s.esi);
  put_reg("edi", s.edi);
  put_reg("ebp", s.ebp);
  put_reg("esp", s.esp);
  put_reg("eflags", s.eflags);
  put_reg("cs", s.cs);
  put_reg("ds", s.ds);
  put_reg("es", s.es);
  put_reg("fs", s.fs);
  put_reg("gs", s.gs);
  put_reg("ss", s.ss);
  put_reg("gdtr_base", s.gdtr_base);
  put_reg("gdtr_limit", s.gdtr_limit);
  put_reg("cr0", s.cr0);
  put_reg("cr3", s.cr3);
  put_reg("cr4", s.cr4);
}

void report_block(uint32_t block_address) {
  report_line_hex32("block.addr", block_address);
  // Dumps the memory at block_address itself, including bytes the parsed structure does not name.
  for (uint32_t offset = 0; offset < BOOT_PARAMS_SIZE; offset += BLOCK_LINE_BYTES) {
    report_text("block.");
    report_hex32(offset);
    report_text("=");
    report_bytes(reinterpret_cast<const void*>(block_address + offset), BLOCK_LINE_BYTES);
    report_end_line();
  }
}

void report_cmdline(const boot_params& bp) {
  // The low 32 bits come from the header and the high 32 bits from ext_cmd_line_ptr.
  uint64_t address = bp.hdr.cmd_line_ptr | (static_cast<uint64_t>(bp.ext_cmd_line_ptr) << 32);
  report_key("cmdline.addr");
  report_hex64(address);
  report_end_line();
  // A zero pointer means no command line; only the address line is written.
  if (address == 0) return;
  if (!identity_readable(address, 1)) {
    report_line_text("cmdline.error", "unmapped");
    return;
  }
  const volatile char* text = phys_ptr<char>(address);
  uint32_t length = 0;
  // Stops at the NUL, at the scan limit, or where the next byte would leave the identity window.
  while (length < CMDLINE_SCAN_LIMIT && identity_readable(address, length + 1) && text[length])
    ++length;
  // Ending for either of these reasons means no NUL was found. The length and hex still cover what
  // was scanned.
  if (length == CMDLINE_SCAN_LIMIT || !identity_readable(address, length + 1))
    report_line_text("cmdline.error", "unterminated");
  report_line_dec("cmdline.len", length);
  report_key("cmdline.hex");
  // The hex leaves out the terminating NUL.
  report_bytes(const_cast<const char*>(text), length);
  report_end_line();
}

void report_e820(const boot_params& bp) {
  report_line_dec("e820.count", bp.e820_entries);
  // The count line reports the raw e820_entries value, but lines stop at the table's capacity.
  uint32_t shown = bp.e820_entries < E820_TABLE_ENTRIES ? bp.e820_entries : E820_TABLE_ENTRIES;
  for (uint32_t i = 0; i < shown; ++i) {
    const e820_entry& e = bp.e820_table[i];
    report_key("e820", static_cast<int32_t>(i));
    report_hex64(e.base);
    report_text(" ");
    report_hex64(e.length);
    report_text(" ");
    report_dec(e.type);
    report_end_line();
  }
}

void report_setup_data(const boot_params& bp) {
  uint64_t node = bp.hdr.setup_data;
  uint32_t count = 0;
  for (; node != 0 && count < SETUP_DATA_NODE_LIMIT; ++count) {
    int32_t i = static_cast<int32_t>(count);
    report_key("setup_data", i, "addr");
    report_hex64(node);
    report_end_line();
    // Only the node header is checked here. Type is read at +8, length at +12, data starts at +16,
    // and the next pointer is at +0.
    if (!identity_readable(node, sizeof(setup_data_node))) {
      report_line_text("setup_data.error", "unmapped");
      // break skips the loop's increment, so this keeps the unmapped node in the count.
      ++count;
      break;
    }
    uint32_t type = phys_read32(node + 8), len = phys_read32(node + 12);
    report_key("setup_data", i, "type");
    report_hex32(type);
    report_end_line();
    report_key("setup_data", i, "len");
    report_dec(len);
    report_end_line();
    // The dump is capped, but the length line keeps the real value: len 0x20000 reports 131072 and
    // dumps 65536 bytes.
    uint32_t shown = len < SETUP_DATA_DUMP_LIMIT ? len : SETUP_DATA_DUMP_LIMIT;
    // If the data is outside the window, only the hex line is left out; the walk still follows the
    // next pointer.
    if (identity_readable(node + sizeof(setup_data_node), shown)) {
      report_key("setup_data", i, "hex");
      report_bytes(reinterpret_cast<const void*>(static_cast<uintptr_t>(node + 16)), shown);
      report_end_line();
    }
    node = phys_read64(node);
  }
  if (node != 0) report_line_text("setup_data.error", "too_many");
  report_line_dec("setup_data.count", count);
}

void report_initrd(const boot_params& bp) {
  uint64_t address = bp.hdr.ramdisk_image | (static_cast<uint64_t>(bp.ext_ramdisk_image) << 32);
  uint64_t size = bp.hdr.ramdisk_size | (static_cast<uint64_t>(bp.ext_ramdisk_size) << 32);
  // A zero size means no initrd, so no initrd lines are written.
  if (size == 0) return;
  report_key("initrd.addr");
  report_hex64(address);
  report_end_line();
  report_key("initrd.size");
  report_hex64(size);
  report_end_line();
  if (!identity_readable(address, size)) {
    report_line_text("initrd.error", "unmapped");
    return;
  }
  // identity_readable has already bounded the range below 3 GiB, so narrowing size to 32 bits
  // loses nothing.
  report_line_hex32("initrd.crc32", crc32_of(address, static_cast<uint32_t>(size)));
}
