/*
 * Builds a new entropy configuration table from up to three sources, in this order: 32 bytes from
 * the RNG protocol, the RandomSeed variable (read, then deleted) and the seed bytes of an earlier
 * loader's table. The new table is installed before the earlier one is wiped and freed, so a
 * failed install leaves the earlier table in place. Seed-holding blocks are zeroed before they are
 * freed.
 */
#include "uefi/efi_random_seed.h"

#include "extract/memory.h"
#include "uefi/efi_config_table.h"
#include "uefi/efi_log.h"
#include "uefi/stub_globals.h"
#include "uefi/types/rng.h"

namespace {
constexpr efi_char16 RANDOM_SEED[] = u"RandomSeed";

// For example, 0xfffffff0 + 0x20 wraps to 0x10, which is below a, so the result is 0xffffffff.
u32 add_saturating(u32 a, u32 b) { return a + b < a ? 0xffffffff : a + b; }

efi_rng_protocol* locate_rng() {
  void* interface = nullptr;
  if (stub_boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS)
    return nullptr;
  return static_cast<efi_rng_protocol*>(interface);
}

// Bytes placed at `out`: 32, or 0 when the firmware gave none.
u32 take_rng_bytes(efi_rng_protocol* rng, u8* out) {
  efi_status status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, EFI_RNG_SEED_SIZE, out);
  // Firmware without the raw algorithm is asked for its default one.
  if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, EFI_RNG_SEED_SIZE, out);
  return status == EFI_SUCCESS ? EFI_RNG_SEED_SIZE : 0;
}

// Reads the variable into `out` (room: `reserved` bytes) and deletes it.
// A seed that could not be deleted would be handed out again on the next
// boot, so it is wiped instead of used.
u32 consume_variable(u8* out, u32 reserved) {
  efi_runtime_services* rt = stub_runtime_services();
  efi_uintn size = reserved;
  efi_status status = rt->GetVariable(RANDOM_SEED, &TAVRO_EFI_ENTROPY_TABLE_GUID, nullptr, &size, out);
  if (status == EFI_SUCCESS)
    status = rt->SetVariable(RANDOM_SEED, &TAVRO_EFI_ENTROPY_TABLE_GUID, 0, 0, nullptr);
  // A reported size beyond the room is not trusted, since the return value counts bytes as filled.
  if (status == EFI_SUCCESS && size <= reserved) return size;
  memset(out, 0, reserved);
  return 0;
}

void warn_retaining(const efi_entropy_table* earlier) {
  if (earlier) efi_log(STUB_LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

void discard(efi_entropy_table* table, u32 size, const efi_entropy_table* earlier) {
  memset(table, 0, size);
  stub_boot_services()->FreePool(table);
  efi_log(STUB_LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  warn_retaining(earlier);
}
}  // namespace

efi_status efi_rng_fill(u32 size, void* buffer) {
  void* interface = nullptr;
  const efi_status status =
      stub_boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
  if (status != EFI_SUCCESS) return status;
  auto* rng = static_cast<efi_rng_protocol*>(interface);
  return rng->GetRNG(rng, nullptr, size, static_cast<u8*>(buffer));
}

void efi_publish_random_seed() {
  efi_boot_services* bs = stub_boot_services();
  efi_rng_protocol* rng = locate_rng();
  efi_uintn variable_size = 0;
  // Called with no buffer only to learn the variable's size. Its status is not checked, and
  // variable_size stays 0 unless a size is reported.
  stub_runtime_services()->GetVariable(RANDOM_SEED, &TAVRO_EFI_ENTROPY_TABLE_GUID, nullptr,
                                       &variable_size, nullptr);
  if (!rng && variable_size == 0) return;

  auto* earlier = static_cast<efi_entropy_table*>(efi_find_config_table(TAVRO_EFI_ENTROPY_TABLE_GUID));
  // A length of 0, or one above 512, keeps nothing of the earlier table.
  const u32 retained =
      earlier && earlier->length >= 1 && earlier->length <= EFI_RETAINED_SEED_MAX ? earlier->length : 0;
  // For example, an RNG, a 64-byte variable and a 16-byte earlier seed give 4 + 32 + 64 + 16 = 116
  // bytes.
  const u32 size = add_saturating(
      add_saturating(sizeof(efi_entropy_table) + (rng ? EFI_RNG_SEED_SIZE : 0), variable_size), retained);
  efi_entropy_table* table = nullptr;
  if (bs->AllocatePool(EfiACPIReclaimMemory, size, reinterpret_cast<void**>(&table)) != EFI_SUCCESS) {
    efi_log(STUB_LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    warn_retaining(earlier);
    return;
  }

  u32 filled = rng ? take_rng_bytes(rng, table->seed) : 0;
  // The variable lands right after whatever the RNG gave, so a failed RNG read leaves no gap.
  if (variable_size != 0) filled += consume_variable(table->seed + filled, variable_size);
  if (filled == 0) return discard(table, size, earlier);
  if (retained) {
    memcpy(table->seed + filled, earlier->seed, retained);
    filled += retained;
  }
  table->length = filled;
  if (bs->InstallConfigurationTable(&TAVRO_EFI_ENTROPY_TABLE_GUID, table) != EFI_SUCCESS)
    return discard(table, size, earlier);
  if (retained) {
    memset(earlier->seed, 0, retained);
    bs->FreePool(earlier);
  }
}
