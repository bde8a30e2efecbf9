#include "uefi/stub_globals.h"

// Zero-initialised data: the PE entry clears that area before it sets them.
efi_system_table* stub_system_table;
efi_loaded_image_protocol* stub_loaded_image;
efi_memory_attribute_protocol* memory_attribute_protocol;
