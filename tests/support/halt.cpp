/*
 * Makes halt_forever count the halt and longjmp back into the innermost halts() call, which
 * restores the outer buffer on both of its paths.
 */
#include "tests/support/halt.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include "extract/halt.h"

namespace {
jmp_buf* armed;
int halts_seen;
}  // namespace

extern "C" [[noreturn]] void halt_forever() {
  // Counted before the check, so a halt outside halts() still counts before the abort.
  ++halts_seen;
  if (!armed) {
    fprintf(stderr, "halt_forever reached outside test_halt::halts\n");
    abort();
  }
  longjmp(*armed, 1);
}

namespace test_halt {
bool halts(const std::function<void()>& fn) {
  jmp_buf here;
  jmp_buf* outer = armed;
  armed = &here;
  if (setjmp(here) == 0) {
    fn();
    armed = outer;
    return false;
  }
  armed = outer;
  return true;
}
int count() { return halts_seen; }
}  // namespace test_halt
