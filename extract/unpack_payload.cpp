#include "extract/unpack_payload.h"

#include "image/build_constants.h"
#include "extract/console.h"
#include "extract/heap.h"
#include "image/elf32.h"
#include "extract/lzma_decoder.h"
#include "extract/memory.h"

namespace {
constexpr u32 BUFFER_GRANULE = 8 * 1024;
constexpr u32 PAYLOAD_LENGTH_TRAILER = 4;

u32 address(const void* p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }

void set_up_heap() {
  if (core_heap_base != 0) return;
  core_heap_base = address(core_heap_area);
  core_heap_limit = core_heap_base + CORE_HEAP_AREA_SIZE;
}

// Bytes [start, end) of the decoded payload that hold the relocation list,
// its opening 0 word included.
struct list_span {
  u32 start;
  u32 end;
};

// The list is walked only after the segments are placed, so it is found
// first: from its last word back to the 0 word, as the walk reads it.
list_span find_relocation_list(const u8* output, u32 list_end) {
  u32 at = list_end;
  while (at >= 4) {
    at -= 4;
    u32 entry;
    __builtin_memcpy(&entry, output + at, 4);
    if (entry == 0) break;
  }
  return {at, list_end};
}

bool overlaps(u32 start, u32 length, list_span list) {
  return length != 0 && start < list.end && list.start < start + length;
}

// Moves every load segment into place and returns the end of the loaded
// file data, from the output: the extent that relocations may touch.
u32 place_segments(u8* output, const elf32_phdr* phdrs, u32 count, u32 decoded,
                   u32 buffer_size, list_span list) {
  u32 extent = 0;
  for (u32 i = 0; i < count; ++i) {
    const elf32_phdr& ph = phdrs[i];
    if (ph.p_type != PT_LOAD) continue;
    u32 dest = ph.p_paddr - LINK_PHYS_BASE;
    if (static_cast<u64>(ph.p_offset) + ph.p_filesz > decoded)
      fatal_error("Kernel segment lies outside the decoded kernel");
    if (ph.p_paddr < LINK_PHYS_BASE || static_cast<u64>(dest) + ph.p_filesz > buffer_size)
      fatal_error("Kernel segment lies outside the kernel buffer");
    if (overlaps(dest, ph.p_filesz, list)) fatal_error("Kernel segment overlaps the relocation list");
    memmove(output + dest, output + ph.p_offset, ph.p_filesz);
    if (dest + ph.p_filesz > extent) extent = dest + ph.p_filesz;
  }
  return extent;
}

// Adds delta to every word the list names, walking from its last entry
// down to the 0 word that opens it.
void apply_relocations(u8* output, u32 list_end, u32 extent, u32 buffer_size) {
  u32 delta = address(output) - LINK_PHYS_BASE;
  u32 low = address(output);
  // A target at the extent itself is accepted; its word must still lie in
  // the buffer.
  u32 high = low + (extent + 4 <= buffer_size ? extent : buffer_size - 4);
  for (u32 at = list_end; at >= 4;) {
    at -= 4;
    u32 entry;
    __builtin_memcpy(&entry, output + at, 4);
    if (entry == 0) return;
    u32 target = low + entry - LINK_VIRT_BASE;
    if (target < low || target > high) fatal_error("32-bit relocation outside of kernel!\n");
    u8* word = output + (target - low);
    u32 value;
    __builtin_memcpy(&value, word, 4);  // unaligned word
    value += delta;
    __builtin_memcpy(word, &value, 4);
  }
}
}  // namespace

u32 decompression_buffer_size() {
  u32 size = image_build_constants.build_init_size;
  if (image_build_constants.payload_output_length > size) size = image_build_constants.payload_output_length;
  return (size + BUFFER_GRANULE - 1) & ~(BUFFER_GRANULE - 1);
}

extern "C" u32 unpack_payload(u8* output, u32, error_callback on_error, u32) {
  set_up_heap();
  u32 buffer_size = decompression_buffer_size();
  u32 decoded;
  s32 input_length = static_cast<s32>(image_build_constants.payload_input_length - PAYLOAD_LENGTH_TRAILER);
  if (!lzma_decode(payload_data, input_length, {output, buffer_size}, on_error, &decoded)) return UNPACK_FAILED;
  // A stream that ends at its end marker before the length the build
  // recorded would leave stale buffer bytes where the list is read.
  u32 list_end = image_build_constants.payload_output_length;
  if (decoded != list_end) {
    on_error("LZMA data is corrupt");
    return UNPACK_FAILED;
  }

  // Both copies come first: the first segment usually lands on the header
  // and the table themselves.
  elf32_header header;
  if (decoded < sizeof(header)) fatal_error("Kernel is not a valid ELF file");
  memcpy(&header, output, sizeof(header));
  if (elf32_magic(header) != ELF_MAGIC) fatal_error("Kernel is not a valid ELF file");
  u32 table_size = static_cast<u32>(header.e_phnum) * sizeof(elf32_phdr);
  auto* phdrs = static_cast<elf32_phdr*>(heap_alloc(static_cast<s32>(table_size)));
  if (!phdrs) fatal_error("Failed to allocate space for phdrs");
  if (static_cast<u64>(header.e_phoff) + table_size > decoded)
    fatal_error("Kernel program headers lie outside the decoded kernel");
  memcpy(phdrs, output + header.e_phoff, table_size);

  list_span list = find_relocation_list(output, list_end);
  u32 extent = place_segments(output, phdrs, header.e_phnum, decoded, buffer_size, list);
  heap_release();

  u32 entry = header.e_entry - LINK_PHYS_BASE;
  if (address(output) == LINK_PHYS_BASE) return entry;
  apply_relocations(output, list_end, extent, buffer_size);
  return entry;
}
