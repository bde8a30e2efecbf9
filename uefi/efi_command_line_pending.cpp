// Stand-in for the command line from the load options until its real
// implementation lands; delete this file then. It copies the ASCII units of
// the load options (others become '?'), at most 2047 bytes, into pool.
#include "uefi/efi_loaded_image.h"
#include "uefi/stub_globals.h"

char* efi_build_command_line(const efi_loaded_image_protocol* image, u32* size) {
  constexpr u32 limit = 2047;
  const auto* units = static_cast<const u16*>(image->LoadOptions);
  u32 count = image->LoadOptionsSize / 2;
  if (count > limit) count = limit;
  char* line = nullptr;
  if (stub_boot_services()->AllocatePool(EfiLoaderData, count + 1, reinterpret_cast<void**>(&line)) !=
      EFI_SUCCESS)
    return nullptr;
  u32 n = 0;
  for (; n < count && units && units[n]; ++n) line[n] = units[n] < 0x80 ? static_cast<char>(units[n]) : '?';
  line[n] = 0;
  *size = n + 1;
  return line;
}
