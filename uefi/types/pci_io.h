/*
 * Describes the protocol that a PCI function's handle carries: register access through BARs and
 * configuration space, DMA mapping, buffer allocation, attribute control and the option ROM. Mem,
 * Io and Pci are nested read and write pointer pairs of 8 bytes each on IA-32. That is why the
 * offsets after PollIo step by 8 up to CopyMem at 0x20.
 */
#pragma once
// EFI_PCI_IO_PROTOCOL: every slot in the published order, IA-32 offsets checked.
#include "uefi/types/memory.h"

inline constexpr efi_guid EFI_PCI_IO_PROTOCOL_GUID{
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// The low two bits give the element size, 1 << (width & 3) bytes, e.g. EfiPciIoWidthUint32 = 2
// moves 4-byte items. Fifo keeps the device address fixed across count items, and Fill keeps the
// buffer address fixed.
enum efi_pci_io_protocol_width : u32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
  EfiPciIoWidthFifoUint8 = 4,
  EfiPciIoWidthFifoUint16 = 5,
  EfiPciIoWidthFifoUint32 = 6,
  EfiPciIoWidthFifoUint64 = 7,
  EfiPciIoWidthFillUint8 = 8,
  EfiPciIoWidthFillUint16 = 9,
  EfiPciIoWidthFillUint32 = 10,
  EfiPciIoWidthFillUint64 = 11,
  EfiPciIoWidthMaximum = 12,
};

// BusMasterRead means the device reads host memory and BusMasterWrite means it writes it;
// CommonBuffer is memory that both sides use at once.
enum efi_pci_io_protocol_operation : u32 {
  EfiPciIoOperationBusMasterRead = 0,
  EfiPciIoOperationBusMasterWrite = 1,
  EfiPciIoOperationBusMasterCommonBuffer = 2,
  EfiPciIoOperationMaximum = 3,
};

enum efi_pci_io_protocol_attribute_operation : u32 {
  EfiPciIoAttributeOperationGet = 0,
  EfiPciIoAttributeOperationSet = 1,
  EfiPciIoAttributeOperationEnable = 2,
  EfiPciIoAttributeOperationDisable = 3,
  EfiPciIoAttributeOperationSupported = 4,
  EfiPciIoAttributeOperationMaximum = 5,
};

// Bits passed to Attributes with EfiPciIoAttributeOperationEnable to turn on I/O decode, memory
// decode and bus mastering.
constexpr u64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
constexpr u64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
constexpr u64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;

struct efi_pci_io_protocol;

using efi_pci_io_protocol_poll_io_mem = efi_status (*)(
    efi_pci_io_protocol* self, efi_pci_io_protocol_width width, u8 bar_index, u64 offset,
    u64 mask, u64 value, u64 delay, u64* result);
using efi_pci_io_protocol_io_mem = efi_status (*)(efi_pci_io_protocol* self,
                                                  efi_pci_io_protocol_width width, u8 bar_index,
                                                  u64 offset, efi_uintn count, void* buffer);
using efi_pci_io_protocol_config = efi_status (*)(efi_pci_io_protocol* self,
                                                  efi_pci_io_protocol_width width, u32 offset,
                                                  efi_uintn count, void* buffer);

struct efi_pci_io_protocol_access {
  efi_pci_io_protocol_io_mem Read;
  efi_pci_io_protocol_io_mem Write;
};

struct efi_pci_io_protocol_config_access {
  efi_pci_io_protocol_config Read;
  efi_pci_io_protocol_config Write;
};

struct efi_pci_io_protocol {
  // Reads until (result & mask) == value or until delay, in 100 ns units, runs out.
  efi_pci_io_protocol_poll_io_mem PollMem;
  efi_pci_io_protocol_poll_io_mem PollIo;
  efi_pci_io_protocol_access Mem;
  efi_pci_io_protocol_access Io;
  efi_pci_io_protocol_config_access Pci;
  efi_status (*CopyMem)(efi_pci_io_protocol* self, efi_pci_io_protocol_width width,
                        u8 dest_bar_index, u64 dest_offset, u8 src_bar_index, u64 src_offset,
                        efi_uintn count);
  // *number_of_bytes is in and out, and may come back smaller than asked. The mapping written here
  // is what Unmap takes once the device is done.
  efi_status (*Map)(efi_pci_io_protocol* self, efi_pci_io_protocol_operation operation,
                    void* host_address, efi_uintn* number_of_bytes,
                    efi_physical_address* device_address, void** mapping);
  efi_status (*Unmap)(efi_pci_io_protocol* self, void* mapping);
  efi_status (*AllocateBuffer)(efi_pci_io_protocol* self, efi_allocate_type type,
                               efi_memory_type memory_type, efi_uintn pages, void** host_address,
                               u64 attributes);
  efi_status (*FreeBuffer)(efi_pci_io_protocol* self, efi_uintn pages, void* host_address);
  efi_status (*Flush)(efi_pci_io_protocol* self);
  efi_status (*GetLocation)(efi_pci_io_protocol* self, efi_uintn* segment_number,
                            efi_uintn* bus_number, efi_uintn* device_number,
                            efi_uintn* function_number);
  efi_status (*Attributes)(efi_pci_io_protocol* self,
                           efi_pci_io_protocol_attribute_operation operation, u64 attributes,
                           u64* result);
  efi_status (*GetBarAttributes)(efi_pci_io_protocol* self, u8 bar_index, u64* supports,
                                 void** resources);
  efi_status (*SetBarAttributes)(efi_pci_io_protocol* self, u64 attributes, u8 bar_index,
                                 u64* offset, u64* length);
  efi_u64 RomSize;
  void* RomImage;
};
EFI_IA32_OFFSET(efi_pci_io_protocol, PollIo, 0x04);
EFI_IA32_OFFSET(efi_pci_io_protocol, Mem, 0x08);
EFI_IA32_OFFSET(efi_pci_io_protocol, Io, 0x10);
EFI_IA32_OFFSET(efi_pci_io_protocol, Pci, 0x18);
EFI_IA32_OFFSET(efi_pci_io_protocol, CopyMem, 0x20);
EFI_IA32_OFFSET(efi_pci_io_protocol, Map, 0x24);
EFI_IA32_OFFSET(efi_pci_io_protocol, Unmap, 0x28);
EFI_IA32_OFFSET(efi_pci_io_protocol, AllocateBuffer, 0x2c);
EFI_IA32_OFFSET(efi_pci_io_protocol, FreeBuffer, 0x30);
EFI_IA32_OFFSET(efi_pci_io_protocol, Flush, 0x34);
EFI_IA32_OFFSET(efi_pci_io_protocol, GetLocation, 0x38);
EFI_IA32_OFFSET(efi_pci_io_protocol, Attributes, 0x3c);
EFI_IA32_OFFSET(efi_pci_io_protocol, GetBarAttributes, 0x40);
EFI_IA32_OFFSET(efi_pci_io_protocol, SetBarAttributes, 0x44);
// RomSize needs an 8-byte boundary, and 0x48 after SetBarAttributes at 0x44 already is one; the
// size rounds RomImage's end, 0x54, up to 0x58.
EFI_IA32_OFFSET(efi_pci_io_protocol, RomSize, 0x48);
EFI_IA32_OFFSET(efi_pci_io_protocol, RomImage, 0x50);
EFI_IA32_SIZE(efi_pci_io_protocol, 0x58);
