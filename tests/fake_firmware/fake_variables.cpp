/*
 * Keeps a vector of variables and serves GetVariable and SetVariable from it through
 * current_store, which the constructor points at itself along with the runtime service slots. Each
 * service first asks the firmware whether this call should fail, then checks its arguments. Reads
 * are logged by name and their returned bytes are passed to watch_seed, while deletions are logged
 * separately.
 */
#include "tests/fake_firmware/fake_variables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake_uefi {
namespace {
fake_variables* current_store;

efi_status get_variable(const efi_char16* name, const efi_guid* vendor, u32* attributes,
                        efi_uintn* size, void* data) {
  fake_variables& vars = fake_variables::current();
  if (auto failure = vars.fw.enter("GetVariable")) return *failure;
  if (!name || !vendor || !size) return EFI_INVALID_PARAMETER;
  vars.reads.push_back(name);
  variable* found = vars.find(name, *vendor);
  if (!found) return EFI_NOT_FOUND;
  const u32 length = static_cast<u32>(found->data.size());
  // A stored 10-byte value read with *size 4 sets *size to 10 and copies nothing, so a caller can
  // probe with size 0.
  if (*size < length) {
    *size = length;
    return EFI_BUFFER_TOO_SMALL;
  }
  // A NULL buffer passes only for an empty value.
  if (!data && length) return EFI_INVALID_PARAMETER;
  if (length) std::memcpy(data, found->data.data(), length);
  vars.fw.watch_seed(found->data.data(), length);  // any variable may carry secrets
  *size = length;
  if (attributes) *attributes = found->attributes;
  return EFI_SUCCESS;
}

efi_status set_variable(const efi_char16* name, const efi_guid* vendor, u32 attributes,
                        efi_uintn size, const void* data) {
  fake_variables& vars = fake_variables::current();
  if (auto failure = vars.fw.enter("SetVariable")) return *failure;
  if (!name || !vendor || !name[0]) return EFI_INVALID_PARAMETER;
  variable* found = vars.find(name, *vendor);
  // Either a zero size or zero attributes deletes the variable; deleting an absent one answers
  // EFI_NOT_FOUND.
  if (size == 0 || attributes == 0) {
    if (!found) return EFI_NOT_FOUND;
    vars.deletes.push_back(name);
    // Removes by address, so only the found element goes.
    std::erase_if(vars.store, [&](const variable& v) { return &v == found; });
    return EFI_SUCCESS;
  }
  if (!data) return EFI_INVALID_PARAMETER;
  const u8* bytes = static_cast<const u8*>(data);
  vars.set(name, *vendor, std::vector<u8>(bytes, bytes + size), attributes);
  return EFI_SUCCESS;
}
}  // namespace

fake_variables::fake_variables(fake_firmware& firmware) : fw(firmware) {
  current_store = this;
  fw.runtime_services.GetVariable = get_variable;
  fw.runtime_services.SetVariable = set_variable;
}

fake_variables::~fake_variables() {
  if (current_store == this) current_store = nullptr;
}

fake_variables& fake_variables::current() {
  if (!current_store) {
    std::fprintf(stderr, "no fake_variables is installed\n");
    std::abort();
  }
  return *current_store;
}

// An existing (name, vendor) keeps its place in store and takes the new data and attributes.
void fake_variables::set(const std::u16string& name, const efi_guid& vendor, std::vector<u8> data,
                         u32 attributes) {
  if (variable* found = find(name, vendor)) {
    found->data = std::move(data);
    found->attributes = attributes;
    return;
  }
  store.push_back({name, vendor, attributes, std::move(data)});
}

variable* fake_variables::find(const std::u16string& name, const efi_guid& vendor) {
  for (variable& v : store)
    if (v.name == name && v.vendor == vendor) return &v;
  return nullptr;
}

}  // namespace fake_uefi
