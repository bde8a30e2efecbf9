/*
 * Holds the fake firmware's core: the system table wiring, an unexpected default for each boot
 * service, runtime service and ConOut slot it lists, per-service call counting with failure
 * injection, and the protocol registry that LocateProtocol searches. The constructor first sets
 * the listed slots to unexpected, then lets the core services, console and pool overwrite their
 * own slots, and last points the stub_system_table global at this table; the destructor puts the
 * old value back. Modelled services call enter first, which numbers the call for its service name,
 * appends the name to call_log and returns the injected status when that number falls in an
 * injected range.
 */
#include "tests/fake_firmware/fake_firmware.h"

#include <cstdio>
#include <cstdlib>

#include "tests/fake_firmware/unexpected_slot.h"
#include "uefi/stub_globals.h"

namespace fake_uefi {
namespace {
// At most one instance exists at a time; the constructor aborts on a second.
fake_firmware* current_firmware = nullptr;

efi_status locate_protocol(const efi_guid* protocol, void* registration, void** interface) {
  fake_firmware& fw = fake_firmware::current();
  if (auto failure = fw.enter("LocateProtocol")) return *failure;
  // On NOT_FOUND, *interface is still written, with null.
  void* found = fw.find_protocol(*protocol);
  *interface = found;
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
}  // namespace

// Each use gets its own static name array because set_unexpected takes it as a template argument;
// the do/while makes the macro a single statement.
#define FAKE_UNEXPECTED(table, slot)             \
  do {                                           \
    static constexpr char name[] = #slot;        \
    set_unexpected<name>(table.slot);            \
  } while (0)

fake_firmware::fake_firmware() {
  if (current_firmware) {
    std::fprintf(stderr, "fake_firmware: only one instance at a time\n");
    std::abort();
  }
  current_firmware = this;
  // Must come before the installers, which overwrite some of these slots with models.
  install_unexpected_slots();
  install_core_services();
  install_console(*this);
  install_pool(*this);
  // Kept so that the destructor can restore the global.
  saved_stub_table_ = stub_system_table;
  stub_system_table = &system_table;
}

fake_firmware::~fake_firmware() {
  // Blocks still live and blocks already passed to FreePool are both released only here.
  for (auto& [block, info] : live_pool) std::free(block);
  for (void* block : freed_pool_) std::free(block);
  stub_system_table = saved_stub_table_;
  current_firmware = nullptr;
}

fake_firmware& fake_firmware::current() {
  if (!current_firmware) {
    std::fprintf(stderr, "fake_firmware: firmware call without a fake firmware\n");
    std::abort();
  }
  return *current_firmware;
}

void fake_firmware::install_core_services() {
  system_table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // Revision 2.70 as major in the high 16 bits and minor in the low: (2 << 16) | 70.
  system_table.Hdr.Revision = (2u << 16) | 70;
  system_table.Hdr.HeaderSize = sizeof(efi_system_table);
  system_table.BootServices = &boot_services;
  system_table.RuntimeServices = &runtime_services;
  system_table.ConOut = &con_out;
  boot_services.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_services.Hdr.HeaderSize = sizeof(efi_boot_services);
  runtime_services.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_services.Hdr.HeaderSize = sizeof(efi_runtime_services);
  boot_services.LocateProtocol = locate_protocol;
}

void fake_firmware::install_unexpected_slots() {
  efi_boot_services& bs = boot_services;
  FAKE_UNEXPECTED(bs, RaiseTPL);
  FAKE_UNEXPECTED(bs, RestoreTPL);
  FAKE_UNEXPECTED(bs, AllocatePages);
  FAKE_UNEXPECTED(bs, FreePages);
  FAKE_UNEXPECTED(bs, GetMemoryMap);
  FAKE_UNEXPECTED(bs, AllocatePool);
  FAKE_UNEXPECTED(bs, FreePool);
  FAKE_UNEXPECTED(bs, CreateEvent);
  FAKE_UNEXPECTED(bs, SetTimer);
  FAKE_UNEXPECTED(bs, WaitForEvent);
  FAKE_UNEXPECTED(bs, SignalEvent);
  FAKE_UNEXPECTED(bs, CloseEvent);
  FAKE_UNEXPECTED(bs, CheckEvent);
  FAKE_UNEXPECTED(bs, InstallProtocolInterface);
  FAKE_UNEXPECTED(bs, ReinstallProtocolInterface);
  FAKE_UNEXPECTED(bs, UninstallProtocolInterface);
  FAKE_UNEXPECTED(bs, HandleProtocol);
  FAKE_UNEXPECTED(bs, RegisterProtocolNotify);
  FAKE_UNEXPECTED(bs, LocateHandle);
  FAKE_UNEXPECTED(bs, LocateDevicePath);
  FAKE_UNEXPECTED(bs, InstallConfigurationTable);
  FAKE_UNEXPECTED(bs, LoadImage);
  FAKE_UNEXPECTED(bs, StartImage);
  FAKE_UNEXPECTED(bs, Exit);
  FAKE_UNEXPECTED(bs, UnloadImage);
  FAKE_UNEXPECTED(bs, ExitBootServices);
  FAKE_UNEXPECTED(bs, GetNextMonotonicCount);
  FAKE_UNEXPECTED(bs, Stall);
  FAKE_UNEXPECTED(bs, SetWatchdogTimer);
  FAKE_UNEXPECTED(bs, ConnectController);
  FAKE_UNEXPECTED(bs, DisconnectController);
  FAKE_UNEXPECTED(bs, OpenProtocol);
  FAKE_UNEXPECTED(bs, CloseProtocol);
  FAKE_UNEXPECTED(bs, OpenProtocolInformation);
  FAKE_UNEXPECTED(bs, ProtocolsPerHandle);
  FAKE_UNEXPECTED(bs, LocateHandleBuffer);
  FAKE_UNEXPECTED(bs, LocateProtocol);
  FAKE_UNEXPECTED(bs, InstallMultipleProtocolInterfaces);
  FAKE_UNEXPECTED(bs, UninstallMultipleProtocolInterfaces);
  FAKE_UNEXPECTED(bs, CalculateCrc32);
  FAKE_UNEXPECTED(bs, CopyMem);
  FAKE_UNEXPECTED(bs, SetMem);
  FAKE_UNEXPECTED(bs, CreateEventEx);
  efi_runtime_services& rt = runtime_services;
  FAKE_UNEXPECTED(rt, GetTime);
  FAKE_UNEXPECTED(rt, SetTime);
  FAKE_UNEXPECTED(rt, GetWakeupTime);
  FAKE_UNEXPECTED(rt, SetWakeupTime);
  FAKE_UNEXPECTED(rt, SetVirtualAddressMap);
  FAKE_UNEXPECTED(rt, ConvertPointer);
  FAKE_UNEXPECTED(rt, GetVariable);
  FAKE_UNEXPECTED(rt, GetNextVariableName);
  FAKE_UNEXPECTED(rt, SetVariable);
  FAKE_UNEXPECTED(rt, GetNextHighMonotonicCount);
  FAKE_UNEXPECTED(rt, ResetSystem);
  FAKE_UNEXPECTED(rt, UpdateCapsule);
  FAKE_UNEXPECTED(rt, QueryCapsuleCapabilities);
  FAKE_UNEXPECTED(rt, QueryVariableInfo);
  efi_simple_text_output_protocol& out = con_out;
  FAKE_UNEXPECTED(out, Reset);
  FAKE_UNEXPECTED(out, OutputString);
  FAKE_UNEXPECTED(out, TestString);
  FAKE_UNEXPECTED(out, QueryMode);
  FAKE_UNEXPECTED(out, SetMode);
  FAKE_UNEXPECTED(out, SetAttribute);
  FAKE_UNEXPECTED(out, ClearScreen);
  FAKE_UNEXPECTED(out, SetCursorPosition);
  FAKE_UNEXPECTED(out, EnableCursor);
}

void fake_firmware::fail_call(const std::string& service, efi_status status, unsigned nth,
                              unsigned count) {
  // Counted from the calls made so far: after 3 calls, nth 2 with count 2 fails calls 5 and 6;
  // count 0 makes last = first - 1, an empty range.
  unsigned first = calls(service) + nth;
  injections_[service].push_back({first, first + count - 1, status});
}

void fake_firmware::fail_always(const std::string& service, efi_status status) {
  // ~0u as the last call number leaves the range open for every later call.
  injections_[service].push_back({calls(service) + 1, ~0u, status});
}

std::optional<efi_status> fake_firmware::enter(const std::string& service) {
  // Counting and logging happen whether or not the call is then made to fail.
  unsigned number = ++call_counts_[service];
  call_log.push_back(service);
  auto it = injections_.find(service);
  if (it == injections_.end()) return std::nullopt;
  // When ranges overlap, the earliest injection added decides the status.
  for (const injection& failure : it->second)
    if (number >= failure.first && number <= failure.last) return failure.status;
  return std::nullopt;
}

unsigned fake_firmware::calls(const std::string& service) const {
  auto it = call_counts_.find(service);
  return it == call_counts_.end() ? 0 : it->second;
}

void fake_firmware::install_protocol(const efi_guid& guid, void* interface) {
  // Any earlier entry for the same GUID is removed first, so the registry holds at most one
  // interface per GUID.
  remove_protocol(guid);
  protocols_.emplace_back(guid, interface);
}

void fake_firmware::remove_protocol(const efi_guid& guid) {
  std::erase_if(protocols_, [&](const auto& entry) { return entry.first == guid; });
}

void* fake_firmware::find_protocol(const efi_guid& guid) const {
  for (const auto& [known, interface] : protocols_)
    if (known == guid) return interface;
  return nullptr;
}

}  // namespace fake_uefi
