/*
 * Fake PCI I/O functions, each on its own handle in a deque, plus DisconnectController. Services
 * cast the protocol or handle back to the function, since the protocol is its first member and the
 * handle is its address. Reads and writes model only single 16-bit config words, and writes and
 * disconnects append to one shared log in call order. The constructor makes this instance current
 * and takes the DisconnectController slot, and current() aborts when there is none.
 */
#include "tests/fake_firmware/fake_pci.h"

#include <cstdio>
#include <cstdlib>

#include "tests/fake_firmware/unexpected_slot.h"

namespace fake_uefi {
namespace {
fake_pci* current_pci = nullptr;
constexpr u32 CONFIG_SPACE_SIZE = 0x100;

fake_pci_function& function_of(efi_pci_io_protocol* self) {
  return *reinterpret_cast<fake_pci_function*>(self);
}

// Accepts only one 16-bit word at an even offset within the 256-byte config space. For example,
// 0x0a passes, while 0x0b or 0x100 counts in bad_accesses.
bool word_access(efi_pci_io_protocol_width width, u32 offset, efi_uintn count, void* buffer) {
  if (width == EfiPciIoWidthUint16 && count == 1 && buffer && offset % 2 == 0 &&
      offset < CONFIG_SPACE_SIZE)
    return true;
  ++fake_pci::current().bad_accesses;
  return false;
}

efi_status pci_read(efi_pci_io_protocol* self, efi_pci_io_protocol_width width, u32 offset,
                    efi_uintn count, void* buffer) {
  if (auto failure = fake_firmware::current().enter("PciRead")) return *failure;
  if (!word_access(width, offset, count, buffer)) return EFI_INVALID_PARAMETER;
  fake_pci_function& f = function_of(self);
  // failing_reads is consulted only after the access itself is valid.
  if (f.failing_reads.count(offset)) return EFI_DEVICE_ERROR;
  auto it = f.config.find(offset);
  *static_cast<u16*>(buffer) = it == f.config.end() ? 0 : it->second;
  return EFI_SUCCESS;
}

efi_status pci_write(efi_pci_io_protocol* self, efi_pci_io_protocol_width width, u32 offset,
                     efi_uintn count, void* buffer) {
  if (auto failure = fake_firmware::current().enter("PciWrite")) return *failure;
  if (!word_access(width, offset, count, buffer)) return EFI_INVALID_PARAMETER;
  fake_pci_function& f = function_of(self);
  // A failed write leaves config and the log untouched.
  if (f.fail_writes) return EFI_DEVICE_ERROR;
  const u16 value = *static_cast<u16*>(buffer);
  f.config[offset] = value;
  char entry[64];
  // For example, a write of 7 at offset 4 of function 0:2.0 logs "write 0:2.0 04=0007".
  std::snprintf(entry, sizeof entry, "write %s %02x=%04x", f.name.c_str(), offset, value);
  fake_pci::current().log.push_back(entry);
  return EFI_SUCCESS;
}

efi_status get_location(efi_pci_io_protocol* self, efi_uintn* segment, efi_uintn* bus,
                        efi_uintn* device, efi_uintn* function) {
  if (auto failure = fake_firmware::current().enter("GetLocation")) return *failure;
  fake_pci_function& f = function_of(self);
  if (f.fail_location) return EFI_DEVICE_ERROR;
  *segment = f.segment;
  *bus = f.bus;
  *device = f.device;
  *function = f.function;
  return EFI_SUCCESS;
}

efi_status disconnect_controller(efi_handle controller, efi_handle driver, efi_handle child) {
  fake_pci& pci = fake_pci::current();
  if (auto failure = pci.flow.fw.enter("DisconnectController")) return *failure;
  // A driver or child handle is counted as a bad access, but the disconnect still proceeds.
  if (driver || child) ++pci.bad_accesses;
  // The controller must be a handle from fake_pci_function::handle, since it is cast straight to
  // the function.
  pci.log.push_back("disconnect " + static_cast<fake_pci_function*>(controller)->name);
  // The preset status is returned after logging, so even a failing disconnect appears in the log.
  return pci.disconnect_status;
}

void install_unexpected(efi_pci_io_protocol& p) {
  // Every PCI I/O slot besides Pci.Read, Pci.Write and GetLocation gets a named stub.
  static constexpr char poll_mem[] = "PollMem", poll_io[] = "PollIo", mem_read[] = "Mem.Read",
                        mem_write[] = "Mem.Write", io_read[] = "Io.Read", io_write[] = "Io.Write",
                        copy_mem[] = "CopyMem", map[] = "Map", unmap[] = "Unmap",
                        allocate[] = "AllocateBuffer", free_buffer[] = "FreeBuffer",
                        flush[] = "Flush", attributes[] = "Attributes",
                        get_bar[] = "GetBarAttributes", set_bar[] = "SetBarAttributes";
  set_unexpected<poll_mem>(p.PollMem);
  set_unexpected<poll_io>(p.PollIo);
  set_unexpected<mem_read>(p.Mem.Read);
  set_unexpected<mem_write>(p.Mem.Write);
  set_unexpected<io_read>(p.Io.Read);
  set_unexpected<io_write>(p.Io.Write);
  set_unexpected<copy_mem>(p.CopyMem);
  set_unexpected<map>(p.Map);
  set_unexpected<unmap>(p.Unmap);
  set_unexpected<allocate>(p.AllocateBuffer);
  set_unexpected<free_buffer>(p.FreeBuffer);
  set_unexpected<flush>(p.Flush);
  set_unexpected<attributes>(p.Attributes);
  set_unexpected<get_bar>(p.GetBarAttributes);
  set_unexpected<set_bar>(p.SetBarAttributes);
}
}  // namespace

void fake_pci_function::attach_rom() {
  // RomSize follows rom, so attach_rom must be called again after rom changes.
  protocol.RomImage = rom.empty() ? nullptr : rom.data();
  protocol.RomSize = rom.size();
}

fake_pci::fake_pci(fake_boot_flow& f) : flow(f) {
  current_pci = this;
  flow.fw.boot_services.DisconnectController = disconnect_controller;
}

fake_pci::~fake_pci() {
  if (current_pci == this) current_pci = nullptr;
}

fake_pci& fake_pci::current() {
  if (!current_pci) {
    std::fprintf(stderr, "no fake_pci is installed\n");
    std::abort();
  }
  return *current_pci;
}

fake_pci_function& fake_pci::add(u32 bus, u32 device, u32 function, u16 vendor, u16 devid,
                                 u16 class_word, u16 command) {
  // A deque keeps earlier functions, and so their handles and protocols, at fixed addresses as
  // more are added.
  fake_pci_function& f = functions_.emplace_back();
  install_unexpected(f.protocol);
  f.protocol.Pci.Read = pci_read;
  f.protocol.Pci.Write = pci_write;
  f.protocol.GetLocation = get_location;
  f.bus = bus;
  f.device = device;
  f.function = function;
  // Seeds the vendor ID, device ID, Command register and class word at their standard config
  // offsets.
  f.config = {{0x00, vendor}, {0x02, devid}, {0x04, command}, {0x0a, class_word}};
  char name[32];
  std::snprintf(name, sizeof name, "%x:%x.%x", bus, device, function);
  f.name = name;
  // The handle is the function's own address, which is what DisconnectController casts back.
  flow.add_protocol(f.handle(), EFI_PCI_IO_PROTOCOL_GUID, &f.protocol);
  return f;
}

}  // namespace fake_uefi
