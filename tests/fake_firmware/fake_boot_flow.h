#pragma once
// The boot-flow part of the fake firmware: handles with their protocols
// (HandleProtocol, LocateHandle, LocateHandleBuffer), configuration tables
// (InstallConfigurationTable and the system table's array), ExitBootServices
// against the fake memory's map key, and Exit, which ends the test's run of
// the stub (test_efi_road::run), and LocateDevicePath over the handles'
// device paths (fake_device_path.h). From the first ExitBootServices call on,
// whatever its answer, only GetMemoryMap and ExitBootServices remain (a
// retry may use nothing else); after a successful one every boot service
// and the console are gone. Any call of a service that is gone is recorded
// in calls_after_exit and answered EFI_UNSUPPORTED.
#include <vector>

#include "tests/fake_firmware/fake_memory.h"

namespace fake_uefi {

class fake_boot_flow {
 public:
  explicit fake_boot_flow(fake_memory& memory);
  ~fake_boot_flow();
  fake_boot_flow(const fake_boot_flow&) = delete;
  fake_boot_flow& operator=(const fake_boot_flow&) = delete;
  static fake_boot_flow& current();

  struct protocol_on_handle {
    efi_handle handle;
    efi_guid protocol;
    void* interface;
  };
  std::vector<protocol_on_handle> handles;
  void add_protocol(efi_handle handle, const efi_guid& protocol, void* interface);

  std::vector<efi_configuration_table> tables;
  void* find_table(const efi_guid& guid) const;
  // A table the firmware itself installed before the image started.
  void add_table(const efi_guid& guid, void* table);

  // ExitBootServices answers EFI_INVALID_PARAMETER to this many calls
  // first, as a firmware whose map changed behind the caller's back (the
  // map key moves on with each of them).
  unsigned stale_exit_answers = 0;
  bool boot_services_exited = false;
  unsigned calls_after_exit = 0;

  efi_handle image_handle = reinterpret_cast<efi_handle>(0x1a9e);

  fake_memory& memory;
  fake_firmware& fw;

  void exit_boot_services_now();
  // What the first ExitBootServices call leaves: the map and the exit.
  void keep_only_exit_services();

 private:
  void publish_tables();
  void trap_services(bool keep_exit_services);
};

}  // namespace fake_uefi
