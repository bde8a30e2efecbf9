// A Multiboot test loader for the image's 32-bit entry. QEMU starts it with
// the boot image as its module; it places the image's protected-mode part,
// builds a boot parameter block as a 32-bit boot-protocol loader does and
// enters the image at code32_start.
//
// Command line (after the loader's own file name):
//   load=HEX        code32_start (default 0x100000)
//   align=HEX       kernel_alignment in the block instead of the header's
//   sentinel        set the block's sentinel; fill unused bytes with junk
//   rsdp=HEX        preset acpi_rsdp_addr
//   efi32=HEX       record 32-bit UEFI tables whose ACPI 2.0 entry is HEX
//   efi_hi          record "EL32" tables with system_table_hi set (unusable)
//   -- WORDS        the kernel command line
#include "image/boot_params.h"
#include "tests/e2e/legacy_loader/multiboot.h"

extern "C" [[noreturn]] void enter_image(u32 code32_start, boot_params* block);

namespace {

constexpr u32 BLOCK_ADDRESS = 0x20000;
constexpr u32 CMDLINE_ADDRESS = 0x21000;
constexpr u32 FAKE_EFI_TABLES = 0x22000;  // system table, configuration table after it
constexpr u32 DEFAULT_LOAD = 0x100000;
constexpr u32 SYSSIZE_UNIT = 16;  // syssize counts 16-byte paragraphs
constexpr u8 LOADER_TYPE_UNDEFINED = 0xff;
constexpr u8 LOADED_HIGH = 0x01;
constexpr u8 JUNK = 0xa5;
constexpr u16 COM1 = 0x3f8;

void outb(u16 port, u8 value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void put_char(char c) { outb(COM1, static_cast<u8>(c)); }
void put(const char* s) {
  while (*s) put_char(*s++);
}
void put_hex(u32 v) {
  put("0x");
  for (int i = 28; i >= 0; i -= 4) put_char("0123456789abcdef"[(v >> i) & 0xf]);
}
void put_field(const char* name, u32 v) {
  put("loader: ");
  put(name);
  put("=");
  put_hex(v);
  put("\n");
}
[[noreturn]] void fail(const char* why) {
  put("loader: error: ");
  put(why);
  put("\n");
  outb(0xf4, 0x7f);  // isa-debug-exit
  for (;;) asm volatile("hlt");
}

void* fill(void* dest, u8 value, u32 n) {
  u8* d = static_cast<u8*>(dest);
  for (u32 i = 0; i < n; ++i) d[i] = value;
  return dest;
}
void copy(void* dest, const void* src, u32 n) {
  u8* d = static_cast<u8*>(dest);
  const u8* s = static_cast<const u8*>(src);
  if (d > s)
    for (u32 i = n; i-- > 0;) d[i] = s[i];
  else
    for (u32 i = 0; i < n; ++i) d[i] = s[i];
}
bool starts_with(const char* s, const char* prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return false;
  return true;
}
u32 parse_hex(const char* s) {
  if (starts_with(s, "0x")) s += 2;
  u32 v = 0;
  for (;; ++s) {
    char c = *s;
    if (c >= '0' && c <= '9') v = v << 4 | (c - '0');
    else if (c >= 'a' && c <= 'f') v = v << 4 | (c - 'a' + 10);
    else return v;
  }
}
template <typename T>
T* at(u32 address) {
  return reinterpret_cast<T*>(address);
}

struct options {
  u32 load = DEFAULT_LOAD;
  u32 alignment = 0;
  bool set_alignment = false;
  bool sentinel = false;
  u32 rsdp = 0;
  u32 efi32_acpi = 0;
  bool efi_hi = false;
  const char* kernel_cmdline = "";
};

options parse_options(const char* cmdline) {
  options o;
  const char* p = cmdline;
  while (*p && *p != ' ') ++p;  // the loader's file name
  while (*p) {
    while (*p == ' ') ++p;
    if (starts_with(p, "-- ")) {
      o.kernel_cmdline = p + 3;
      break;
    }
    if (starts_with(p, "load=")) o.load = parse_hex(p + 5);
    else if (starts_with(p, "align=")) {
      o.alignment = parse_hex(p + 6);
      o.set_alignment = true;
    } else if (starts_with(p, "sentinel")) o.sentinel = true;
    else if (starts_with(p, "rsdp=")) o.rsdp = parse_hex(p + 5);
    else if (starts_with(p, "efi32=")) o.efi32_acpi = parse_hex(p + 6);
    else if (starts_with(p, "efi_hi")) o.efi_hi = true;
    while (*p && *p != ' ') ++p;
  }
  return o;
}

// What the loader itself finds, for the test to compare with.
u32 bios_rsdp() {
  for (u32 a = 0xe0000; a < 0x100000; a += 16) {
    const u8* p = at<u8>(a);
    bool match = true;
    for (int i = 0; i < 8; ++i) match = match && p[i] == static_cast<u8>("RSD PTR "[i]);
    u8 sum = 0;
    for (int i = 0; i < 20; ++i) sum += p[i];
    if (match && sum == 0) return a;
  }
  return 0;
}

void build_e820(boot_params* block, const multiboot_info* mbi) {
  if (!(mbi->flags & MULTIBOOT_INFO_MMAP)) fail("no memory map");
  u32 count = 0;
  for (u32 off = 0; off < mbi->mmap_length && count < E820_TABLE_ENTRIES;) {
    const auto* e = at<multiboot_mmap_entry>(mbi->mmap_addr + off);
    block->e820_table[count++] = {e->base, e->length, e->type};
    off += e->size + 4;
  }
  block->e820_entries = static_cast<u8>(count);
}

// The 80x25 colour text mode the BIOS left, with its cursor from the BIOS
// data area.
void build_screen_info(boot_params* block) {
  screen_info& s = block->screen_info;
  s.cursor_x = *at<u8>(0x450);
  s.cursor_y = *at<u8>(0x451);
  s.video_mode = 3;
  s.video_cols = 80;
  s.video_lines = 25;
  s.video_points = 16;
  s.video_type = 0x22;  // VGA colour
}

// 32-bit system table with a configuration table of one ACPI 2.0 entry.
void build_fake_efi(boot_params* block, u32 acpi) {
  u8* st = at<u8>(FAKE_EFI_TABLES);
  fill(st, 0, 0x200);
  u32 config = FAKE_EFI_TABLES + 0x100;
  *at<u32>(FAKE_EFI_TABLES + 0x40) = 1;
  *at<u32>(FAKE_EFI_TABLES + 0x44) = config;
  const u8 guid[16] = {0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11,
                       0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81};
  copy(at<u8>(config), guid, 16);
  *at<u32>(config + 16) = acpi;
  copy(block->efi_info.firmware_signature, "EL32", 4);
  block->efi_info.system_table = FAKE_EFI_TABLES;
}

// A loader that sets the sentinel leaves junk in what it does not fill.
// The preserved ranges get junk too (only where nothing reads it), so the
// test can tell they were kept.
void junk_fill(boot_params* block) {
  fill(block, JUNK, sizeof *block);
  fill(&block->screen_info, 0, sizeof block->screen_info);
  fill(&block->efi_info, 0, sizeof block->efi_info);
  fill(&block->hdr, 0, sizeof block->hdr);
  fill(block->e820_table, 0, sizeof block->e820_table);
  block->alt_mem_k = 0x3c000;
  block->secure_boot = 0;
  block->e820_entries = 0;
}

}  // namespace

extern "C" void loader_main(u32 magic, const multiboot_info* mbi) {
  if (magic != MULTIBOOT_BOOT_MAGIC) fail("not started by a Multiboot loader");
  if (!(mbi->flags & MULTIBOOT_INFO_MODS) || mbi->mods_count < 1) fail("no boot image module");
  options o = parse_options(mbi->flags & MULTIBOOT_INFO_CMDLINE ? at<const char>(mbi->cmdline) : "");

  const auto* mod = at<multiboot_module>(mbi->mods_addr);
  const u8* file = at<const u8>(mod->start);
  const auto* hdr = reinterpret_cast<const setup_header*>(file + 0x1f1);
  if (hdr->header != HDRS_MAGIC) fail("no setup header in the module");
  u32 setup_sects = hdr->setup_sects ? hdr->setup_sects : 4;
  u32 pm_offset = (setup_sects + 1) * 512;
  // Summed in 64 bits: in 32, a huge syssize wraps to a small size that
  // passes, and the copy then runs over the whole address space.
  u64 pm_end = pm_offset + u64{hdr->syssize} * SYSSIZE_UNIT;
  if (pm_end > mod->end - mod->start) fail("module shorter than syssize");
  u32 pm_size = hdr->syssize * SYSSIZE_UNIT;  // fits: the module does

  boot_params* block = at<boot_params>(BLOCK_ADDRESS);
  if (o.sentinel) junk_fill(block);
  else fill(block, 0, sizeof *block);
  copy(&block->hdr, hdr, sizeof block->hdr);
  block->hdr.type_of_loader = LOADER_TYPE_UNDEFINED;
  block->hdr.loadflags |= LOADED_HIGH;
  block->hdr.code32_start = o.load;
  if (o.set_alignment) block->hdr.kernel_alignment = o.alignment;
  u32 cmdline_length = 0;
  while (o.kernel_cmdline[cmdline_length]) ++cmdline_length;
  copy(at<char>(CMDLINE_ADDRESS), o.kernel_cmdline, cmdline_length + 1);
  block->hdr.cmd_line_ptr = CMDLINE_ADDRESS;
  build_e820(block, mbi);
  build_screen_info(block);
  block->acpi_rsdp_addr = o.rsdp;
  if (o.efi32_acpi) build_fake_efi(block, o.efi32_acpi);
  if (o.efi_hi) {
    copy(block->efi_info.firmware_signature, "EL32", 4);
    block->efi_info.system_table_hi = 1;
  }
  if (o.sentinel) block->sentinel = 1;

  copy(at<u8>(o.load), file + pm_offset, pm_size);

  put_field("block", BLOCK_ADDRESS);
  put_field("load", o.load);
  put_field("kernel_alignment", block->hdr.kernel_alignment);
  put_field("init_size", block->hdr.init_size);
  put_field("syssize_bytes", pm_size);
  put_field("bios_rsdp", bios_rsdp());
  put("loader: enter\n");
  enter_image(o.load, block);
}
