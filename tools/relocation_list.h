#pragma once
// The relocation list of a payload kernel: the link-time virtual addresses
// (counted from the link virtual base, so that a word's address follows its
// physical place) of every 32-bit word that holds an address of the kernel
// and must move with it, ascending. Taken from the relocation records that
// the kernel's link kept (--emit-relocs).
#include <vector>

#include "tools/elf_view.h"

// Throws tool_error for a kernel this list cannot describe.
std::vector<u32> collect_relocations(const elf_view& elf);
