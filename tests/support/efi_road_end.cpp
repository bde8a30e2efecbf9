#include "tests/support/efi_road_end.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

namespace test_efi_road {
namespace {
jmp_buf* armed;
outcome last;
}  // namespace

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

}  // namespace test_efi_road
