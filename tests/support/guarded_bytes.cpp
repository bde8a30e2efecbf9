/*
 * Maps the byte count rounded up to whole pages, plus one inaccessible page, and copies the bytes
 * so they end at that page's edge.
 */
#include "tests/support/guarded_bytes.h"

#include <stdlib.h>
#include <sys/mman.h>

namespace {
constexpr size_t PAGE = 4096;
}

guarded_bytes::guarded_bytes(std::string_view bytes) {
  // For 5000 bytes, readable is 8192, the mapping is 12288 and start_ sits at offset 3192.
  size_t readable = (bytes.size() + PAGE - 1) / PAGE * PAGE;
  mapping_size_ = readable + PAGE;
  void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) abort();
  mapping_ = static_cast<char*>(m);
  if (mprotect(mapping_ + readable, PAGE, PROT_NONE) != 0) abort();
  start_ = mapping_ + readable - bytes.size();
  for (size_t i = 0; i < bytes.size(); ++i) start_[i] = bytes[i];
}

guarded_bytes::~guarded_bytes() { munmap(mapping_, mapping_size_); }
