/*
 * Measures a kernel ELF by physical addresses counted from KERNEL_LINK_PHYS_BASE. measure_kernel
 * checks every PT_LOAD segment, throwing tool_error on one below the base, with impossible sizes
 * or too large for a kernel buffer. It takes the furthest memory and file ends as footprint and
 * file extent, and the page-rounded end of the executable allocated sections as text length.
 * kernel_phys_of maps a virtual address to its physical one.
 */
#include "tools/kernel_layout.h"

// alignment must be a power of two for the mask to work; e.g. 0x1234 rounded to 0x1000 gives
// 0x2000.
u32 round_up(u32 value, u32 alignment) { return (value + alignment - 1) & ~(alignment - 1); }

namespace {

constexpr u32 PAGE = 4096;

// Where an allocated section lies physically: through the load segment that
// holds its virtual address.
bool section_phys_end(const elf_view& elf, const elf32_shdr& s, u32& end) {
  for (const elf32_phdr& p : elf.segments()) {
    // The first load segment whose virtual range holds the section start wins. The section's
    // physical end is that segment's p_paddr plus the section's offset into it and its size.
    if (p.p_type != PT_LOAD || s.sh_addr < p.p_vaddr || s.sh_addr - p.p_vaddr > p.p_memsz) continue;
    end = p.p_paddr + (s.sh_addr - p.p_vaddr) + s.sh_size;
    return true;
  }
  return false;
}

u32 text_end(const elf_view& elf) {
  u32 end = KERNEL_LINK_PHYS_BASE;
  bool any_section = false;
  for (const elf32_shdr& s : elf.sections()) {
    u32 e;
    if ((s.sh_flags & (SHF_ALLOC | SHF_EXECINSTR)) != (SHF_ALLOC | SHF_EXECINSTR)) continue;
    if (!section_phys_end(elf, s, e)) continue;
    any_section = true;
    if (e > end) end = e;
  }
  // Executable segments are used only when no executable allocated section could be placed.
  if (any_section) return end;
  // No section headers: the executable load segments stand for the text.
  for (const elf32_phdr& p : elf.segments())
    if (p.p_type == PT_LOAD && (p.p_flags & PF_X) && p.p_paddr + p.p_memsz > end) end = p.p_paddr + p.p_memsz;
  return end;
}

}  // namespace

kernel_layout measure_kernel(const elf_view& elf) {
  kernel_layout k{0, 0, 0};
  bool any = false;
  for (const elf32_phdr& p : elf.segments()) {
    if (p.p_type != PT_LOAD) continue;
    if (p.p_paddr < KERNEL_LINK_PHYS_BASE)
      throw tool_error("load segment at p_paddr " + hex(p.p_paddr) + " lies below the link base " +
                       hex(KERNEL_LINK_PHYS_BASE));
    // Rejecting these keeps p_paddr + p_memsz within 32 bits, so the u32 end offsets below cannot
    // wrap.
    if (p.p_filesz > p.p_memsz || u64(p.p_paddr) + p.p_memsz > 0xffffffffull)
      throw tool_error("load segment at p_paddr " + hex(p.p_paddr) + " has impossible sizes");
    any = true;
    u32 mem_end = p.p_paddr + p.p_memsz - KERNEL_LINK_PHYS_BASE;
    u32 file_end = p.p_paddr + p.p_filesz - KERNEL_LINK_PHYS_BASE;
    if (mem_end > k.footprint) k.footprint = mem_end;
    if (file_end > k.file_extent) k.file_extent = file_end;
  }
  if (!any) throw tool_error("the kernel has no load segment");
  if (k.footprint > KERNEL_BUFFER_LIMIT)
    throw tool_error("the kernel's memory footprint (" + hex(k.footprint) + " bytes from the link base " +
                     hex(KERNEL_LINK_PHYS_BASE) + ") is more than a kernel buffer holds (" +
                     hex(KERNEL_BUFFER_LIMIT) + ")");
  k.text_length = round_up(text_end(elf) - KERNEL_LINK_PHYS_BASE, PAGE);
  return k;
}

bool kernel_phys_of(const elf_view& elf, u32 vaddr, u32 width, u32& paddr) {
  for (const elf32_phdr& p : elf.segments()) {
    // p_filesz >= width is tested first, so p_filesz - width cannot wrap. All width bytes must lie
    // in file-backed data; e.g. filesz 0x100 with width 4 accepts offsets up to 0xfc.
    if (p.p_type != PT_LOAD || vaddr < p.p_vaddr || p.p_filesz < width) continue;
    if (vaddr - p.p_vaddr > p.p_filesz - width) continue;
    paddr = p.p_paddr + (vaddr - p.p_vaddr);
    return true;
  }
  return false;
}
