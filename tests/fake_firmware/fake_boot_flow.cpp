/*
 * Stands in for the firmware's handle, configuration-table and exit services: the constructor
 * writes these free functions into fw.boot_services and registers the flow as current, and each
 * function finds its state through current() because the firmware pointers carry no context. Each
 * service first asks fw.enter for a status to return in place of normal work, then consults the
 * flow's handles or tables. ExitBootServices narrows the boot services to GetMemoryMap and
 * ExitBootServices before checking anything, and a successful call replaces every slot, plus
 * console output, with a trap that counts calls.
 */
#include "tests/fake_firmware/fake_boot_flow.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include "tests/fake_firmware/fake_device_path.h"
#include "tests/support/efi_road_end.h"

namespace fake_uefi {
namespace {
// Only one flow is active at a time; the destructor clears this only when it still points at the
// flow being destroyed, so a newer flow stays current.
fake_boot_flow* current_flow;

efi_status handle_protocol(efi_handle handle, const efi_guid* protocol, void** interface) {
  fake_boot_flow& flow = fake_boot_flow::current();
  if (auto failure = flow.fw.enter("HandleProtocol")) return *failure;
  // The first entry matching both handle and protocol wins; a known handle without that protocol
  // gets EFI_UNSUPPORTED.
  for (const auto& h : flow.handles)
    if (h.handle == handle && h.protocol == *protocol) {
      *interface = h.interface;
      return EFI_SUCCESS;
    }
  return EFI_UNSUPPORTED;
}

// Handles come back in the order they were added, and a handle registered twice with the same
// protocol appears twice.
std::vector<efi_handle> handles_with(const efi_guid& protocol) {
  std::vector<efi_handle> found;
  for (const auto& h : fake_boot_flow::current().handles)
    if (h.protocol == protocol) found.push_back(h.handle);
  return found;
}

efi_status locate_handle(efi_locate_search_type type, const efi_guid* protocol, void* key,
                         efi_uintn* size, efi_handle* buffer) {
  fake_boot_flow& flow = fake_boot_flow::current();
  if (auto failure = flow.fw.enter("LocateHandle")) return *failure;
  if (type != ByProtocol || !protocol || !size) return EFI_INVALID_PARAMETER;
  const std::vector<efi_handle> found = handles_with(*protocol);
  if (found.empty()) return EFI_NOT_FOUND;
  const u32 needed = static_cast<u32>(found.size() * sizeof(efi_handle));
  // The size check comes before the null-buffer check, so a caller passing *size 0 learns the
  // needed size (three handles give 3 * sizeof(efi_handle)) and gets EFI_BUFFER_TOO_SMALL, then
  // calls again with a buffer.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < found.size(); ++i) buffer[i] = found[i];
  *size = needed;
  return EFI_SUCCESS;
}

efi_status locate_handle_buffer(efi_locate_search_type type, const efi_guid* protocol, void* key,
                                efi_uintn* count, efi_handle** buffer) {
  fake_boot_flow& flow = fake_boot_flow::current();
  if (auto failure = flow.fw.enter("LocateHandleBuffer")) return *failure;
  if (type != ByProtocol || !protocol || !count || !buffer) return EFI_INVALID_PARAMETER;
  const std::vector<efi_handle> found = handles_with(*protocol);
  if (found.empty()) return EFI_NOT_FOUND;
  // The array comes from the fake memory's pool as boot-services data and belongs to the caller.
  auto* out = static_cast<efi_handle*>(
      flow.fw.allocate_pool(EfiBootServicesData, found.size() * sizeof(efi_handle)));
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  *count = static_cast<u32>(found.size());
  *buffer = out;
  return EFI_SUCCESS;
}

efi_status install_configuration_table(const efi_guid* guid, void* table) {
  fake_boot_flow& flow = fake_boot_flow::current();
  if (auto failure = flow.fw.enter("InstallConfigurationTable")) return *failure;
  if (!guid) return EFI_INVALID_PARAMETER;
  auto& tables = flow.tables;
  // An existing GUID is replaced, or removed when table is null; the system table is re-pointed
  // afterwards because erase or push_back may move the vector's storage.
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!(tables[i].VendorGuid == *guid)) continue;
    if (table) tables[i].VendorTable = table;
    else tables.erase(tables.begin() + i);
    flow.fw.system_table.ConfigurationTable = tables.data();
    flow.fw.system_table.NumberOfTableEntries = static_cast<u32>(tables.size());
    ++flow.memory.map_key;  // the firmware reallocates its table array
    return EFI_SUCCESS;
  }
  // Removing a GUID that was never installed fails with EFI_NOT_FOUND and leaves the map key
  // unchanged.
  if (!table) return EFI_NOT_FOUND;
  tables.push_back({*guid, table});
  flow.fw.system_table.ConfigurationTable = tables.data();
  flow.fw.system_table.NumberOfTableEntries = static_cast<u32>(tables.size());
  ++flow.memory.map_key;
  return EFI_SUCCESS;
}

efi_status exit_boot_services(efi_handle image, efi_uintn map_key) {
  fake_boot_flow& flow = fake_boot_flow::current();
  // This happens before fw.enter and before any check, so even a rejected first call leaves only
  // GetMemoryMap and ExitBootServices usable for the retry.
  flow.keep_only_exit_services();
  if (auto failure = flow.fw.enter("ExitBootServices")) return *failure;
  if (image != flow.image_handle) return EFI_INVALID_PARAMETER;
  // Each stale answer advances the map key, so a caller must fetch the map again; with
  // stale_exit_answers 2, the third call with a fresh key can succeed.
  if (flow.stale_exit_answers > 0) {
    --flow.stale_exit_answers;
    ++flow.memory.map_key;
    return EFI_INVALID_PARAMETER;
  }
  if (map_key != flow.memory.map_key) return EFI_INVALID_PARAMETER;
  flow.exit_boot_services_now();
  return EFI_SUCCESS;
}

efi_status exit(efi_handle image, efi_status status, efi_uintn data_size, efi_char16* data) {
  fake_boot_flow& flow = fake_boot_flow::current();
  if (auto failure = flow.fw.enter("Exit")) return *failure;  // a firmware whose Exit returns
  test_efi_road::outcome how;
  how.kind = test_efi_road::end_kind::exited;
  how.status = status;
  if (image != flow.image_handle || data_size != 0 || data != nullptr)
    ADD_FAILURE() << "Exit called with a foreign handle or exit data";
  test_efi_road::finish(how);
}

efi_status after_exit_trap() {
  // Counts every call that reaches a trapped slot, whatever its arguments.
  ++fake_boot_flow::current().calls_after_exit;
  return EFI_UNSUPPORTED;
}
}  // namespace

fake_boot_flow::fake_boot_flow(fake_memory& m) : memory(m), fw(m.fw) {
  current_flow = this;
  efi_boot_services& bs = fw.boot_services;
  bs.HandleProtocol = handle_protocol;
  bs.LocateHandle = locate_handle;
  bs.LocateHandleBuffer = locate_handle_buffer;
  bs.InstallConfigurationTable = install_configuration_table;
  bs.ExitBootServices = exit_boot_services;
  bs.Exit = exit;
  install_locate_device_path(fw);
}

fake_boot_flow::~fake_boot_flow() {
  if (current_flow == this) current_flow = nullptr;
}

fake_boot_flow& fake_boot_flow::current() {
  // A service called with no live flow aborts the process instead of dereferencing a null pointer.
  if (!current_flow) {
    fprintf(stderr, "no fake_boot_flow is installed\n");
    abort();
  }
  return *current_flow;
}

void fake_boot_flow::add_protocol(efi_handle handle, const efi_guid& protocol, void* interface) {
  handles.push_back({handle, protocol, interface});
}

void* fake_boot_flow::find_table(const efi_guid& guid) const {
  for (const auto& t : tables)
    if (t.VendorGuid == guid) return t.VendorTable;
  return nullptr;
}

void fake_boot_flow::add_table(const efi_guid& guid, void* table) {
  tables.push_back({guid, table});
  // Unlike InstallConfigurationTable, this does not advance the map key.
  fw.system_table.ConfigurationTable = tables.data();
  fw.system_table.NumberOfTableEntries = static_cast<u32>(tables.size());
}

void fake_boot_flow::exit_boot_services_now() {
  boot_services_exited = true;
  trap_services(false);
}

void fake_boot_flow::keep_only_exit_services() { trap_services(true); }

void fake_boot_flow::trap_services(bool keep_exit_services) {
  // Every slot after the header, whatever its type, now only counts calls:
  // the trap ignores its arguments, and the caller pops them (cdecl).
  auto** slots = reinterpret_cast<void**>(reinterpret_cast<u8*>(&fw.boot_services) +
                                          sizeof(efi_table_header));
  auto** map_slot = reinterpret_cast<void**>(&fw.boot_services.GetMemoryMap);
  auto** exit_slot = reinterpret_cast<void**>(&fw.boot_services.ExitBootServices);
  // Treats every member after the header as one pointer-sized slot.
  const size_t count = (sizeof(efi_boot_services) - sizeof(efi_table_header)) / sizeof(void*);
  for (size_t i = 0; i < count; ++i) {
    // Compares slot addresses, so only GetMemoryMap and ExitBootServices survive the narrowing
    // step.
    if (keep_exit_services && (slots + i == map_slot || slots + i == exit_slot)) continue;
    slots[i] = reinterpret_cast<void*>(&after_exit_trap);
  }
  // Console output is trapped in both cases, so even the narrowed firmware cannot print.
  fw.con_out.OutputString =
      reinterpret_cast<decltype(fw.con_out.OutputString)>(&after_exit_trap);
}

}  // namespace fake_uefi
