#pragma once
// Host test code is compiled as ordinary C++, where the compiler knows
// memset, strcmp and friends and may expand or fold a call itself. Calling
// through a pointer it cannot see through makes the core routine run.
template <class F>
F* opaque(F* f) {
  F* volatile hidden = f;
  return hidden;
}
