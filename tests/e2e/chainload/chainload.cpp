// Test-only EFI application: starts \IMAGE.EFI from its own device
// with load options of the test's choosing, which QEMU's -append cannot
// carry (EFI_LOAD_OPTION-shaped blocks, UTF-16 beyond Latin-1, more than
// the header's cmdline_size). The options come from \OPTIONS.BIN,
// handed over byte for byte. It also says whether a "RandomSeed"
// variable exists, and sets one from \SEED.BIN when that file is there.
#include "uefi/efi_random_seed.h"
#include "uefi/types/loaded_image.h"
#include "uefi/types/system_table.h"

namespace {
constexpr efi_guid DEVICE_PATH_GUID{0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr efi_guid SIMPLE_FS_GUID{0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct file_protocol {
  u64 revision;
  efi_status (*open)(file_protocol*, file_protocol**, const char16_t*, u64, u64);
  efi_status (*close)(file_protocol*);
  efi_status (*remove)(file_protocol*);
  efi_status (*read)(file_protocol*, efi_uintn*, void*);
};
struct simple_fs {
  u64 revision;
  efi_status (*open_volume)(simple_fs*, file_protocol**);
};

constexpr char16_t IMAGE_PATH[] = u"\\IMAGE.EFI";
u8 options[16384];
u8 path[512];

void say(efi_system_table* st, const char16_t* text) {
  st->ConOut->OutputString(st->ConOut, const_cast<char16_t*>(text));
}

// The device's path followed by a file path node and the end node.
void* image_path(const u8* device) {
  u32 n = 0;
  while (!(device[n] == 0x7f && device[n + 1] == 0xff)) n += device[n + 2] | (device[n + 3] << 8);
  for (u32 i = 0; i < n; ++i) path[i] = device[i];
  const u32 node = 4 + sizeof IMAGE_PATH;
  path[n] = 4;
  path[n + 1] = 4;
  path[n + 2] = node & 0xff;
  path[n + 3] = node >> 8;
  const u8* name = reinterpret_cast<const u8*>(IMAGE_PATH);
  for (u32 i = 0; i < sizeof IMAGE_PATH; ++i) path[n + 4 + i] = name[i];
  u8* end = path + n + node;
  end[0] = 0x7f;
  end[1] = 0xff;
  end[2] = 4;
  end[3] = 0;
  return path;
}

u32 read_options(file_protocol* root) {
  file_protocol* file = nullptr;
  if (root->open(root, &file, u"\\OPTIONS.BIN", 1, 0) != EFI_SUCCESS) return 0;
  efi_uintn size = sizeof options;
  if (file->read(file, &size, options) != EFI_SUCCESS) size = 0;
  file->close(file);
  return size;
}
// The seed variable as a loader before us would leave it: stored, so that
// a later boot can tell whether the image consumed it.
void plant_seed(efi_system_table* st, file_protocol* root) {
  static u8 seed[1024];
  efi_runtime_services* rt = st->RuntimeServices;
  efi_uintn size = 0;
  const bool present = rt->GetVariable(u"RandomSeed", &TAVRO_EFI_ENTROPY_TABLE_GUID, nullptr, &size,
                                       nullptr) == EFI_BUFFER_TOO_SMALL;
  say(st, present ? u"chainload: RandomSeed present\r\n" : u"chainload: RandomSeed absent\r\n");
  file_protocol* file = nullptr;
  if (root->open(root, &file, u"\\SEED.BIN", 1, 0) != EFI_SUCCESS) return;
  size = sizeof seed;
  if (file->read(file, &size, seed) != EFI_SUCCESS) size = 0;
  file->close(file);
  const u32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                         EFI_VARIABLE_RUNTIME_ACCESS;
  if (size == 0 || rt->SetVariable(u"RandomSeed", &TAVRO_EFI_ENTROPY_TABLE_GUID, attributes, size, seed))
    say(st, u"chainload: RandomSeed not set\r\n");
}
}  // namespace

extern "C" efi_status efi_main(efi_handle self, efi_system_table* st) {
  efi_boot_services* bs = st->BootServices;
  efi_loaded_image_protocol* own = nullptr;
  void* device = nullptr;
  simple_fs* fs = nullptr;
  file_protocol* root = nullptr;
  if (bs->HandleProtocol(self, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&own)) ||
      bs->HandleProtocol(own->DeviceHandle, &DEVICE_PATH_GUID, &device) ||
      bs->HandleProtocol(own->DeviceHandle, &SIMPLE_FS_GUID, reinterpret_cast<void**>(&fs)) ||
      fs->open_volume(fs, &root)) {
    say(st, u"chainload: no device\r\n");
    return EFI_LOAD_ERROR;
  }
  const u32 size = read_options(root);
  plant_seed(st, root);
  efi_handle child = nullptr;
  if (bs->LoadImage(0, self, static_cast<efi_device_path_protocol*>(image_path(static_cast<u8*>(device))),
                    nullptr, 0, &child)) {
    say(st, u"chainload: LoadImage failed\r\n");
    return EFI_LOAD_ERROR;
  }
  efi_loaded_image_protocol* loaded = nullptr;
  bs->HandleProtocol(child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded));
  loaded->LoadOptions = options;
  loaded->LoadOptionsSize = size;
  say(st, u"chainload: starting\r\n");
  return bs->StartImage(child, nullptr, nullptr);
}
