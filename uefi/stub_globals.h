#pragma once
// The stub's firmware pointers. The PE entry sets them before any other
// routine of the stub runs; every firmware call goes through stub_system_table.
#include "uefi/types/loaded_image.h"
#include "uefi/types/memory_attribute.h"
#include "uefi/types/system_table.h"

extern efi_system_table* stub_system_table;
extern efi_loaded_image_protocol* stub_loaded_image;
// NULL when the firmware has none; located once by efi_stub_entry.
extern efi_memory_attribute_protocol* memory_attribute_protocol;

// The boot services of the recorded system table.
inline efi_boot_services* stub_boot_services() { return stub_system_table->BootServices; }
// The runtime services of the recorded system table.
inline efi_runtime_services* stub_runtime_services() { return stub_system_table->RuntimeServices; }
