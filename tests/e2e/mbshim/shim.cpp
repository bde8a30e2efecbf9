// Test-only loader for the example payload kernel: started by QEMU as a
// Multiboot kernel, it places the kernel ELF (module 0) at a chosen 2 MiB-
// aligned address the way the image's extraction does (load segments by
// p_paddr, nothing cleared behind p_filesz, R_386_32 words moved by the
// load delta, taken from the relocation records the link kept), builds a boot
// parameter block and jumps in with paging off and a known register state.
//
// Module 0 string: "<path> [load=0xADDR] [skew=0xN] [fb=0x1]" (skew is added
// to every relocated word, to show that a wrong relocation does not pass; fb
// sets a 640x480x32 linear mode on QEMU's standard VGA and describes it in
// screen_info as a UEFI framebuffer would be; efi fills efi_info with "EL32"
// and a made-up system table whose configuration tables have the layouts the
// boot stub installs; paging enters with identity paging on). Module 1 (optional): initrd.
// Multiboot command line after its first word: the kernel command line.
// Before the jump it prints "shim.<name>=<value>" lines for the test.
#include <stddef.h>
#include <stdint.h>

#include "image/boot_params.h"

namespace {
constexpr uint32_t MB_BOOT_MAGIC = 0x2BADB002;
constexpr uint32_t MB_INFO_CMDLINE = 1u << 2, MB_INFO_MODS = 1u << 3, MB_INFO_MMAP = 1u << 6;
constexpr uint32_t LINK_PHYS = 0x1000000;
constexpr uint16_t EXIT_PORT = 0xf4;
constexpr uint8_t SHIM_FAILED = 0x3f;  // QEMU exit status 127
constexpr uint32_t TEST_SETUP_DATA_TYPE = 0x7e570001;
constexpr uint8_t BSS_GARBAGE = 0xcc;

struct mb_info {
  uint32_t flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr;
  uint32_t syms[4];
  uint32_t mmap_length, mmap_addr;
};
struct mb_module {
  uint32_t start, end, string, reserved;
};
struct __attribute__((packed)) mb_mmap_entry {
  uint32_t size;
  uint64_t base, length;
  uint32_t type;
};

// ELF32 layouts (System V ABI), just what the shim reads.
struct elf32_ehdr {
  uint8_t ident[16];
  uint16_t type, machine;
  uint32_t version, entry, phoff, shoff, flags;
  uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct elf32_phdr {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
struct elf32_shdr {
  uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
constexpr uint32_t PT_LOAD = 1, SHT_REL = 9, SHF_ALLOC = 2;
constexpr uint32_t R_386_32 = 1, R_386_PC32 = 2, R_386_PLT32 = 4;

struct handover {
  uint32_t entry, eax, ebx, ecx, edx, esi, edi, ebp, eflags, esp;
};

alignas(4096) boot_params block;
char cmdline[4096];
alignas(8) uint8_t test_node_bytes[sizeof(setup_data_node) + 24];
setup_data_node& test_node = *reinterpret_cast<setup_data_node*>(test_node_bytes);
constexpr uint32_t TEST_NODE_DATA = 24;
alignas(16) uint8_t kernel_stack[4096];

inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline uint8_t inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

void put_char(char c) {
  while (!(inb(0x3f8 + 5) & 0x20)) {
  }
  outb(0x3f8, static_cast<uint8_t>(c));
}
void put(const char* s) {
  while (*s) put_char(*s++);
}
void put_hex(uint32_t v) {
  put("0x");
  for (int s = 28; s >= 0; s -= 4) put_char("0123456789abcdef"[(v >> s) & 0xf]);
}
void put_kv(const char* key, uint32_t v) {
  put("shim.");
  put(key);
  put("=");
  put_hex(v);
  put("\n");
}

[[noreturn]] void fail(const char* why) {
  put("shim.error=");
  put(why);
  put("\n");
  outb(EXIT_PORT, SHIM_FAILED);
  for (;;) asm volatile("hlt");
}

void copy(void* dst, const void* src, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}
void fill(void* dst, uint8_t v, uint32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < n; ++i) d[i] = v;
}

// Value of "key=0x..." in a blank-separated string, or fallback.
uint32_t option_hex(const char* text, const char* key, uint32_t fallback) {
  for (const char* s = text; *s; ++s) {
    if (s != text && s[-1] != ' ') continue;
    const char* k = key;
    const char* p = s;
    while (*k && *p == *k) ++k, ++p;
    if (*k) continue;
    if (p[0] != '0' || (p[1] | 0x20) != 'x') continue;
    uint32_t v = 0;
    for (p += 2; *p && *p != ' '; ++p) {
      char c = static_cast<char>(*p | 0x20);
      v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
  }
  return fallback;
}

uint32_t place_kernel(const uint8_t* elf, uint32_t out, uint32_t skew) {
  auto* eh = reinterpret_cast<const elf32_ehdr*>(elf);
  if (eh->ident[0] != 0x7f || eh->ident[1] != 'E') fail("not_elf");
  auto* ph = reinterpret_cast<const elf32_phdr*>(elf + eh->phoff);
  for (uint32_t i = 0; i < eh->phnum; ++i) {
    if (ph[i].type != PT_LOAD) continue;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out + ph[i].paddr - LINK_PHYS);
    copy(dst, elf + ph[i].offset, ph[i].filesz);
    // The extraction leaves whatever was there behind the file data.
    fill(dst + ph[i].filesz, BSS_GARBAGE, ph[i].memsz - ph[i].filesz);
  }
  uint32_t delta = out - LINK_PHYS, moved = 0;
  auto* sh = reinterpret_cast<const elf32_shdr*>(elf + eh->shoff);
  for (uint32_t i = 0; i < eh->shnum; ++i) {
    if (sh[i].type != SHT_REL || !(sh[sh[i].info].flags & SHF_ALLOC)) continue;
    auto* rel = reinterpret_cast<const uint32_t*>(elf + sh[i].offset);
    for (uint32_t r = 0; r < sh[i].size / 8; ++r) {
      uint32_t where = rel[2 * r], type = rel[2 * r + 1] & 0xff;
      if (type == R_386_PC32 || type == R_386_PLT32) continue;
      if (type != R_386_32) fail("relocation_type");
      // A word at virtual `where` was linked at physical where - 0xC0000000.
      auto* word = reinterpret_cast<uint32_t*>(out + (where - 0xC1000000));
      *word += delta + skew;  // skew: a deliberately wrong relocation
      ++moved;
    }
  }
  put_kv("relocations", moved);
  return out + eh->entry - LINK_PHYS;
}

inline void outw(uint16_t port, uint16_t v) { asm volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }
inline void outl(uint16_t port, uint32_t v) { asm volatile("outl %0, %1" : : "a"(v), "Nd"(port)); }
inline uint32_t inl(uint16_t port) {
  uint32_t v;
  asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

// QEMU's standard VGA (PCI 00:02.0 on the pc machine): Bochs display
// interface registers, linear framebuffer at BAR 0.
constexpr uint16_t VBE_INDEX = 0x1ce, VBE_DATA = 0x1cf;
constexpr uint16_t VBE_XRES = 1, VBE_YRES = 2, VBE_BPP = 3, VBE_ENABLE = 4;
constexpr uint16_t VBE_ENABLED_LFB = 0x41;
constexpr uint32_t FB_WIDTH = 640, FB_HEIGHT = 480;

void vbe_write(uint16_t reg, uint16_t value) {
  outw(VBE_INDEX, reg);
  outw(VBE_DATA, value);
}

void set_framebuffer(screen_info& si) {
  outl(0xcf8, 0x80000000u | (2u << 11) | 0x10);  // 00:02.0 BAR 0
  uint32_t base = inl(0xcfc) & ~0xfu;
  vbe_write(VBE_ENABLE, 0);
  vbe_write(VBE_XRES, FB_WIDTH);
  vbe_write(VBE_YRES, FB_HEIGHT);
  vbe_write(VBE_BPP, 32);
  vbe_write(VBE_ENABLE, VBE_ENABLED_LFB);
  si.video_type = VIDEO_TYPE_EFI;
  si.fb_base = base;
  si.fb_width = FB_WIDTH;
  si.fb_height = FB_HEIGHT;
  si.fb_depth = 32;
  si.fb_line_length = FB_WIDTH * 4;
  si.fb_size = FB_WIDTH * FB_HEIGHT * 4;
  si.red_bits = si.green_bits = si.blue_bits = si.reserved_bits = 8;
  si.red_shift = 16;
  si.green_shift = 8;
  si.blue_shift = 0;
  si.reserved_shift = 24;
  si.fb_capabilities = FB_CAP_GOP;
  put_kv("fb_base", base);
}

// A made-up 32-bit UEFI system table with one configuration table of each
// kind the kernel decodes and one it does not know.
constexpr uint32_t FAKE_DESCRIPTOR_SIZE = 48, FAKE_DESCRIPTORS = 2, FAKE_CAPACITY = 4;
alignas(8) uint8_t fake_systab[72];
alignas(8) uint8_t fake_config[5 * 20];
alignas(8) uint8_t fake_memmap[20 + FAKE_CAPACITY * FAKE_DESCRIPTOR_SIZE];
alignas(8) uint32_t fake_initrd[2];
alignas(8) uint8_t fake_entropy[4 + 32];
alignas(8) uint8_t fake_tpmlog[12 + 10];
alignas(8) uint8_t fake_other[100];

const uint8_t GUID_MEMMAP[16] = {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42,
                                 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4};
const uint8_t GUID_INITRD[16] = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};
const uint8_t GUID_ENTROPY[16] = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                                  0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
const uint8_t GUID_TPMLOG[16] = {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
                                 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
const uint8_t GUID_OTHER[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

void put32(uint8_t* p, uint32_t v) { copy(p, &v, 4); }

void add_config(uint32_t index, const uint8_t* guid, const void* table) {
  copy(fake_config + 20 * index, guid, 16);
  put32(fake_config + 20 * index + 16, reinterpret_cast<uint32_t>(table));
}

void set_fake_efi(boot_params& bp) {
  const char signature[8] = {'I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T'};
  copy(fake_systab, signature, 8);
  put32(fake_systab + 64, 5);
  put32(fake_systab + 68, reinterpret_cast<uint32_t>(fake_config));
  // Snapshot: MemoryMapSize, DescriptorSize, DescriptorVersion, MapKey, BufferSize.
  put32(fake_memmap + 0, FAKE_DESCRIPTORS * FAKE_DESCRIPTOR_SIZE);
  put32(fake_memmap + 4, FAKE_DESCRIPTOR_SIZE);
  put32(fake_memmap + 8, 1);
  put32(fake_memmap + 12, 0x1234);
  put32(fake_memmap + 16, FAKE_CAPACITY * FAKE_DESCRIPTOR_SIZE);
  for (uint32_t d = 0; d < FAKE_DESCRIPTORS; ++d) {
    uint8_t* desc = fake_memmap + 20 + d * FAKE_DESCRIPTOR_SIZE;
    put32(desc, 7 - 4 * d);                  // conventional, then boot services code
    put32(desc + 8, 0x100000 * (d + 1));     // PhysicalStart
    put32(desc + 24, 0x10 + d);              // NumberOfPages
    put32(desc + 32, 0xf);                   // Attribute
  }
  fake_initrd[0] = bp.hdr.ramdisk_image;
  fake_initrd[1] = bp.hdr.ramdisk_size;
  put32(fake_entropy, 32);
  for (uint32_t i = 0; i < 32; ++i) fake_entropy[4 + i] = static_cast<uint8_t>(0x40 + i);
  put32(fake_tpmlog, 10);
  put32(fake_tpmlog + 4, 0);
  fake_tpmlog[8] = 2;
  for (uint32_t i = 0; i < 10; ++i) fake_tpmlog[9 + i] = static_cast<uint8_t>(0x70 + i);
  for (uint32_t i = 0; i < sizeof fake_other; ++i) fake_other[i] = static_cast<uint8_t>(i);
  add_config(0, GUID_OTHER, fake_other);
  add_config(1, GUID_MEMMAP, fake_memmap);
  add_config(2, GUID_INITRD, fake_initrd);
  add_config(3, GUID_ENTROPY, fake_entropy);
  add_config(4, GUID_TPMLOG, fake_tpmlog);
  const char el32[4] = {'E', 'L', '3', '2'};
  copy(bp.efi_info.firmware_signature, el32, 4);
  bp.efi_info.system_table = reinterpret_cast<uint32_t>(fake_systab);
  bp.efi_info.descriptor_size = FAKE_DESCRIPTOR_SIZE;
  bp.efi_info.descriptor_version = 1;
  bp.efi_info.memory_map = reinterpret_cast<uint32_t>(fake_memmap + 20);
  bp.efi_info.memory_map_size = FAKE_DESCRIPTORS * FAKE_DESCRIPTOR_SIZE;
  put_kv("systab", reinterpret_cast<uint32_t>(fake_systab));
}

// Identity paging with 4 MiB pages over all 4 GiB, as firmware might leave it.
alignas(4096) uint32_t identity_directory[1024];

void enable_identity_paging() {
  for (uint32_t i = 0; i < 1024; ++i) identity_directory[i] = (i << 22) | 0x83;
  uint32_t r;
  asm volatile("mov %%cr4, %0; or $0x10, %0; mov %0, %%cr4" : "=r"(r));
  asm volatile("mov %0, %%cr3" : : "r"(identity_directory));
  asm volatile("mov %%cr0, %0; or $0x80000000, %0; mov %0, %%cr0" : "=r"(r));
  put_kv("cr3", reinterpret_cast<uint32_t>(identity_directory));
}

void build_block(const mb_info* mbi, const mb_module* mods) {
  fill(&block, 0, sizeof block);
  block.hdr.type_of_loader = 0xff;
  block.hdr.boot_flag = BOOT_FLAG_MAGIC;
  block.hdr.header = HDRS_MAGIC;
  block.hdr.version = BOOT_PROTOCOL_VERSION;
  block.hdr.kernel_alignment = 0x200000;
  // A recognisable pattern in bytes no loader field uses.
  for (uint32_t i = 0; i < sizeof block.pad8; ++i) block.pad8[i] = static_cast<uint8_t>(i * 7 + 1);

  if (mbi->flags & MB_INFO_CMDLINE) {
    const char* s = reinterpret_cast<const char*>(mbi->cmdline);
    while (*s && *s != ' ') ++s;  // the kernel's own file name
    if (*s == ' ') ++s;
    uint32_t n = 0;
    while (s[n] && n + 1 < sizeof cmdline) cmdline[n] = s[n], ++n;
    cmdline[n] = 0;
    block.hdr.cmd_line_ptr = reinterpret_cast<uint32_t>(cmdline);
  }
  if (mbi->flags & MB_INFO_MMAP) {
    uint32_t n = 0;
    for (uint32_t at = mbi->mmap_addr; at < mbi->mmap_addr + mbi->mmap_length && n < 128;) {
      auto* m = reinterpret_cast<const mb_mmap_entry*>(at);
      block.e820_table[n].base = m->base;
      block.e820_table[n].length = m->length;
      block.e820_table[n].type = m->type;
      ++n;
      at += m->size + 4;
    }
    block.e820_entries = static_cast<uint8_t>(n);
  }
  if (mbi->mods_count > 1) {
    block.hdr.ramdisk_image = mods[1].start;
    block.hdr.ramdisk_size = mods[1].end - mods[1].start;
  }
  test_node.next = 0;
  test_node.type = TEST_SETUP_DATA_TYPE;
  test_node.len = TEST_NODE_DATA;
  for (uint32_t i = 0; i < TEST_NODE_DATA; ++i) test_node.data[i] = static_cast<uint8_t>(0xa0 + i);
  block.hdr.setup_data = reinterpret_cast<uint32_t>(&test_node);
}
}  // namespace

extern "C" void shim_enter_kernel(const handover* h);
extern "C" uint8_t shim_gdt[];

extern "C" [[noreturn]] void shim_main(uint32_t magic, const mb_info* mbi) {
  if (magic != MB_BOOT_MAGIC) fail("not_multiboot");
  if (!(mbi->flags & MB_INFO_MODS) || mbi->mods_count < 1) fail("no_kernel_module");
  auto* mods = reinterpret_cast<const mb_module*>(mbi->mods_addr);
  const char* options = reinterpret_cast<const char*>(mods[0].string);
  uint32_t out = option_hex(options, "load=", LINK_PHYS);
  uint32_t skew = option_hex(options, "skew=", 0);
  build_block(mbi, mods);
  if (option_hex(options, "fb=", 0)) set_framebuffer(block.screen_info);
  if (option_hex(options, "efi=", 0)) set_fake_efi(block);
  static handover h;
  h.entry = place_kernel(reinterpret_cast<const uint8_t*>(mods[0].start), out, skew);
  h.eax = 0xa0a0a0a0;
  h.ebx = 0xb0b0b0b0;
  h.ecx = 0xc0c0c0c0;
  h.edx = 0xd0d0d0d0;
  h.esi = reinterpret_cast<uint32_t>(&block);
  h.edi = 0xd1d1d1d1;
  h.ebp = 0xb9b9b9b9;
  h.eflags = 0x8d7;  // every arithmetic flag set, interrupts and direction clear
  h.esp = reinterpret_cast<uint32_t>(kernel_stack + sizeof kernel_stack);
  put_kv("load", out);
  put_kv("entry", h.entry);
  put_kv("block", h.esi);
  put_kv("esp", h.esp);
  put_kv("gdt", reinterpret_cast<uint32_t>(shim_gdt));
  put_kv("cmdline", block.hdr.cmd_line_ptr);
  put_kv("setup_data", reinterpret_cast<uint32_t>(&test_node));
  if (option_hex(options, "paging=", 0)) enable_identity_paging();
  shim_enter_kernel(&h);
  fail("returned");
}
