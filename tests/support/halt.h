#pragma once
#include <functional>

// Host stand-in for halt_forever. The core code between the call and the
// halt is plain C-like code without destructors, so leaving it by longjmp
// is safe.
namespace test_halt {
// Runs fn; returns true when fn reached halt_forever (and so did not return).
bool halts(const std::function<void()>& fn);
// Number of halts since the start of the test program.
int count();
}  // namespace test_halt
