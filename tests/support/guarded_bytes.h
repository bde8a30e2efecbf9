#pragma once
// Bytes that end exactly where an inaccessible page begins, so that a routine
// reading one byte too far faults instead of passing by luck.
#include <stddef.h>

#include <string_view>

class guarded_bytes {
 public:
  // Copies bytes so that the last one sits just below the guard page.
  explicit guarded_bytes(std::string_view bytes);
  ~guarded_bytes();
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;

  char* data() const { return start_; }

 private:
  char* mapping_;
  size_t mapping_size_;
  char* start_;
};
