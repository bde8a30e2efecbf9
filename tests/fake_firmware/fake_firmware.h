#pragma once
// A small model of 32-bit UEFI for host tests: one system table with boot
// and runtime services, every slot overridable per test by assigning a
// function pointer. Slots without a model record an unexpected call and fail
// with EFI_UNSUPPORTED. Any modelled call can be made to fail with a chosen
// status (fail_call). Constructing a fake_firmware makes it the current one
// and points stub_system_table at its system table.
//
// Further parts of the model (memory map, pages, handles, ...) live in their
// own files: they keep their own state and install their services into
// boot_services from their own setup functions.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/types/system_table.h"

namespace fake_uefi {

struct pool_block {
  efi_memory_type type;
  u32 size;
};

class fake_firmware {
 public:
  fake_firmware();
  ~fake_firmware();
  fake_firmware(const fake_firmware&) = delete;
  fake_firmware& operator=(const fake_firmware&) = delete;

  // The instance whose services are installed; aborts when there is none.
  static fake_firmware& current();

  efi_system_table system_table{};
  efi_boot_services boot_services{};
  efi_runtime_services runtime_services{};
  efi_simple_text_output_protocol con_out{};

  // --- failure injection and call accounting ---
  // The nth call (1-based) of the named service and the count - 1 calls
  // after it fail with status, without any other effect.
  void fail_call(const std::string& service, efi_status status, unsigned nth = 1,
                 unsigned count = 1);
  // Every call of the named service from now on fails with status.
  void fail_always(const std::string& service, efi_status status);
  // Counts the call; the injected status when this call is to fail.
  std::optional<efi_status> enter(const std::string& service);
  unsigned calls(const std::string& service) const;
  // Every modelled call in the order made, by service name.
  std::vector<std::string> call_log;
  // Names of called slots that have no model (and no test override).
  std::vector<std::string> unexpected_calls;

  // --- ConOut ---
  // The UTF-16 units of every OutputString call, one entry per call.
  std::vector<std::u16string> con_out_calls;
  // All recorded units, concatenated, each unit narrowed to one byte
  // (units above 0xFF become '?'); for checking plain messages.
  std::string con_out_text() const;
  efi_status con_out_status = EFI_SUCCESS;

  // --- pool ---
  std::map<void*, pool_block> live_pool;
  unsigned pool_allocations = 0;
  unsigned double_frees = 0;   // FreePool of a block that was freed already
  unsigned foreign_frees = 0;  // FreePool of a pointer never allocated
  size_t live_pool_count() const { return live_pool.size(); }
  void* allocate_pool(efi_memory_type type, u32 size);
  efi_status free_pool(void* buffer);

  // --- seed watch (fake_pool.cpp) ---
  // Secret bytes the firmware handed out (RNG output, variable contents).
  // FreePool counts every block that still holds a run of them.
  void watch_seed(const u8* bytes, u32 size);
  bool holds_seed(const void* block, u32 size) const;
  std::vector<std::vector<u8>> watched_seeds;
  unsigned seed_frees = 0;

  // --- protocols found by LocateProtocol ---
  void install_protocol(const efi_guid& guid, void* interface);
  void remove_protocol(const efi_guid& guid);
  void* find_protocol(const efi_guid& guid) const;

 private:
  struct injection {
    unsigned first, last;  // call numbers, inclusive
    efi_status status;
  };
  std::map<std::string, unsigned> call_counts_;
  std::map<std::string, std::vector<injection>> injections_;
  std::vector<std::pair<efi_guid, void*>> protocols_;
  std::vector<void*> freed_pool_;
  efi_system_table* saved_stub_table_ = nullptr;
  void install_unexpected_slots();
  void install_core_services();
};

// Setup functions of the modelled parts, called by the constructor.
void install_console(fake_firmware& fw);
void install_pool(fake_firmware& fw);

}  // namespace fake_uefi
