#include "extract/memory.h"
#include "uefi/efi_road_ends.h"

// Bounds of the zero-initialised data from the image's link. Hidden, so
// their addresses are taken relative to the code: correct wherever the
// firmware placed the image, without a relocation.
extern "C" u8 bss_start[] __attribute__((visibility("hidden")));
extern "C" u8 bss_end[] __attribute__((visibility("hidden")));

extern "C" void efi_clear_zero_initialised_data() {
  memset(bss_start, 0, static_cast<size_t>(bss_end - bss_start));
}
