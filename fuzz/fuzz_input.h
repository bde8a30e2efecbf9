#pragma once
// Reads typed values off the front of a fuzz input; zeros once it is used up.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

class fuzz_input {
 public:
  fuzz_input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <class T>
  T take() {
    T value{};
    size_t n = size_ < sizeof value ? size_ : sizeof value;
    memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }

 private:
  const uint8_t* data_;
  size_t size_;
};
