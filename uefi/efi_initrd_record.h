#pragma once
// Where the initial RAM disk was loaded, as handed to the kernel.
#include "uefi/types/base.h"

struct efi_initrd_record {
  u32 start;
  u32 length;
};
static_assert(sizeof(efi_initrd_record) == 8);
