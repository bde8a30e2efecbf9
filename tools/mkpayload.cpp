// mkpayload KERNEL.elf PAYLOAD.lzma
//
// Builds the image's payload from a kernel linked at physical 0x1000000 and
// virtual 0xC1000000 with its relocation records kept (--emit-relocs): the
// ELF file, then the relocation list (le32 0, then ascending addresses),
// compressed by xz as .lzma with a 64 MiB dictionary and an end marker, then
// the le32 length of what it decodes to.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tools/kernel_layout.h"
#include "tools/relocation_list.h"

namespace {

constexpr uint8_t LZMA_PROPERTIES = 0x5d;  // lc 3, lp 0, pb 2
constexpr uint32_t LZMA_DICTIONARY = 0x4000000;
constexpr size_t LZMA_HEADER_SIZE = 13;

// The image places the kernel from the physical link base and enters it
// at e_entry counted from there: a kernel linked elsewhere would be placed
// and entered at the wrong bytes.
void check_link_base(const elf_view& elf) {
  u32 lowest = 0xffffffff;
  bool entry_inside = false;
  u32 entry = elf.header().e_entry;
  for (const elf32_phdr& p : elf.segments()) {
    if (p.p_type != PT_LOAD) continue;
    if (p.p_paddr < lowest) lowest = p.p_paddr;
    if (entry - p.p_paddr < p.p_filesz) entry_inside = true;
  }
  if (lowest != KERNEL_LINK_PHYS_BASE)
    throw tool_error("the lowest load segment lies at p_paddr " + hex(lowest) + ", not at the physical link base " +
                     hex(KERNEL_LINK_PHYS_BASE));
  if (!entry_inside)
    throw tool_error("entry point " + hex(entry) + " lies in no load segment's file data; it must be a physical " +
                     "address counted from the link base " + hex(KERNEL_LINK_PHYS_BASE));
}

// Placement copies each segment's file data from the decoded ELF file; the
// image would stop at boot on data beyond the file's end.
void check_segments_in_file(const elf_view& elf, u64 file_size) {
  for (const elf32_phdr& p : elf.segments()) {
    if (p.p_type == PT_LOAD && u64(p.p_offset) + p.p_filesz > file_size)
      throw tool_error("load segment at p_paddr " + hex(p.p_paddr) + " has file data past the end of the file");
  }
}

void check_kernel(const elf_view& elf) {
  if (elf.header().e_machine != EM_386) throw tool_error("not an i386 ELF file (e_machine " +
                                                         std::to_string(elf.header().e_machine) + ")");
  if (elf.header().e_type != ET_EXEC) throw tool_error("not an executable ELF file");
  measure_kernel(elf);
  check_link_base(elf);
}

// Where placement puts a segment's file data, counted from the link base.
u64 placed_at(const elf32_phdr& p) { return p.p_paddr - KERNEL_LINK_PHYS_BASE; }

// Empty ranges overlap nothing.
bool overlaps(u64 a, u64 a_size, u64 b, u64 b_size) {
  return a_size && b_size && a < b + b_size && b < a + a_size;
}

// Calls check(earlier, later, i, j) for every pair of load segments i < j.
template <typename Check>
void each_load_segment_pair(const elf_view& elf, Check check) {
  const std::vector<elf32_phdr>& segments = elf.segments();
  for (size_t j = 0; j < segments.size(); ++j) {
    if (segments[j].p_type != PT_LOAD) continue;
    for (size_t i = 0; i < j; ++i)
      if (segments[i].p_type == PT_LOAD) check(segments[i], segments[j], i, j);
  }
}

// Placement copies each segment's file data to its physical address, and
// the memory past it is the kernel's to clear: two segments that share
// physical memory would each have the other's bytes written over its own.
void check_segments_apart(const elf_view& elf) {
  auto range = [](const elf32_phdr& p, size_t i) {
    return std::to_string(i) + " (" + hex(p.p_paddr) + " to " + hex(u64(p.p_paddr) + p.p_memsz) + ")";
  };
  each_load_segment_pair(elf, [&](const elf32_phdr& a, const elf32_phdr& b, size_t i, size_t j) {
    if (overlaps(a.p_paddr, a.p_memsz, b.p_paddr, b.p_memsz))
      throw tool_error("load segments " + range(a, i) + " and " + range(b, j) + " overlap in physical memory");
  });
}

// The segments are placed before the list behind the ELF file is walked:
// file data placed over the list would leave words unrelocated and
// relocate others again.
void check_placement_spares_list(const elf_view& elf, u64 list_start, u64 list_end) {
  for (const elf32_phdr& p : elf.segments()) {
    if (p.p_type != PT_LOAD || !overlaps(placed_at(p), p.p_filesz, list_start, list_end - list_start)) continue;
    throw tool_error("load segment at p_paddr " + hex(p.p_paddr) + " would be placed over the relocation list (" +
                     hex(list_start) + " to " + hex(list_end) + " from the link base, behind the ELF file)");
  }
}

// Placement moves the segments in table order inside one buffer: a segment
// whose file data an earlier segment's placement has overwritten would be
// placed as the wrong bytes. (A segment placed onto its own file data
// rewrites the same bytes.)
void check_placement_spares_later_segments(const elf_view& elf) {
  each_load_segment_pair(elf, [](const elf32_phdr& p, const elf32_phdr& later, size_t, size_t) {
    if (placed_at(p) != p.p_offset && overlaps(placed_at(p), p.p_filesz, later.p_offset, later.p_filesz))
      throw tool_error("load segment at p_paddr " + hex(p.p_paddr) + " would be placed over the file data of " +
                       "the later one at p_paddr " + hex(later.p_paddr) + " before that is placed");
  });
}

bytes decoded_payload(const bytes& kernel, const std::vector<u32>& list) {
  bytes out = kernel;
  append_le32(out, 0);
  for (u32 address : list) append_le32(out, address);
  return out;
}

// xz reads the decoded payload from an in-memory file and writes the stream
// into a pipe; nothing is left on disk.
bytes xz_lzma(const bytes& input) {
  int in_fd = memfd_create("payload", 0);
  if (in_fd < 0 || write(in_fd, input.data(), input.size()) != ssize_t(input.size()) ||
      lseek(in_fd, 0, SEEK_SET) != 0)
    throw tool_error("cannot stage the payload for xz");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw tool_error("cannot create a pipe for xz");
  pid_t child = fork();
  if (child == 0) {
    dup2(in_fd, 0);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    execlp("xz", "xz", "--format=lzma", "--lzma1=preset=9,dict=64MiB,lc=3,lp=0,pb=2", "--stdout", (char*)nullptr);
    _exit(127);
  }
  close(pipe_fds[1]);
  close(in_fd);
  bytes out;
  const int read_error = read_all(pipe_fds[0], out);
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      read_error != 0)
    throw tool_error("xz failed");
  return out;
}

// The decoder accepts exactly this header; a different xz must not slip by.
void check_stream_header(const bytes& stream) {
  bool ok = stream.size() > LZMA_HEADER_SIZE && stream[0] == LZMA_PROPERTIES &&
            read_le32(stream, 1) == LZMA_DICTIONARY;
  for (size_t i = 5; ok && i < LZMA_HEADER_SIZE; ++i) ok = stream[i] == 0xff;
  if (!ok) throw tool_error("xz wrote an unexpected .lzma header");
}

int mkpayload(int argc, char** argv) {
  if (argc != 3) throw tool_error("usage: mkpayload KERNEL.elf PAYLOAD.lzma");
  bytes kernel = read_file(argv[1]);
  elf_view elf(kernel);
  check_kernel(elf);
  check_segments_in_file(elf, kernel.size());
  check_segments_apart(elf);
  bytes decoded = decoded_payload(kernel, collect_relocations(elf));
  check_placement_spares_list(elf, kernel.size(), decoded.size());
  check_placement_spares_later_segments(elf);
  if (decoded.size() > 0xffffffffu) throw tool_error("kernel too large");
  bytes payload = xz_lzma(decoded);
  check_stream_header(payload);
  append_le32(payload, static_cast<uint32_t>(decoded.size()));
  write_file(argv[2], payload);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("mkpayload", mkpayload, argc, argv); }
