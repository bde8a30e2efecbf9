/*
 * Copies each PCI function's firmware ROM image into a new pool node that also carries the vendor
 * and device IDs and the bus location, then appends the node to the block's setup_data list.
 * Handles without a protocol or image, oversized images and failed reads or allocations are
 * skipped, and the handle buffer is freed at the end.
 */
#include "uefi/efi_pci_option_roms.h"

#include "extract/memory.h"
#include "uefi/efi_log.h"
#include "uefi/efi_pci.h"
#include "uefi/efi_setup_data.h"
#include "uefi/stub_globals.h"

namespace {
// The node's bytes after the generic setup_data header; len counts these plus the image.
constexpr u32 ROM_NODE_FIELDS = sizeof(pci_rom_node) - sizeof(setup_data_node);

// Fills the IDs and the location; false when one cannot be read.
bool identify(efi_pci_io_protocol* pci, pci_rom_node* rom) {
  u16 vendor = 0, devid = 0;
  if (efi_pci_read_word(pci, PCI_CONFIG_VENDOR_ID, &vendor) != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to read rom->vendor\n");
    return false;
  }
  if (efi_pci_read_word(pci, PCI_CONFIG_DEVICE_ID, &devid) != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to read rom->devid\n");
    return false;
  }
  efi_uintn segment = 0, bus = 0, device = 0, function = 0;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS) return false;
  rom->vendor = vendor;
  rom->devid = devid;
  rom->segment_number = segment;
  rom->bus_number = bus;
  rom->device_number = device;
  rom->function_number = function;
  return true;
}

void add_rom_node(boot_params* block, efi_pci_io_protocol* pci) {
  // Read once: the size checked is the size that sizes the node and the copy.
  const u64 size = pci->RomSize;
  const void* image = pci->RomImage;
  // Accepts sizes 1 to PCI_ROM_SIZE_LIMIT. A size of 0 wraps to the largest u64 and is refused,
  // 0x1000000 gives 0xffffff and passes, and 0x1000001 is refused. The bound also keeps the u32
  // cast below exact.
  if (!image || size - 1 >= PCI_ROM_SIZE_LIMIT) return;

  efi_boot_services* bs = stub_boot_services();
  pci_rom_node* rom = nullptr;
  const u32 rom_size = static_cast<u32>(size);
  if (bs->AllocatePool(EfiLoaderData, sizeof(pci_rom_node) + rom_size,
                       reinterpret_cast<void**>(&rom)) != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to allocate memory for 'rom'\n");
    return;
  }
  // Only the fixed part is zeroed, since the copy overwrites every image byte.
  memset(rom, 0, sizeof(pci_rom_node));
  rom->type = SETUP_PCI;
  rom->len = rom_size + ROM_NODE_FIELDS;
  rom->rom_length = size;
  if (!identify(pci, rom)) {
    bs->FreePool(rom);
    return;
  }
  memcpy(rom->rom_image, image, rom_size);
  efi_append_setup_data(block, reinterpret_cast<setup_data_node*>(rom));
}
}  // namespace

void efi_add_pci_option_roms(boot_params* block) {
  efi_pci_handles found;
  if (efi_locate_pci_handles(&found, efi_pci_locate_report::silent) != EFI_SUCCESS) return;
  for (u32 i = 0; i < found.count; ++i) {
    efi_pci_io_protocol* pci = efi_pci_io_of(found.handles[i]);
    if (pci) add_rom_node(block, pci);
  }
  stub_boot_services()->FreePool(found.handles);
}
