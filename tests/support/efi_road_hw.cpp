// Host stand-ins for the target-only ends of the UEFI road: each ends the
// test's run of the road (test_efi_road::run) and reports how.
#include "tests/support/efi_road_end.h"
#include "uefi/efi_road_ends.h"

extern "C" void efi_clear_zero_initialised_data() {
  // Host tests own the data area; each test starts from its own state.
}

extern "C" [[noreturn]] void efi_jump_to_kernel(u32 entry, boot_params* block) {
  test_efi_road::outcome how;
  how.kind = test_efi_road::end_kind::handed_over;
  how.entry = entry;
  how.block = static_cast<u32>(reinterpret_cast<uintptr_t>(block));
  test_efi_road::finish(how);
}

extern "C" [[noreturn]] void efi_stop_after_exit(efi_status status) {
  test_efi_road::outcome how;
  how.kind = test_efi_road::end_kind::stopped_after_exit;
  how.status = status;
  test_efi_road::finish(how);
}
