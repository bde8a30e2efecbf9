/*
 * Turns the kernel's kept REL records into a sorted list of the virtual addresses of 32-bit words
 * that must be adjusted when the kernel moves. collect_relocations scans the section headers. It
 * refuses dynamic linking and RELA records for allocated sections, and passes each REL section to
 * add_section_relocations. That function classifies each record: it skips some, refuses others,
 * and for each absolute 32-bit record against a movable symbol it adds the word's address. The
 * finished list is sorted and must contain no address twice.
 */
#include "tools/relocation_list.h"

#include <algorithm>

#include "tools/kernel_layout.h"

namespace {

enum class reloc_kind { ignore, absolute32, absolute_narrow, relative, refused };

// R_386_NONE is skipped; every type not listed here is refused.
reloc_kind classify(u32 type) {
  switch (type) {
    case R_386_NONE:
      return reloc_kind::ignore;
    case R_386_32:
      return reloc_kind::absolute32;
    case R_386_16:
    case R_386_8:
      return reloc_kind::absolute_narrow;
    case R_386_PC32:
    case R_386_PLT32:
    case R_386_PC16:
    case R_386_PC8:
    case R_386_GOTPC:
    case R_386_GOTOFF:
      return reloc_kind::relative;
    default:
      return reloc_kind::refused;
  }
}

std::string refusal(u32 type) {
  switch (type) {
    case R_386_GOT32:
    case R_386_GOT32X:
      return "a GOT entry holds an absolute address that no relocation record covers";
    default:
      return "relocation type " + std::to_string(type) + " cannot be expressed in the relocation list";
  }
}

struct where {
  std::string section;
  u32 offset;
};

std::string describe(const where& w) { return "in " + w.section + " at " + hex(w.offset); }

void add_section_relocations(const elf_view& elf, const elf32_shdr& rel, std::vector<u32>& list) {
  // sh_info names the section the records patch and sh_link their symbol table;
  // collect_relocations has already checked that both indices are in range.
  const elf32_shdr& target = elf.sections()[rel.sh_info];
  if (!(target.sh_flags & SHF_ALLOC)) return;  // debug data is never loaded
  std::vector<elf32_sym> symbols = elf.table<elf32_sym>(elf.sections()[rel.sh_link]);
  for (const elf32_rel& r : elf.table<elf32_rel>(rel)) {
    where w{elf.section_name(target), r.r_offset};
    u32 type = elf32_r_type(r.r_info);
    reloc_kind kind = classify(type);
    if (kind == reloc_kind::ignore) continue;
    if (kind == reloc_kind::refused) throw tool_error(describe(w) + ": " + refusal(type));
    u32 sym_index = elf32_r_sym(r.r_info);
    if (sym_index >= symbols.size()) throw tool_error(describe(w) + ": bad symbol index");
    u16 shndx = symbols[sym_index].st_shndx;
    // A named undefined symbol or an absolute one counts as a fixed address; symbol 0, which is
    // also SHN_UNDEF, does not.
    bool fixed_address = shndx == SHN_ABS || (shndx == SHN_UNDEF && sym_index != 0);
    if (kind == reloc_kind::relative) {
      // PC-relative records move together with the code and add no entry. Of these, only one that
      // names an absolute symbol is refused, unless it is GOTOFF or GOTPC.
      if (shndx == SHN_ABS && type != R_386_GOTOFF && type != R_386_GOTPC)
        throw tool_error(describe(w) + ": a PC-relative reference to a fixed address breaks when the kernel moves");
      continue;
    }
    if (fixed_address) continue;  // an absolute value that stays where it is
    if (kind == reloc_kind::absolute_narrow)
      throw tool_error(describe(w) + ": a 16- or 8-bit address of the kernel cannot be relocated");
    u32 paddr;
    // Asking for a width of 4 requires the whole word to lie in loaded file data, not just its
    // first byte.
    if (!kernel_phys_of(elf, r.r_offset, 4, paddr))
      throw tool_error(describe(w) + ": absolute relocation outside the kernel's loaded file data");
    // The physical address is moved to the virtual link base: paddr 0x1002340 gives 0xC1000000 +
    // 0x2340 = 0xC1002340.
    list.push_back(KERNEL_LINK_VIRT_BASE + (paddr - KERNEL_LINK_PHYS_BASE));
  }
}

}  // namespace

std::vector<u32> collect_relocations(const elf_view& elf) {
  std::vector<u32> list;
  bool any_records = false;
  for (const elf32_shdr& s : elf.sections()) {
    if (s.sh_type == SHT_DYNAMIC || s.sh_type == SHT_DYNSYM)
      throw tool_error("the kernel is dynamically linked; link it as a static executable");
    if (s.sh_type != SHT_REL && s.sh_type != SHT_RELA) continue;
    if (s.sh_info >= elf.sections().size() || s.sh_link >= elf.sections().size())
      throw tool_error("bad relocation section");
    if (s.sh_type == SHT_RELA) {
      if (elf.sections()[s.sh_info].sh_flags & SHF_ALLOC)
        throw tool_error("RELA relocation records cannot be expressed in the relocation list");
      continue;
    }
    any_records = true;
    add_section_relocations(elf, s, list);
  }
  if (!any_records) throw tool_error("the kernel carries no relocation records; link it with --emit-relocs");
  // Sorting gives the ascending order the list is stored in, and brings any two equal addresses
  // next to each other for adjacent_find to catch.
  std::sort(list.begin(), list.end());
  auto twice = std::adjacent_find(list.begin(), list.end());
  if (twice != list.end()) throw tool_error("two absolute relocations name the word at " + hex(*twice));
  return list;
}
