// Test-only EFI application: starts \IMAGE.EFI from its own device
// with load options of the test's choosing, which QEMU's -append cannot
// carry (EFI_LOAD_OPTION-shaped blocks, UTF-16 beyond Latin-1, more than
// the header's cmdline_size). The options come from \OPTIONS.BIN,
// handed over byte for byte. It also says whether a "RandomSeed"
// variable exists, and sets one from \SEED.BIN when that file is there.
// When \INITRD.IMG is on the device too, its bytes are offered through
// EFI_LOAD_FILE2_PROTOCOL on the initrd media device path, as a boot
// manager offers an initrd.
#include "uefi/efi_initrd.h"
#include "uefi/efi_random_seed.h"
#include "uefi/types/load_file2.h"
#include "uefi/types/loaded_image.h"
#include "uefi/types/simple_file_system.h"
#include "uefi/types/system_table.h"

namespace {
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

u32 read_options(efi_file_protocol* root) {
  efi_file_protocol* file = nullptr;
  if (root->Open(root, &file, u"\\OPTIONS.BIN", EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) return 0;
  efi_uintn size = sizeof options;
  if (file->Read(file, &size, options) != EFI_SUCCESS) size = 0;
  file->Close(file);
  return size;
}
// The seed variable as a loader before us would leave it: stored, so that
// a later boot can tell whether the image consumed it.
void plant_seed(efi_system_table* st, efi_file_protocol* root) {
  static u8 seed[1024];
  efi_runtime_services* rt = st->RuntimeServices;
  efi_uintn size = 0;
  const bool present = rt->GetVariable(u"RandomSeed", &TAVRO_EFI_ENTROPY_TABLE_GUID, nullptr, &size,
                                       nullptr) == EFI_BUFFER_TOO_SMALL;
  say(st, present ? u"chainload: RandomSeed present\r\n" : u"chainload: RandomSeed absent\r\n");
  efi_file_protocol* file = nullptr;
  if (root->Open(root, &file, u"\\SEED.BIN", EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) return;
  size = sizeof seed;
  if (file->Read(file, &size, seed) != EFI_SUCCESS) size = 0;
  file->Close(file);
  const u32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                         EFI_VARIABLE_RUNTIME_ACCESS;
  if (size == 0 || rt->SetVariable(u"RandomSeed", &TAVRO_EFI_ENTROPY_TABLE_GUID, attributes, size, seed))
    say(st, u"chainload: RandomSeed not set\r\n");
}

// The LoadFile2 initrd: the whole of \INITRD.IMG, read at start.
struct {
  void* data;
  u32 size;
} initrd;
efi_load_file2_protocol initrd_load_file2;
efi_handle initrd_handle;

efi_status load_initrd(efi_load_file2_protocol*, efi_device_path_protocol*, efi_bool boot_policy,
                       efi_uintn* size, void* buffer) {
  if (boot_policy) return EFI_UNSUPPORTED;
  if (!size) return EFI_INVALID_PARAMETER;
  if (!buffer || *size < initrd.size) {
    *size = initrd.size;
    return EFI_BUFFER_TOO_SMALL;
  }
  const u8* from = static_cast<const u8*>(initrd.data);
  u8* to = static_cast<u8*>(buffer);
  for (u32 i = 0; i < initrd.size; ++i) to[i] = from[i];
  *size = initrd.size;
  return EFI_SUCCESS;
}

// Reads \INITRD.IMG when there is one and offers it; false on a failure.
bool offer_initrd(efi_boot_services* bs, efi_file_protocol* root) {
  efi_file_protocol* file = nullptr;
  if (root->Open(root, &file, u"\\INITRD.IMG", EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) return true;
  alignas(8) u8 info[EFI_FILE_INFO_FIXED_SIZE + 64];
  efi_uintn info_size = sizeof info;
  bool ok = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info) == EFI_SUCCESS;
  if (ok) {
    efi_uintn size = static_cast<u32>(reinterpret_cast<efi_file_info*>(info)->FileSize);
    ok = bs->AllocatePool(EfiLoaderData, size ? size : 1, &initrd.data) == EFI_SUCCESS &&
         file->Read(file, &size, initrd.data) == EFI_SUCCESS;
    initrd.size = size;
  }
  file->Close(file);
  initrd_load_file2.LoadFile = load_initrd;
  return ok &&
         bs->InstallProtocolInterface(&initrd_handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                      const_cast<efi_initrd_media_path*>(&initrd_media_device_path)) ==
             EFI_SUCCESS &&
         bs->InstallProtocolInterface(&initrd_handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                      &initrd_load_file2) == EFI_SUCCESS;
}
}  // namespace

extern "C" efi_status efi_main(efi_handle self, efi_system_table* st) {
  efi_boot_services* bs = st->BootServices;
  efi_loaded_image_protocol* own = nullptr;
  void* device = nullptr;
  efi_simple_file_system_protocol* fs = nullptr;
  efi_file_protocol* root = nullptr;
  if (bs->HandleProtocol(self, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&own)) ||
      bs->HandleProtocol(own->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &device) ||
      bs->HandleProtocol(own->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                         reinterpret_cast<void**>(&fs)) ||
      fs->OpenVolume(fs, &root)) {
    say(st, u"chainload: no device\r\n");
    return EFI_LOAD_ERROR;
  }
  const u32 size = read_options(root);
  plant_seed(st, root);
  if (!offer_initrd(bs, root)) {
    say(st, u"chainload: cannot offer INITRD.IMG\r\n");
    return EFI_LOAD_ERROR;
  }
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
