/*
 * Implements a read-only file-system volume over fake_volume's map of in-memory files. Each
 * OpenVolume or Open allocates a handle whose first member is the efi_file_protocol handed to the
 * caller, and the services cast that pointer back to the handle. Handles stay in live until Close
 * moves them into closed, so their memory outlives the close and is_live can reject a later call
 * on them. Only Open, Close, Read and GetInfo are modelled; the other file slots are set to
 * unexpected, and the modelled calls are counted through the fake firmware's enter.
 */
#include "tests/fake_firmware/fake_file_system.h"

#include <algorithm>
#include <cstring>

#include "tests/fake_firmware/unexpected_slot.h"

namespace fake_uefi {

// The root handle has an empty name and a null file; position counts bytes already read from the
// file.
struct fake_volume::handle {
  efi_file_protocol protocol{};  // first member
  fake_volume* volume = nullptr;
  std::u16string name;           // empty for the root
  fake_file* file = nullptr;     // null for the root
  u64 position = 0;
};

namespace {
using handle = fake_volume::handle;

// Relies on protocol being the first member, so the address given to callers is the handle's
// address.
handle* self_of(efi_file_protocol* self) { return reinterpret_cast<handle*>(self); }

// A handle is live only while its volume's live list owns it; a closed handle can still be read
// here because closed keeps it.
bool is_live(const handle* h) {
  return std::any_of(h->volume->live.begin(), h->volume->live.end(),
                     [&](const auto& p) { return p.get() == h; });
}

efi_status file_close(efi_file_protocol* self);
efi_status file_open(efi_file_protocol* self, efi_file_protocol** out, const efi_char16* name,
                     u64 mode, u64 attributes);
efi_status file_read(efi_file_protocol* self, efi_uintn* size, void* buffer);
efi_status file_get_info(efi_file_protocol* self, const efi_guid* type, efi_uintn* size, void* buffer);

efi_file_protocol* new_handle(fake_volume& volume, std::u16string name, fake_file* file) {
  auto h = std::make_unique<handle>();
  // Each name is a static array because set_unexpected takes it as a template argument.
  static constexpr char del[] = "Delete", write[] = "Write", getpos[] = "GetPosition",
                        setpos[] = "SetPosition", setinfo[] = "SetInfo", flush[] = "Flush",
                        openex[] = "OpenEx", readex[] = "ReadEx", writeex[] = "WriteEx",
                        flushex[] = "FlushEx";
  efi_file_protocol& p = h->protocol;
  p.Revision = 0x00010000;
  p.Open = file_open;
  p.Close = file_close;
  p.Read = file_read;
  p.GetInfo = file_get_info;
  set_unexpected<del>(p.Delete);
  set_unexpected<write>(p.Write);
  set_unexpected<getpos>(p.GetPosition);
  set_unexpected<setpos>(p.SetPosition);
  set_unexpected<setinfo>(p.SetInfo);
  set_unexpected<flush>(p.Flush);
  set_unexpected<openex>(p.OpenEx);
  set_unexpected<readex>(p.ReadEx);
  set_unexpected<writeex>(p.WriteEx);
  set_unexpected<flushex>(p.FlushEx);
  h->volume = &volume;
  h->name = std::move(name);
  h->file = file;
  // The unique_ptr keeps the handle at a fixed address as the vector grows, so the returned
  // pointer stays valid.
  volume.live.push_back(std::move(h));
  return &volume.live.back()->protocol;
}

efi_status open_volume(efi_simple_file_system_protocol* self, efi_file_protocol** root) {
  if (auto failure = fake_firmware::current().enter("OpenVolume")) return *failure;
  *root = new_handle(*reinterpret_cast<fake_volume*>(self), u"", nullptr);
  return EFI_SUCCESS;
}

efi_status file_open(efi_file_protocol* self, efi_file_protocol** out, const efi_char16* name,
                     u64 mode, u64 attributes) {
  handle* h = self_of(self);
  fake_volume& volume = *h->volume;
  std::u16string key(name);
  // Recorded before the injection check, so opens that are made to fail are logged too.
  volume.opened.push_back(key);
  if (auto failure = fake_firmware::current().enter("Open")) return *failure;
  // Only read-only opens from the root are modelled; a file handle, which has a non-null file,
  // cannot open further names.
  if (!is_live(h) || h->file || mode != EFI_FILE_MODE_READ || attributes != 0)
    return EFI_INVALID_PARAMETER;
  // One leading backslash is dropped to match the map's key form, so u"\\EFI\\a.efi" looks up
  // u"EFI\\a.efi".
  if (!key.empty() && key[0] == u'\\') key.erase(0, 1);
  auto it = volume.files.find(key);
  if (it == volume.files.end()) return EFI_NOT_FOUND;
  *out = new_handle(volume, key, &it->second);
  return EFI_SUCCESS;
}

efi_status file_close(efi_file_protocol* self) {
  handle* h = self_of(self);
  fake_volume& volume = *h->volume;
  // enter is called first, but its status is returned only after the handle has been closed.
  const std::optional<efi_status> failure = fake_firmware::current().enter("Close");
  auto it = std::find_if(volume.live.begin(), volume.live.end(),
                         [&](const auto& p) { return p.get() == h; });
  if (it == volume.live.end()) {
    // A second Close of the same handle lands here, because the first one moved it into closed.
    ++volume.bad_closes;
    return EFI_INVALID_PARAMETER;
  }
  volume.closed.push_back(std::move(*it));
  volume.live.erase(it);
  return failure.value_or(EFI_SUCCESS);  // Close always closes, whatever it answers
}

efi_status file_read(efi_file_protocol* self, efi_uintn* size, void* buffer) {
  handle* h = self_of(self);
  // The root cannot be read; these checks come before logging and counting, so such calls appear
  // in neither reads nor the call counts.
  if (!is_live(h) || !h->file) return EFI_INVALID_PARAMETER;
  h->volume->reads.push_back({h->name, *size});
  if (auto failure = fake_firmware::current().enter("Read")) return *failure;
  const std::vector<u8>& data = h->file->data;
  // At or past the end nothing is left: a 10-byte file at position 8 asked for 4 gives count 2,
  // and position becomes 10.
  const u64 left = h->position < data.size() ? data.size() - h->position : 0;
  const u32 count = static_cast<u32>(std::min<u64>(*size, left));
  // An empty file's data() is null, and memcpy takes no null even for 0 bytes.
  if (count) std::memcpy(buffer, data.data() + h->position, count);
  h->position += count;
  *size = h->file->read_answer.value_or(count);
  return EFI_SUCCESS;
}

efi_status file_get_info(efi_file_protocol* self, const efi_guid* type, efi_uintn* size,
                         void* buffer) {
  handle* h = self_of(self);
  if (!is_live(h)) return EFI_INVALID_PARAMETER;
  // Stored before the injection check, so a failed call still records its size.
  h->volume->get_info_sizes = *size;
  if (auto failure = fake_firmware::current().enter("GetInfo")) return *failure;
  if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  // The leaf is the text after the last backslash; with no backslash, npos + 1 wraps to 0 and the
  // whole name is kept, and for the root it is empty.
  const std::u16string leaf = h->name.substr(h->name.find_last_of(u'\\') + 1);
  // The name is stored with its null terminator: leaf u"a.efi" needs 12 bytes beyond the fixed
  // part.
  const u32 needed = EFI_FILE_INFO_FIXED_SIZE + static_cast<u32>((leaf.size() + 1) * 2);
  // Too small a buffer is left untouched; the caller learns the size it needs and can call again.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* info = static_cast<efi_file_info*>(buffer);
  std::memset(info, 0, needed);
  info->Size = needed;
  const u64 actual = h->file ? h->file->data.size() : 0;
  // The root reports size 0 and the directory attribute; for a file, reported_size can replace the
  // true size.
  info->FileSize = h->file ? h->file->reported_size.value_or(actual) : 0;
  // Rounded up to whole 512-byte units from the true size: 0 gives 0, 1 gives 512, 513 gives 1024.
  info->PhysicalSize = (actual + 511) & ~u64(511);
  info->Attribute = h->file ? EFI_FILE_ARCHIVE : EFI_FILE_DIRECTORY;
  std::memcpy(info->FileName, leaf.c_str(), (leaf.size() + 1) * 2);
  *size = needed;
  return EFI_SUCCESS;
}
}  // namespace

fake_volume::fake_volume() {
  protocol.Revision = 0x00010000;
  protocol.OpenVolume = open_volume;
}

fake_volume::~fake_volume() = default;

// The handles given out and not yet closed, root handles included.
unsigned fake_volume::open_handles() const { return static_cast<unsigned>(live.size()); }

}  // namespace fake_uefi
