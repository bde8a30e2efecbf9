#pragma once
// Host stand-in for the ends of the UEFI road. On the target the road ends
// in the firmware's Exit, in the jump into the payload kernel, or in the
// stop after a failure once boot services are gone; none of them returns.
// In host tests each of them leaves the stub by longjmp back into run(),
// which reports how the road ended. The stub's code between the entry and
// those ends holds nothing that needs destruction, so the jump is safe.
#include <functional>
#include <ostream>

#include "image/types.h"

namespace test_efi_road {

enum class end_kind { returned, exited, handed_over, stopped_after_exit };
// Names the kind in test failure messages.
void PrintTo(end_kind kind, std::ostream* out);

struct outcome {
  end_kind kind = end_kind::returned;
  u32 status = 0;  // Exit's or the stop's status
  u32 entry = 0;   // hand-over: jump target
  u32 block = 0;   // hand-over: ESI
};

// Runs fn (a call of a road entry) and tells how it ended.
outcome run(const std::function<void()>& fn);
// Ends the current run(); aborts the test program outside run().
[[noreturn]] void finish(const outcome& how);

}  // namespace test_efi_road
