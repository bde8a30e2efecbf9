#include "extract/lzma_decoder.h"

#include "extract/heap.h"
#include "extract/range_coder.h"

// The hot loop keeps the coder's range, code and input pointer in locals and
// writes them back to the record only where the record is looked at: on a
// refill and when decoding ends. Bits are decoded without a branch per bit;
// the branches left are the ones the symbol structure needs.

#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

constexpr u32 HEADER_SIZE = 13;
constexpr u32 MAX_PROPERTIES = 224;  // lc 8, lp 4, pb 4
constexpr u32 STATES = 12;
constexpr u32 POS_STATES_MAX = 16;
constexpr u32 LITERAL_STATES = 7;  // states below this decode a plain literal
constexpr u32 LITERAL_CODER_SIZE = 0x300;

// Probability table layout, in the standard order.
constexpr u32 IS_MATCH = 0;
constexpr u32 IS_REP = IS_MATCH + STATES * POS_STATES_MAX;
constexpr u32 IS_REP_G0 = IS_REP + STATES;
constexpr u32 IS_REP_G1 = IS_REP_G0 + STATES;
constexpr u32 IS_REP_G2 = IS_REP_G1 + STATES;
constexpr u32 IS_REP0_LONG = IS_REP_G2 + STATES;
constexpr u32 POS_SLOT = IS_REP0_LONG + STATES * POS_STATES_MAX;
constexpr u32 LEN_STATES = 4;
constexpr u32 POS_SLOT_BITS = 6;
constexpr u32 MIDDLE_DISTANCE = POS_SLOT + (LEN_STATES << POS_SLOT_BITS);  // slots 4 to 13: their low bits
constexpr u32 END_POS_MODEL_INDEX = 14;
constexpr u32 FULL_DISTANCES = 128;
constexpr u32 ALIGN = MIDDLE_DISTANCE + FULL_DISTANCES - END_POS_MODEL_INDEX;
constexpr u32 ALIGN_BITS = 4;
constexpr u32 LEN_CODER = ALIGN + (1u << ALIGN_BITS);

// A length coder: two choice bits, then a 3-, 3- or 8-bit tree.
constexpr u32 LEN_CHOICE = 0;
constexpr u32 LEN_CHOICE2 = 1;
constexpr u32 LEN_LOW = 2;
constexpr u32 LEN_LOW_BITS = 3;
constexpr u32 LEN_MID = LEN_LOW + (POS_STATES_MAX << LEN_LOW_BITS);
constexpr u32 LEN_MID_BITS = 3;
constexpr u32 LEN_HIGH = LEN_MID + (POS_STATES_MAX << LEN_MID_BITS);
constexpr u32 LEN_HIGH_BITS = 8;
constexpr u32 LEN_CODER_SIZE = LEN_HIGH + (1u << LEN_HIGH_BITS);
constexpr u32 MATCH_LEN_MIN = 2;

constexpr u32 REP_LEN_CODER = LEN_CODER + LEN_CODER_SIZE;
constexpr u32 LITERAL = REP_LEN_CODER + LEN_CODER_SIZE;
static_assert(LITERAL == lzma_probability_count(0, 0) - LITERAL_CODER_SIZE);

// After a 0 bit a probability moves a 32nd of the way toward 2048 as
// p -= (p - 2017) >> 5 with an arithmetic shift, after a 1 bit toward 0 as
// p -= p >> 5: floor((p - 2017) / 32) == -((2048 - p) >> 5).
constexpr u32 ZERO_BIT_OFFSET = PROBABILITY_ONE - (1u << PROBABILITY_SHIFT) + 1;

constexpr u32 END_MARKER_DISTANCE = 0xffffffff;
constexpr u32 COPY_BLOCK = 8;
// For a distance d below COPY_BLOCK, the smallest multiple of d that is at
// least COPY_BLOCK.
constexpr u8 PERIOD_MULTIPLE[COPY_BLOCK] = {0, 8, 8, 9, 8, 10, 12, 14};

// The state after a literal, by the state before it: a table load instead
// of two compares that follow the data.
constexpr u8 STATE_AFTER_LITERAL[STATES] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

// What the hot loop knows of the input beyond its read pointer. Only a
// refill changes it, so the loop reaches it through a pointer and keeps the
// refill path short.
struct input_view {
  const u8* end;  // the record's buffer end
  u32 stop;       // the loop runs while the position is below it; 0 once the input ran out
  // The last read position from which the input holds a byte for each
  // level of a literal (a tree block's longest), 0 when the buffer is
  // shorter: one compare for the blocks' check.
  uintptr_t block_start_max;
};

constexpr u32 BLOCK_LEVELS_MAX = 8;

ALWAYS_INLINE uintptr_t block_start_max(const u8* start, const u8* end) {
  return end - start >= static_cast<s32>(BLOCK_LEVELS_MAX) ? reinterpret_cast<uintptr_t>(end) - BLOCK_LEVELS_MAX
                                                            : 0;
}

// Whether the input holds a byte for each of up to BLOCK_LEVELS_MAX levels.
ALWAYS_INLINE bool input_holds_block(const input_view* view, const u8* in) {
  return reinterpret_cast<uintptr_t>(in) <= view->block_start_max;
}

struct coder_regs {
  u32 range;
  u32 code;
  const u8* in;
  input_view* view;
  range_coder* rc;
};

// Refill on behalf of the hot loop: hands the input pointer to the record,
// brings the view up to date and returns the record's new read pointer.
// After a failed refill the symbol under way completes on garbage and the
// loop ends after it. It saves every register it touches: the hot loop
// then has no values to move out of the way for this rare call, which on
// i386 leaves more of them in registers everywhere.
__attribute__((noinline, cold, no_caller_saved_registers)) const u8* refill_input(range_coder* rc, const u8* in, input_view* view) {
  rc->read_ptr = in;
  range_coder_refill(rc);
  view->end = rc->buffer_end;
  view->block_start_max = block_start_max(rc->buffer_start, rc->buffer_end);
  if (rc->buffer_size <= 0) view->stop = 0;
  return rc->read_ptr;
}

ALWAYS_INLINE void normalize(coder_regs& r) {
  if (r.range < RANGE_CODER_TOP) {
    r.range <<= 8;
    if (__builtin_expect(r.in >= r.view->end, 0)) r.in = refill_input(r.rc, r.in, r.view);
    r.code = (r.code << 8) | *r.in++;
  }
}

// The bit trees, in two forms. The image's i386 code is short of
// registers and the compiler turns plain selects back into jumps there, so
// it decides each bit with cmov and walks the tree without loading ahead.
// x86-64 has the registers to load both children of a level while the bit
// is still being decided, which takes the load off the critical path.
#if defined(__i386__) || defined(LZMA_DECODER_CMOV_TREES)

// The decision as asm text, shared by the tree levels' blocks. Operands:
// range and code (in and out), base and index of the probability, the
// temporaries p, bound and zero (all ones after a 0 bit), and the constants
// bits, shift and minus_offset. The blocks pin range to ebx and code to
// esi: left free, the compiler puts them in other registers for the block
// than for the normalisation before it and moves them back and forth at
// every bit.
#define DECIDE_AT_INDEX_ASM                                      \
  "movzwl (%[base],%[index],2), %k[p]\n\t"                       \
  "movl %[range], %[bound]\n\t"                                  \
  "shrl %[bits], %[bound]\n\t"                                   \
  "imull %k[p], %[bound]\n\t"                                    \
  "subl %[bound], %[range]\n\t"                                  \
  "movl %[code], %[zero]\n\t"                                    \
  "subl %[bound], %[zero]\n\t" /* carry: code < bound, a 0 bit */ \
  "cmovbl %[bound], %[range]\n\t"                                \
  "cmovael %[zero], %[code]\n\t"                                 \
  "leal %c[minus_offset](%[p]), %[bound]\n\t"                    \
  "cmovael %k[p], %[bound]\n\t"                                  \
  "sbbl %[zero], %[zero]\n\t"                                    \
  "sarl %[shift], %[bound]\n\t"                                  \
  "subl %[bound], %k[p]\n\t"                                     \
  "movw %w[p], (%[base],%[index],2)\n\t"
#define DECIDE_CONSTANTS                                               \
  [bits] "i"(PROBABILITY_BITS), [shift] "i"(PROBABILITY_SHIFT),        \
      [minus_offset] "i"(-static_cast<s32>(ZERO_BIT_OFFSET))

// One bit of a tree, without a branch on its value. Returns all ones for a
// 0 bit and 0 for a 1 bit, so that callers build on it with arithmetic.
// Written out with cmov: from plain C selects the compiler builds
// compare-and-jump on i386, and those jumps follow the data. Probability
// update: p moves a 32nd of the way toward 2048 after a 0 bit and toward 0
// after a 1 bit, as p -= (p - offset) >> 5 (arithmetic shift) with offset
// 2017 or 0, p - offset picked by cmov on the bit's carry:
// floor((p - 2017) / 32) == -((2048 - p) >> 5).
ALWAYS_INLINE u32 decide(coder_regs& r, u16* probs, u32 index) {
  normalize(r);
  u32 p, bound, zero;
  asm(DECIDE_AT_INDEX_ASM
      : [range] "+&b"(r.range), [code] "+&S"(r.code), [p] "=&r"(p),
        [bound] "=&r"(bound), [zero] "=&r"(zero)
      : [base] "r"(probs), [index] "r"(static_cast<uintptr_t>(index)), DECIDE_CONSTANTS
      : "cc", "memory");
  return zero;
}

// The next tree index from the current one and decide's result.
ALWAYS_INLINE u32 child(u32 index, u32 zero) { return 2 * index + 1 + zero; }

// The trees whose bits come lowest first walk like the others; their
// symbol is the bits below the final index's leading one, reversed, looked
// up at the end instead of collected bit by bit. Up to five bits.
constexpr u32 REVERSE_TREE_BITS_MAX = 5;
struct reversal_table {
  u8 symbol[2u << REVERSE_TREE_BITS_MAX];
};
constexpr reversal_table make_reversal_table() {
  reversal_table t{};
  for (u32 m = 1; m < (2u << REVERSE_TREE_BITS_MAX); ++m) {
    u32 bits = 31 - static_cast<u32>(__builtin_clz(m));
    for (u32 i = 0; i < bits; ++i) t.symbol[m] |= static_cast<u8>(((m >> i) & 1) << (bits - 1 - i));
  }
  return t;
}
constexpr reversal_table REVERSED_BELOW_TOP = make_reversal_table();
static_assert(REVERSED_BELOW_TOP.symbol[0x13] == 0xc && REVERSED_BELOW_TOP.symbol[0x2d] == 0x16);
static_assert(ALIGN_BITS <= REVERSE_TREE_BITS_MAX);

// The four align bits, unrolled.
ALWAYS_INLINE u32 decode_align(coder_regs& r, u16* probs) {
  u32 m = 1;
#pragma GCC unroll 4
  for (u32 i = 0; i < ALIGN_BITS; ++i) m = child(m, decide(r, probs, m));
  return REVERSED_BELOW_TOP.symbol[m];
}

// Bits of fixed probability one half: the carry of code - range says
// "0" and is shifted in as it stands, so the bits collect inverted and are
// turned round once at the end. When the input holds a byte for each bit,
// the loop is one asm block that needs no refill check and keeps the
// count and the input pointer in registers; near the input's end the C
// loop refills.
ALWAYS_INLINE u32 decode_direct(coder_regs& r, u32 value, u32 bits) {
  if (__builtin_expect(bits != 0 && r.view->end - r.in >= static_cast<s32>(bits), 1)) {
    // A one placed so that the last bit's adc shifts it out ends the loop:
    // no count to keep.
    u32 inverted;
    u32 rest;
    asm("movl $1, %[inverted]\n\t"
        "rorl %%cl, %[inverted]\n"
        "1:\n\t"
        "cmpl %[top], %[range]\n\t"
        "jae 2f\n\t"
        "shll $8, %[range]\n\t"
        "movzbl (%[in]), %[rest]\n\t"
        "inc %[in]\n\t"
        "shll $8, %[code]\n\t"
        "orl %[rest], %[code]\n"
        "2:\n\t"
        "shrl %[range]\n\t"
        "movl %[code], %[rest]\n\t"
        "subl %[range], %[rest]\n\t"  // carry: code < range, a 0 bit
        "cmovael %[rest], %[code]\n\t"
        "adcl %[inverted], %[inverted]\n\t"
        "jnc 1b"
        : [range] "+&b"(r.range), [code] "+&S"(r.code), [in] "+&r"(r.in), [rest] "=&r"(rest),
          [inverted] "=&r"(inverted)
        : [top] "i"(RANGE_CODER_TOP), "c"(bits)
        : "cc", "memory");
    return (value << bits) | (~inverted & ((1u << bits) - 1));
  }
  u32 inverted = 0;
  for (u32 i = 0; i < bits; ++i) {
    normalize(r);
    u32 rest;
    asm("shrl %[range]\n\t"
        "movl %[code], %[rest]\n\t"
        "subl %[range], %[rest]\n\t"  // carry: code < range, a 0 bit
        "cmovael %[rest], %[code]\n\t"
        "adcl %[inverted], %[inverted]"
        : [range] "+r"(r.range), [code] "+r"(r.code), [rest] "=&r"(rest), [inverted] "+r"(inverted)
        :
        : "cc");
  }
  return (value << bits) | (~inverted & ((1u << bits) - 1));
}

// The tree of the longest lengths, rare enough to stay a loop: unrolled it
// would be a kilobyte of the image for each of the two length coders.
ALWAYS_INLINE u32 decode_rare_tree(coder_regs& r, u16* probs, u32 bits) {
  u32 symbol = 1;
#pragma GCC unroll 1
  for (u32 i = 0; i < bits; ++i) symbol = child(symbol, decide(r, probs, symbol));
  return symbol - (1u << bits);
}

// A tree whose bits come lowest first, of up to five bits.
ALWAYS_INLINE u32 decode_reverse_tree(coder_regs& r, u16* probs, u32 bits) {
  u32 m = 1;
  for (u32 i = bits; i != 0; --i) m = child(m, decide(r, probs, m));
  return REVERSED_BELOW_TOP.symbol[m];
}

// The normalisation for a caller that has made sure of the input: no
// refill can be due. ptr is a free pointer-sized register, byte a free
// 32-bit one.
#define NORMALIZE_WITHOUT_REFILL_ASM(ptr, byte) \
  "cmpl %[top], %[range]\n\t"                   \
  "jae 1f\n\t"                                  \
  "shll $8, %[range]\n\t"                       \
  "mov %[in], " ptr "\n\t"                      \
  "movzbl (" ptr "), " byte "\n\t"              \
  "inc " ptr "\n\t"                             \
  "mov " ptr ", %[in]\n\t"                      \
  "shll $8, %[code]\n\t"                        \
  "orl " byte ", %[code]\n"                     \
  "1:\n\t"

// A matched literal's level, the normalisation aside. The index register
// carries the symbol in its low byte: the symbol stays below 0x100 until
// the last level, and offset plus match bit add 0, 0x100 or 0x200 to it.
// That leaves the offset (0x100 while the decoded bits agree with the match
// byte, then 0) and the match byte as the only values on the stack. After
// the bit, the offset survives where bit 8 of match ^ zero is set: where
// the decoded bit equals the match bit.
#define MATCHED_LEVEL_WITHOUT_OFFSET_ASM           \
  "shll %[match]\n\t"                              \
  "movl %[match], %[zero]\n\t"                     \
  "andl %[offset], %[zero]\n\t"                    \
  "addl %[offset], %k[index]\n\t"                  \
  "addl %[zero], %k[index]\n\t"                    \
  DECIDE_AT_INDEX_ASM                              \
  "movzbl %b[index], %[bound]\n\t"                 \
  "leal 1(%[zero],%[bound],2), %k[index]\n\t"
#define MATCHED_LEVEL_ASM                          \
  MATCHED_LEVEL_WITHOUT_OFFSET_ASM                 \
  "xorl %[match], %[zero]\n\t"                     \
  "andl %[zero], %[offset]\n\t"
#define MATCHED_LEVEL_OUTPUTS                                                                 \
  [range] "+&b"(r.range), [code] "+&S"(r.code), [offset] "+m"(offset), [match] "+m"(match_byte), \
      [index] "+&q"(index), [p] "=&r"(p), [bound] "=&r"(bound), [zero] "=&r"(zero)
#define MATCHED_LITERAL_LEVEL_ASM NORMALIZE_WITHOUT_REFILL_ASM("%[p]", "%[bound]") MATCHED_LEVEL_ASM
// The last level: no offset after it.
#define MATCHED_LITERAL_LAST_LEVEL_ASM NORMALIZE_WITHOUT_REFILL_ASM("%[p]", "%[bound]") MATCHED_LEVEL_WITHOUT_OFFSET_ASM
// The first level, where symbol (1) and offset (0x100) are known: it
// starts the index and the offset instead of reading them.
#define MATCHED_LITERAL_FIRST_LEVEL_ASM                   \
  NORMALIZE_WITHOUT_REFILL_ASM("%[p]", "%[bound]")        \
  "shll %[match]\n\t"                                     \
  "movl %[match], %[zero]\n\t"                            \
  "andl $0x100, %[zero]\n\t"                              \
  "leal 0x101(%[zero]), %k[index]\n\t"                    \
  DECIDE_AT_INDEX_ASM                                     \
  "leal 3(%[zero]), %k[index]\n\t"                        \
  "xorl %[match], %[zero]\n\t"                            \
  "andl $0x100, %[zero]\n\t"                              \
  "movl %[zero], %[offset]\n\t"

// A literal coded against the byte at distance rep0: while the decoded bits
// agree with the match byte, its bit selects one of two extra subtrees;
// after the first disagreement `offset` is 0 and the plain tree remains.
// When the input holds a byte for each level, the eight levels are one asm
// block without refill checks; near the input's end a loop refills.
ALWAYS_INLINE u32 decode_matched_literal(coder_regs& r, u16* probs, u32 match_byte) {
  constexpr u32 LITERAL_BITS = 8;
  uintptr_t p;
  u32 bound, zero;
  if (__builtin_expect(input_holds_block(r.view, r.in), 1)) {
    u32 offset;
    uintptr_t index;
    asm(MATCHED_LITERAL_FIRST_LEVEL_ASM MATCHED_LITERAL_LEVEL_ASM MATCHED_LITERAL_LEVEL_ASM MATCHED_LITERAL_LEVEL_ASM
            MATCHED_LITERAL_LEVEL_ASM MATCHED_LITERAL_LEVEL_ASM MATCHED_LITERAL_LEVEL_ASM MATCHED_LITERAL_LAST_LEVEL_ASM
        : [range] "+&b"(r.range), [code] "+&S"(r.code), [offset] "=m"(offset), [match] "+m"(match_byte),
          [index] "=&q"(index), [p] "=&r"(p), [bound] "=&r"(bound), [zero] "=&r"(zero), [in] "+rm"(r.in)
        : [base] "r"(probs), [top] "i"(RANGE_CODER_TOP), DECIDE_CONSTANTS
        : "cc", "memory");
    return static_cast<u32>(index) & 0xff;
  }
  u32 offset = 0x100;
  uintptr_t index = 1;
#pragma GCC unroll 1
  for (u32 i = 0; i < LITERAL_BITS; ++i) {
    normalize(r);
    asm(MATCHED_LEVEL_ASM : MATCHED_LEVEL_OUTPUTS : [base] "r"(probs), DECIDE_CONSTANTS : "cc", "memory");
  }
  return static_cast<u32>(index) & 0xff;
}

#undef MATCHED_LITERAL_FIRST_LEVEL_ASM
#undef MATCHED_LITERAL_LAST_LEVEL_ASM
#undef MATCHED_LEVEL_WITHOUT_OFFSET_ASM
#undef MATCHED_LITERAL_LEVEL_ASM
#undef MATCHED_LEVEL_OUTPUTS
#undef MATCHED_LEVEL_ASM

// The bit of a tree level once its probability is in p: range and code
// updated, bound left holding p - offset, the carry set for a 0 bit. next
// is the temporary for code - bound.
#define TREE_BIT_ASM(next)                                \
  "movl %[range], %[bound]\n\t"                           \
  "shrl %[bits], %[bound]\n\t"                            \
  "imull %k[p], %[bound]\n\t"                             \
  "subl %[bound], %[range]\n\t"                           \
  "movl %[code], %k[" #next "]\n\t"                       \
  "subl %[bound], %k[" #next "]\n\t"                      \
  "cmovbl %[bound], %[range]\n\t"                         \
  "cmovael %k[" #next "], %[code]\n\t"                    \
  "leal %c[minus_offset](%[p]), %[bound]\n\t"             \
  "cmovael %k[p], %[bound]\n\t"
// A tree level: the normalisation without a refill (the caller has made
// sure of the input), then the bit. The new index is 2 * symbol plus the
// bit, from the carry (set for a 0 bit) as 2 * symbol - (-1) - carry, in
// the other of two registers that swap roles level by level; the update's
// offset is chosen by the same carry.
#define TREE_LEVEL_ASM(symbol, next)                      \
  NORMALIZE_WITHOUT_REFILL_ASM("%[" #next "]", "%k[p]")   \
  "movzwl (%[base],%[" #symbol "],2), %k[p]\n\t"          \
  TREE_BIT_ASM(next)                                      \
  "lea (%[" #symbol "],%[" #symbol "]), %[" #next "]\n\t" \
  "sbb $-1, %[" #next "]\n\t"                             \
  "sarl %[shift], %[bound]\n\t"                           \
  "subl %[bound], %k[p]\n\t"                              \
  "movw %w[p], (%[base],%[" #symbol "],2)\n\t"
// The first level, at index 1, with next as its output.
#define FIRST_TREE_LEVEL_ASM                              \
  NORMALIZE_WITHOUT_REFILL_ASM("%[next]", "%k[p]")        \
  "movzwl 2(%[base]), %k[p]\n\t"                          \
  TREE_BIT_ASM(next)                                      \
  "movl $2, %k[next]\n\t"                                 \
  "sbb $-1, %k[next]\n\t"                                 \
  "sarl %[shift], %[bound]\n\t"                           \
  "subl %[bound], %k[p]\n\t"                              \
  "movw %w[p], 2(%[base])\n\t"
#define TWO_TREE_LEVELS_ASM TREE_LEVEL_ASM(symbol, next) TREE_LEVEL_ASM(next, symbol)
#define FIRST_TWO_TREE_LEVELS_ASM FIRST_TREE_LEVEL_ASM TREE_LEVEL_ASM(next, symbol)
// The input pointer is "rm": it stays where the loop keeps it, where a
// plain memory operand on a member of r would keep all of r in memory.
#define TREE_BLOCK(levels)                                                                              \
  asm(levels                                                                                            \
      : [range] "+&b"(r.range), [code] "+&S"(r.code), [in] "+rm"(r.in), [symbol] "=&r"(symbol),     \
        [next] "=&r"(next), [p] "=&r"(p), [bound] "=&r"(bound)                                          \
      : [base] "r"(probs), [top] "i"(RANGE_CODER_TOP), DECIDE_CONSTANTS                                 \
      : "cc", "memory")

// A bit tree of 6 or 8 levels in one block, when the input holds a byte
// for each of them: no refill can then be due inside, and the symbol, the
// input pointer's temporary and the bits' values stay in registers from
// the first level to the last. Near the input's end the rolled tree does
// it with refills. The length trees' three levels do not pay for the
// input check: they are unrolled levels with refill checks.
ALWAYS_INLINE u32 decode_tree(coder_regs& r, u16* probs, u32 bits) {
  static_assert(POS_SLOT_BITS <= BLOCK_LEVELS_MAX);
  uintptr_t symbol = 1;
  if (bits < POS_SLOT_BITS) {
#pragma GCC unroll 8
    for (u32 i = 0; i < bits; ++i) symbol = child(static_cast<u32>(symbol), decide(r, probs, static_cast<u32>(symbol)));
    return static_cast<u32>(symbol) - (1u << bits);
  }
  if (__builtin_expect(!input_holds_block(r.view, r.in), 0)) return decode_rare_tree(r, probs, bits);
  uintptr_t next, p;
  u32 bound;
  if (bits == POS_SLOT_BITS) {
    TREE_BLOCK(FIRST_TWO_TREE_LEVELS_ASM TWO_TREE_LEVELS_ASM TWO_TREE_LEVELS_ASM);
  } else {
    TREE_BLOCK(FIRST_TWO_TREE_LEVELS_ASM TWO_TREE_LEVELS_ASM TWO_TREE_LEVELS_ASM TWO_TREE_LEVELS_ASM);
  }
  return static_cast<u32>(symbol) - (1u << bits);
}

ALWAYS_INLINE u32 decode_literal(coder_regs& r, u16* probs) { return decode_tree(r, probs, 8); }

#undef TREE_BLOCK
#undef FIRST_TWO_TREE_LEVELS_ASM
#undef TWO_TREE_LEVELS_ASM
#undef FIRST_TREE_LEVEL_ASM
#undef TREE_BIT_ASM
#undef TREE_LEVEL_ASM
#undef NORMALIZE_WITHOUT_REFILL_ASM
#undef DECIDE_AT_INDEX_ASM
#undef DECIDE_CONSTANTS

#else

// One bit whose probability the caller loaded into p; returns the bit and
// leaves the updated probability in p.
ALWAYS_INLINE u32 decode_loaded_bit(coder_regs& r, u32& p) {
  normalize(r);
  u32 bound = (r.range >> PROBABILITY_BITS) * p;
  u32 bit = r.code >= bound;
  u32 mask = 0u - bit;
  r.range = bit ? r.range - bound : bound;
  r.code -= bound & mask;
  // bit 0: p += (2048 - p) >> 5, bit 1: p -= p >> 5, as one arithmetic shift:
  // floor((p - 2017) / 32) == -((2048 - p) >> 5).
  u32 offset = (bit - 1) & ZERO_BIT_OFFSET;
  p -= static_cast<u32>(static_cast<s32>(p - offset) >> PROBABILITY_SHIFT);
  return bit;
}

// Selects without a branch (a ternary here tends to become one).
ALWAYS_INLINE u32 select(u32 bit, u32 if0, u32 if1) { return if0 ^ ((if0 ^ if1) & (0u - bit)); }

// A bit tree of `bits` levels. Both children's probabilities are loaded
// while a bit is still being decided, so the next bit does not wait for a
// load; the last level loads nothing more.
ALWAYS_INLINE u32 decode_tree(coder_regs& r, u16* probs, u32 bits) {
  u32 symbol = 1;
  u32 p = probs[1];
#pragma GCC unroll 8
  for (u32 i = 1; i < bits; ++i) {
    u32 child0 = probs[2 * symbol];
    u32 child1 = probs[2 * symbol + 1];
    u32 bit = decode_loaded_bit(r, p);
    probs[symbol] = static_cast<u16>(p);
    p = select(bit, child0, child1);
    symbol = 2 * symbol + bit;
  }
  u32 bit = decode_loaded_bit(r, p);
  probs[symbol] = static_cast<u16>(p);
  return 2 * symbol + bit - (1u << bits);
}

// A tree whose bits come lowest first; loads ahead like decode_tree.
ALWAYS_INLINE u32 decode_reverse_tree(coder_regs& r, u16* probs, u32 bits) {
  u32 m = 1;
  u32 symbol = 0;
  u32 p = probs[1];
  for (u32 i = 0; i + 1 < bits; ++i) {
    u32 child0 = probs[2 * m];
    u32 child1 = probs[2 * m + 1];
    u32 bit = decode_loaded_bit(r, p);
    probs[m] = static_cast<u16>(p);
    p = select(bit, child0, child1);
    m = 2 * m + bit;
    symbol |= bit << i;
  }
  u32 bit = decode_loaded_bit(r, p);
  probs[m] = static_cast<u16>(p);
  return symbol | bit << (bits - 1);
}

// A literal coded against the byte at distance rep0: while the decoded bits
// agree with the match byte, its bit selects one of two extra subtrees. The
// next level's probability is loaded for both outcomes ahead, as in
// decode_tree.
ALWAYS_INLINE u32 decode_matched_literal(coder_regs& r, u16* probs, u32 match_byte) {
  u32 symbol = 1;
  u32 offset = 0x100;
  match_byte <<= 1;
  u32 match_bit = match_byte & offset;
  u32 index = offset + match_bit + symbol;
  u32 p = probs[index];
#pragma GCC unroll 8
  for (u32 i = 1; i < 8; ++i) {
    u32 next_byte = match_byte << 1;
    u32 offset0 = offset & ~match_bit;
    u32 offset1 = offset & match_bit;
    u32 index0 = offset0 + (next_byte & offset0) + 2 * symbol;
    u32 index1 = offset1 + (next_byte & offset1) + 2 * symbol + 1;
    u32 child0 = probs[index0];
    u32 child1 = probs[index1];
    u32 bit = decode_loaded_bit(r, p);
    probs[index] = static_cast<u16>(p);
    p = select(bit, child0, child1);
    index = select(bit, index0, index1);
    offset = select(bit, offset0, offset1);
    symbol = 2 * symbol + bit;
    match_byte = next_byte;
    match_bit = match_byte & offset;
  }
  u32 bit = decode_loaded_bit(r, p);
  probs[index] = static_cast<u16>(p);
  return (2 * symbol + bit) & 0xff;
}

ALWAYS_INLINE u32 decode_align(coder_regs& r, u16* probs) { return decode_reverse_tree(r, probs, ALIGN_BITS); }

ALWAYS_INLINE u32 decode_direct(coder_regs& r, u32 value, u32 bits) {
  for (u32 i = 0; i < bits; ++i) {
    normalize(r);
    r.range >>= 1;
    r.code -= r.range;
    u32 t = 0u - (r.code >> 31);  // all ones when the bit is 0
    r.code += r.range & t;
    value = (value << 1) + (t + 1);
  }
  return value;
}

ALWAYS_INLINE u32 decode_rare_tree(coder_regs& r, u16* probs, u32 bits) { return decode_tree(r, probs, bits); }

ALWAYS_INLINE u32 decode_literal(coder_regs& r, u16* probs) { return decode_tree(r, probs, 8); }

#endif

// A single bit the caller branches on anyway: decoding it with that same
// branch costs fewer instructions than selecting without one.
ALWAYS_INLINE u32 decode_bit(coder_regs& r, u16* probability) {
  normalize(r);
  u32 p = *probability;
  u32 bound = (r.range >> PROBABILITY_BITS) * p;
  if (r.code < bound) {
    r.range = bound;
    // As p + ((2048 - p) >> 5), one instruction more.
    *probability = static_cast<u16>(p - static_cast<u32>(static_cast<s32>(p - ZERO_BIT_OFFSET) >> PROBABILITY_SHIFT));
    return 0;
  }
  r.range -= bound;
  r.code -= bound;
  *probability = static_cast<u16>(p - (p >> PROBABILITY_SHIFT));
  return 1;
}

ALWAYS_INLINE u32 decode_length(coder_regs& r, u16* coder, u32 pos_state) {
  if (!decode_bit(r, coder + LEN_CHOICE))
    return decode_tree(r, coder + LEN_LOW + (pos_state << LEN_LOW_BITS), LEN_LOW_BITS);
  if (!decode_bit(r, coder + LEN_CHOICE2))
    return (1u << LEN_LOW_BITS) +
           decode_tree(r, coder + LEN_MID + (pos_state << LEN_MID_BITS), LEN_MID_BITS);
  return (1u << LEN_LOW_BITS) + (1u << LEN_MID_BITS) +
         decode_rare_tree(r, coder + LEN_HIGH, LEN_HIGH_BITS);
}

ALWAYS_INLINE u32 decode_distance(coder_regs& r, u16* probs, u32 len) {
  u32 len_state = len < LEN_STATES - 1 ? len : LEN_STATES - 1;
  u32 slot = decode_tree(r, probs + POS_SLOT + (len_state << POS_SLOT_BITS), POS_SLOT_BITS);
  if (slot < 4) return slot;
  u32 direct = (slot >> 1) - 1;
  u32 base = (2 | (slot & 1)) << direct;
  if (slot < END_POS_MODEL_INDEX)
    return base + decode_reverse_tree(r, probs + MIDDLE_DISTANCE + base - slot - 1, direct);
  u32 high = decode_direct(r, 2 | (slot & 1), direct - ALIGN_BITS);
  return (high << ALIGN_BITS) + decode_align(r, probs + ALIGN);
}

enum class run_end { size_reached, end_marker, corrupt };

struct stream_state {
  u16* probs;
  u8* out;
  u32 pos;
  u32 fixed_limit;    // the smaller of the declared size and the buffer size
  bool tracks_input;  // the input lies in the output buffer
  u32 state;
  u32 rep0, rep1, rep2, rep3;
  u32 prev;
  // The literal coder's number is the low lp position bits above the
  // previous byte's top lc bits: (((position << 8) | previous byte) & mask)
  // >> (8 - lc). literal_mask is that mask without the bits the shift
  // drops, so that the coder's offset in bytes is one multiplication,
  // (((position << 8) | previous byte) & literal_mask) * literal_stride
  // (0x300 entries of 2 bytes, divided by 2^(8 - lc), whole as lc <= 8).
  u32 literal_mask, literal_stride, pos_mask;
  u32 dictionary_size;
  coder_regs r;
};

// The stream's fixed parameters, copied out of stream_state for the hot
// loop: every byte or probability store may alias the record (the core code
// is built without strict aliasing), so fields read through it would be
// loaded again after each store.
struct loop_params {
  u8* out;
  u32 fixed_limit;
  bool tracks_input;
  u32 literal_mask, literal_stride, pos_mask;
  u32 dictionary_size;
};

// Bytes that may be written from the output's start: the buffer, the
// declared size and, when the input shares the buffer, the input not read
// yet. That last part only grows as the input is read, so a limit computed
// earlier stays safe and is computed again only when it stops a write.
__attribute__((noinline)) u32 write_limit(const loop_params& s, const u8* in) {
  u32 limit = s.fixed_limit;
  if (s.tracks_input) {
    uintptr_t out = reinterpret_cast<uintptr_t>(s.out);
    uintptr_t read = reinterpret_cast<uintptr_t>(in);
    uintptr_t room = read > out ? read - out : 0;
    if (room < limit) limit = static_cast<u32>(room);
  }
  return limit;
}

// A copy of 2 to 16 bytes between ranges that do not overlap: two blocks
// of a fixed size, overlapping each other, instead of a loop.
ALWAYS_INLINE void copy_short(u8* to, const u8* from, u32 n) {
  if (n >= 8) {
    __builtin_memcpy(to, from, 8);
    __builtin_memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    __builtin_memcpy(to, from, 4);
    __builtin_memcpy(to + n - 4, from + n - 4, 4);
  } else {
    __builtin_memcpy(to, from, 2);
    __builtin_memcpy(to + n - 2, from + n - 2, 2);
  }
}

// Any copy, in ascending order in effect, so that an overlapping copy
// repeats the pattern. Blocks are copied from a source at least a block
// back, so that each reads only bytes already final. A shorter distance
// repeats a pattern of that period: once a few bytes stand, the same
// pattern lies a whole number of periods further back, far enough for
// blocks.
//
// Out of line on i386: inlined, its loops are regions of their own to the
// register allocator, which then keeps range and code on the stack for
// much of the loop. x86-64 has the registers, and out of line its copies
// mispredict more.
#if defined(__i386__)
#define COPY_LONG_INLINING __attribute__((noinline))
#else
#define COPY_LONG_INLINING ALWAYS_INLINE
#endif
COPY_LONG_INLINING void copy_long(u8* to, const u8* from, u32 n, u32 distance) {
  u32 i = 0;
  u32 back = distance;
  if (distance < COPY_BLOCK) {
    back = PERIOD_MULTIPLE[distance];
    for (; i < back - distance && i < n; ++i) to[i] = from[i];
  }
  for (; i + COPY_BLOCK <= n; i += COPY_BLOCK) __builtin_memcpy(to + i, to + i - back, COPY_BLOCK);
  for (; i < n; ++i) to[i] = from[i];
}

// The literal coder for the position and previous byte in context. On
// i386 the mask and the stride are taken from the stack by the and and the
// imul themselves: the compiler loads each into a register first.
ALWAYS_INLINE u16* literal_coder(u16* probs, u32 context, const loop_params& s) {
#if defined(__i386__)
  asm("andl %[mask], %[context]\n\t"
      "imull %[stride], %[context]"
      : [context] "+r"(context)
      : [mask] "rm"(s.literal_mask), [stride] "rm"(s.literal_stride));
#else
  context = (context & s.literal_mask) * s.literal_stride;
#endif
  return reinterpret_cast<u16*>(reinterpret_cast<u8*>(probs + LITERAL) + context);
}

// Hot, although its only caller is cold: without it the caller's coldness
// would spread to it and have it built for size.
__attribute__((noinline, hot)) run_end run(stream_state& stream) {
  const loop_params s = {stream.out,           stream.fixed_limit,   stream.tracks_input, stream.literal_mask,
                         stream.literal_stride, stream.pos_mask, stream.dictionary_size};
  coder_regs r = stream.r;
  // The view in this frame: the loop then reaches it at a fixed place on
  // the stack instead of through a pointer it would have to load first.
  input_view view = *r.view;
  r.view = &view;
  u16* const probs = stream.probs;
  u8* const out = s.out;
  u32 pos = stream.pos, state = stream.state, prev = stream.prev;
  u32 rep0 = stream.rep0, rep1 = stream.rep1, rep2 = stream.rep2, rep3 = stream.rep3;
  u32 limit = write_limit(s, r.in);
  run_end result = run_end::size_reached;
  // A copy on the stack: on i386 the constant table is reached through the
  // GOT register, which the loop would load again for each literal.
  u8 state_after_literal[STATES];
  __builtin_memcpy(state_after_literal, STATE_AFTER_LITERAL, STATES);

  while (pos < r.view->stop) {
    u32 pos_state = pos & s.pos_mask;
    if (!decode_bit(r, probs + IS_MATCH + (state << 4) + pos_state)) {
      u16* coder = literal_coder(probs, (pos << 8) | prev, s);
      if (state < LITERAL_STATES) {
        prev = decode_literal(r, coder);
      } else {
        prev = decode_matched_literal(r, coder, out[pos - rep0]);
      }
      if (__builtin_expect(pos >= limit, 0)) {
        limit = write_limit(s, r.in);
        if (pos >= limit) {
          result = run_end::corrupt;
          break;
        }
      }
      out[pos++] = static_cast<u8>(prev);
      state = state_after_literal[state];
      continue;
    }
    u32 len;
    if (!decode_bit(r, probs + IS_REP + state)) {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = decode_length(r, probs + LEN_CODER, pos_state);
      rep0 = decode_distance(r, probs, len) + 1;
      if (rep0 == END_MARKER_DISTANCE + 1) {
        result = run_end::end_marker;
        break;
      }
      if (rep0 > s.dictionary_size || rep0 > pos) {
        result = run_end::corrupt;
        break;
      }
      state = state < LITERAL_STATES ? 7 : 10;
    } else {
      if (!decode_bit(r, probs + IS_REP_G0 + state)) {
        if (!decode_bit(r, probs + IS_REP0_LONG + (state << 4) + pos_state)) {
          if (__builtin_expect(pos >= limit, 0)) limit = write_limit(s, r.in);
          if (rep0 > pos || pos >= limit) {
            result = run_end::corrupt;
            break;
          }
          prev = out[pos - rep0];
          out[pos++] = static_cast<u8>(prev);
          state = state < LITERAL_STATES ? 9 : 11;
          continue;
        }
      } else {
        u32 distance;
        if (!decode_bit(r, probs + IS_REP_G1 + state)) {
          distance = rep1;
        } else {
          if (!decode_bit(r, probs + IS_REP_G2 + state)) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      len = decode_length(r, probs + LEN_CODER + LEN_CODER_SIZE, pos_state);
      if (rep0 > pos) {
        result = run_end::corrupt;
        break;
      }
      state = state < LITERAL_STATES ? 8 : 11;
    }
    // The copy stops at the limit, with the bytes below it written. Every
    // write stops at limit, so limit - pos does not wrap; a limit computed
    // again after a failed refill may lie below pos. A cut copy ends
    // decoding, so prev is not needed after it.
    len += MATCH_LEN_MIN;
    u32 n = len;
    if (__builtin_expect(len > limit - pos, 0)) {
      limit = write_limit(s, r.in);
      u32 room = limit > pos ? limit - pos : 0;
      if (room < n) n = room;
    }
    const u8* from = out + pos - rep0;
    u8* to = out + pos;
    if (n >= 2 && n <= 2 * COPY_BLOCK && rep0 >= n) {
      copy_short(to, from, n);
    } else {
      copy_long(to, from, n, rep0);
    }
    pos += n;
    if (__builtin_expect(n != len, 0)) {
      result = run_end::corrupt;
      break;
    }
    prev = to[n - 1];
  }

  stream.r.range = r.range;
  stream.r.code = r.code;
  stream.r.in = r.in;
  stream.pos = pos;
  return result;
}

bool ranges_overlap(const u8* a, uintptr_t a_size, const u8* b, uintptr_t b_size) {
  uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_size && b0 < a0 + a_size;
}

}  // namespace

// Runs once per stream: cold, so built for size like the rest of the stub.
__attribute__((cold)) bool lzma_decode(const u8* input, s32 input_length, lzma_output output,
                                       error_callback on_error, u32* decoded) {
  range_coder rc;
  range_coder_init(&rc, input, input_length, on_error);

  u8 header[HEADER_SIZE];
  for (u8& byte : header) byte = range_coder_fetch(&rc);
  u32 properties = header[0];
  if (properties > MAX_PROPERTIES) {
    on_error("bad header");
    return false;
  }
  stream_state s;
  u32 lc = properties % 9;
  u32 lp = (properties / 9) % 5;
  s.literal_mask = ((((1u << lp) - 1) << 8) | 0xff) & ~((1u << (8 - lc)) - 1);
  s.literal_stride = (LITERAL_CODER_SIZE * sizeof(u16)) >> (8 - lc);
  s.pos_mask = (1u << (properties / 45)) - 1;
  s.dictionary_size = header[1] | header[2] << 8 | header[3] << 16 | static_cast<u32>(header[4]) << 24;
  if (s.dictionary_size == 0) s.dictionary_size = 1;
  u64 size = 0;
  for (u32 i = 0; i < 8; ++i) size |= static_cast<u64>(header[5 + i]) << (8 * i);

  u32 entries = lzma_probability_count(lc, lp);
  u16* probs = static_cast<u16*>(heap_alloc(static_cast<s32>(2 * entries)));
  if (!probs) return false;
  for (u32 i = 0; i < entries; ++i) probs[i] = PROBABILITY_INITIAL;

  for (int i = 0; i < 5; ++i) rc.code = (rc.code << 8) | range_coder_fetch(&rc);

  s.probs = probs;
  s.out = output.start;
  s.pos = 0;
  u32 end_pos = size > 0xffffffffu ? 0xffffffffu : static_cast<u32>(size);
  s.fixed_limit = end_pos < output.capacity ? end_pos : output.capacity;
  s.tracks_input = input_length > 0 && ranges_overlap(input, static_cast<u32>(input_length),
                                                      output.start, output.capacity);
  s.state = 0;
  s.rep0 = s.rep1 = s.rep2 = s.rep3 = 1;
  s.prev = 0;
  input_view view = {rc.buffer_end, end_pos, block_start_max(rc.read_ptr, rc.buffer_end)};
  s.r = {rc.range, rc.code, rc.read_ptr, &view, &rc};

  // A header cut short reads as garbage, possibly as an empty stream: the
  // failure has been reported and must not turn into success.
  run_end end = rc.buffer_size <= 0 ? run_end::corrupt : run(s);

  rc.read_ptr = s.r.in;
  rc.code = s.r.code;
  rc.range = s.r.range;
  heap_release();
  // Once the input has run out, what follows is garbage: the failure is the
  // exhaustion already reported, not a corrupt stream.
  if (rc.buffer_size <= 0) return false;
  if (end == run_end::corrupt) {
    on_error("LZMA data is corrupt");
    return false;
  }
  *decoded = s.pos;
  return true;
}
