// vformat_bounded over formats built from the fuzz input: literal text and
// conversion directives with every flag, width, precision ('*' too),
// qualifier and conversion character (unknown ones included), with
// arguments of the matching kind. Checks that a small buffer is never
// written past its size, that the result equals the length of the complete
// output, and that the stored bytes are the complete output's prefix.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "extract/bounded_format.h"

namespace {

constexpr int SLOTS = 12;
constexpr char CONVERSIONS[] = "csdiuoxXpfnLzq%";
constexpr char FLAGS[] = "-+ #0";
constexpr uint8_t SENTINEL = 0xE7;
constexpr size_t FULL_SIZE = 1 << 16;

struct generated {
  std::string format;
  uint64_t slots[SLOTS] = {};
};

// A text argument: 8-bit or UTF-16 from the input, both NUL-terminated.
struct texts {
  std::vector<std::vector<uint8_t>> narrow;
  std::vector<std::vector<char16_t>> wide;
};

void add_count(fuzz_input& in, generated& g, int& slot, std::string& directive) {
  uint8_t kind = in.take<uint8_t>();
  if (kind % 4 == 0) {
    directive += '*';
    g.slots[slot++] = static_cast<uint64_t>(static_cast<int64_t>(in.take<int8_t>()) * 3);
  } else if (kind % 4 == 1) {
    directive += std::to_string(in.take<uint8_t>() % 40);
  }
}

void add_argument(fuzz_input& in, generated& g, int& slot, char conversion, bool wide,
                  texts& t) {
  // "%%" and the characters that end the formatting take no argument.
  if (!strchr("csdiuoxXp", conversion)) return;
  if (conversion == 's') {
    uint8_t length = in.take<uint8_t>() % 24;
    if (length == 23) {
      g.slots[slot++] = 0;  // a null text
      return;
    }
    if (wide) {
      std::vector<char16_t> text;
      for (int i = 0; i < length; ++i) text.push_back(in.take<char16_t>() | 1);
      text.push_back(0);
      t.wide.push_back(std::move(text));
      g.slots[slot++] = reinterpret_cast<uintptr_t>(t.wide.back().data());
    } else {
      std::vector<uint8_t> text;
      for (int i = 0; i < length; ++i) text.push_back(in.take<uint8_t>() | 1);
      text.push_back(0);
      t.narrow.push_back(std::move(text));
      g.slots[slot++] = reinterpret_cast<uintptr_t>(t.narrow.back().data());
    }
    return;
  }
  g.slots[slot++] = in.take<uint64_t>();
}

generated generate(fuzz_input& in, texts& t) {
  generated g;
  int slot = 0;
  t.narrow.reserve(SLOTS);
  t.wide.reserve(SLOTS);
  // A directive takes at most three arguments (width, precision, value).
  while (!in.empty() && g.format.size() < 400 && slot + 3 <= SLOTS) {
    uint8_t literal = in.take<uint8_t>() % 8;
    for (int i = 0; i < literal; ++i) {
      char c = static_cast<char>(in.take<uint8_t>());
      if (c != 0 && c != '%') g.format += c;
    }
    std::string directive = "%";
    uint8_t flags = in.take<uint8_t>();
    for (int i = 0; i < 5; ++i)
      if (flags & (1 << i)) directive += FLAGS[i];
    add_count(in, g, slot, directive);
    if (flags & 0x20) {
      directive += '.';
      add_count(in, g, slot, directive);
    }
    static const char* const qualifiers[] = {"", "h", "hh", "l", "ll", "", "", ""};
    const char* qualifier = qualifiers[(flags >> 6) | ((in.take<uint8_t>() & 1) << 2)];
    directive += qualifier;
    char conversion = CONVERSIONS[in.take<uint8_t>() % (sizeof CONVERSIONS - 1)];
    directive += conversion;
    add_argument(in, g, slot, conversion, qualifier[0] == 'l' && !qualifier[1], t);
    g.format += directive;
  }
  return g;
}

int run(char* buffer, uint32_t size, const generated& g) {
  const uint64_t* s = g.slots;
  return format_bounded(buffer, size, g.format.c_str(), s[0], s[1], s[2], s[3], s[4], s[5],
                        s[6], s[7], s[8], s[9], s[10], s[11]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  uint32_t small_size = in.take<uint8_t>() % 64;
  texts t;
  generated g = generate(in, t);

  std::vector<char> full(FULL_SIZE);
  const int length = run(full.data(), FULL_SIZE, g);

  // Exactly small_size bytes, so that AddressSanitizer sees any write past it.
  char* small = static_cast<char*>(malloc(small_size ? small_size : 1));
  memset(small, SENTINEL, small_size);
  if (run(small, small_size, g) != length) abort();
  if (static_cast<uint32_t>(length) < FULL_SIZE && small_size != 0) {
    const uint32_t stored = static_cast<uint32_t>(length) < small_size
                                ? static_cast<uint32_t>(length) : small_size - 1;
    if (small[stored] != 0) abort();
    for (uint32_t i = 0; i < stored; ++i) {
      if (small[i] == full[i]) continue;
      // Only a UTF-8 sequence that did not fit may be replaced by its NUL,
      // and nothing after it is stored.
      if (small[i] != 0 || i + 4 < stored) abort();
      for (uint32_t k = i + 1; k < stored; ++k)
        if (static_cast<uint8_t>(small[k]) != SENTINEL) abort();
      break;
    }
  }
  free(small);
  return 0;
}
