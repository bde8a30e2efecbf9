/*
 * Fake LoadFile2 serving one byte blob. Each call is recorded first, with a copy of the path, and
 * is then answered either as a probe, when there is no buffer or it is too small, or as a full
 * copy. Optional fields override the probe status, the probe size and the loaded size. add_to
 * registers the media device path and the protocol on one handle, the address of handle_tag.
 */
#include "tests/fake_firmware/fake_load_file2.h"

#include <cstring>

#include "uefi/efi_initrd_record.h"

namespace fake_uefi {
namespace {
device_path copy_path(const efi_device_path_protocol* path) {
  const u8* p = reinterpret_cast<const u8*>(path);
  size_t at = 0;
  for (;;) {
    // A node's length is the little-endian u16 at bytes 2 and 3.
    const u16 length = static_cast<u16>(p[at + 2] | p[at + 3] << 8);
    const bool end = p[at] == END_DEVICE_PATH_TYPE;
    // A length below 4 still steps 4 bytes, so a zero length cannot loop in place. For example,
    // nodes of 20 and 4 bytes give at 24, end node included.
    at += length < 4 ? 4 : length;
    if (end) break;
  }
  return device_path(p, p + at);
}

efi_status load_file(efi_load_file2_protocol* self, efi_device_path_protocol* file_path,
                     efi_bool boot_policy, efi_uintn* size, void* buffer) {
  auto* lf = reinterpret_cast<fake_load_file2*>(self);
  // Recorded before enter, so even calls failed by injection appear in calls.
  lf->calls.push_back({file_path ? copy_path(file_path) : device_path{}, boot_policy != 0,
                       size ? *size : 0, buffer != nullptr});
  if (auto failure = fake_firmware::current().enter("LoadFile")) return *failure;
  if (!size) return EFI_INVALID_PARAMETER;
  const u32 needed = static_cast<u32>(lf->data.size());
  // For example, with 100 bytes of data and *size 50, *size becomes 100 and the status is
  // EFI_BUFFER_TOO_SMALL unless overridden. With empty data and a buffer, nothing is copied and
  // the call succeeds.
  if (!buffer || *size < needed) {
    *size = lf->probe_size.value_or(needed);
    return lf->probe_status.value_or(EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(buffer, lf->data.data(), needed);
  *size = lf->loaded_size.value_or(needed);
  return EFI_SUCCESS;
}
}  // namespace

device_path initrd_media_path() { return path_of({vendor_media_node(TAVRO_EFI_INITRD_MEDIA_GUID)}); }

fake_load_file2::fake_load_file2() : handle_path(initrd_media_path()) {
  protocol.LoadFile = load_file;
}

void fake_load_file2::add_to(fake_boot_flow& flow) {
  flow.add_protocol(&handle_tag, EFI_DEVICE_PATH_PROTOCOL_GUID, handle_path.data());
  flow.add_protocol(&handle_tag, EFI_LOAD_FILE2_PROTOCOL_GUID, &protocol);
}

}  // namespace fake_uefi
