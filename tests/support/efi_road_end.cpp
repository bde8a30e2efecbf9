/*
 * Lets run() catch the ends of the road. run() arms a jump buffer, and finish() stores the outcome
 * and jumps back to it; a normal return keeps the reset outcome, whose kind is returned.
 */
#include "tests/support/efi_road_end.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

namespace test_efi_road {
namespace {
jmp_buf* armed;
outcome last;
}  // namespace

// The previous buffer is saved and restored, so runs can nest.
outcome run(const std::function<void()>& fn) {
  jmp_buf here;
  jmp_buf* outer = armed;
  armed = &here;
  last = outcome{};
  if (setjmp(here) == 0) fn();
  armed = outer;
  return last;
}

void finish(const outcome& how) {
  if (!armed) {
    fprintf(stderr, "the UEFI road ended outside test_efi_road::run\n");
    abort();
  }
  last = how;
  longjmp(*armed, 1);
}

void PrintTo(end_kind kind, std::ostream* out) {
  static const char* const names[] = {"returned", "exited", "handed over", "stopped after the exit"};
  *out << names[static_cast<int>(kind)];
}

}  // namespace test_efi_road
