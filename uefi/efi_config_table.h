#pragma once
// Lookup of a UEFI configuration table by its GUID.
#include "uefi/types/base.h"

// The VendorTable of the first entry whose VendorGuid equals guid, or NULL.
// The firmware's table is only read.
void* efi_find_config_table(efi_guid guid);
