/*
 * Points protocol service slots at templates that log their Name in unexpected_calls and, when the
 * result is not void, answer EFI_UNSUPPORTED. The set_unexpected overloads deduce the result and
 * argument types from the slot itself, one overload for plain signatures and one for variadic
 * ones.
 */
#pragma once
// Fills a service slot with a stand-in that records the call as unexpected.
#include <string>
#include <type_traits>

#include "tests/fake_firmware/fake_firmware.h"

namespace fake_uefi {

template <const char* Name, class R, class... A>
R unexpected_service(A...) {
  fake_firmware::current().unexpected_calls.push_back(Name);
  if constexpr (!std::is_void_v<R>) return R(EFI_UNSUPPORTED);
}
template <const char* Name, class R, class... A>
R unexpected_variadic_service(A..., ...) {
  fake_firmware::current().unexpected_calls.push_back(Name);
  return R(EFI_UNSUPPORTED);
}

template <const char* Name, class R, class... A>
void set_unexpected(R (*&slot)(A...)) {
  slot = &unexpected_service<Name, R, A...>;
}
template <const char* Name, class R, class... A>
void set_unexpected(R (*&slot)(A..., ...)) {
  slot = &unexpected_variadic_service<Name, R, A...>;
}

}  // namespace fake_uefi
