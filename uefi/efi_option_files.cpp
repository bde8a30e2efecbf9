#include "uefi/efi_option_files.h"

#include <stdint.h>

#include "extract/memory.h"
#include "uefi/efi_command_line.h"
#include "uefi/efi_log.h"
#include "uefi/efi_memory_map.h"
#include "uefi/option_flags.h"
#include "uefi/stub_globals.h"
#include "uefi/types/simple_file_system.h"

efi_device_path_from_text_protocol* devpath_from_text;

namespace {
constexpr u32 NAME_UNITS = 256;  // a name of at most 255 units and its NUL
constexpr u32 FILE_INFO_SIZE = EFI_FILE_INFO_FIXED_SIZE + NAME_UNITS * sizeof(efi_char16);
static_assert(FILE_INFO_SIZE == 592);
constexpr u32 CHUNK_SIZE = 0x100000;
constexpr u32 WHOLE_FILE = 0xffffffff;
// The largest total whose page count still fits in 32 bits.
constexpr u32 LARGEST_TOTAL = 0u - EFI_PAGE_SIZE;

// What is left of the load options to scan, in UTF-16 units.
struct option_text {
  const u8* units;
  u32 count;
};

struct file_buffer {
  u32 base;   // meaningful once total is not 0
  u32 total;  // bytes of every file loaded so far
};

struct page_limits {
  u32 soft;
  u32 hard;
};

// The options may start at any byte (OptionalData of a load option).
efi_char16 unit_at(const option_text& text, u32 i) {
  return static_cast<efi_char16>(text.units[2 * i] | text.units[2 * i + 1] << 8);
}

void consume(option_text* text, u32 units) {
  text->units += 2 * units;
  text->count -= units;
}

// Copies the name after the next occurrence of the option that has at least
// one unit after it, and moves the text past what the name consumed.
bool next_name(option_text* text, const efi_char16* option, u32 option_size, efi_char16* name) {
  const u32 k = option_size / 2;
  u32 i = k;
  while (i < text->count && bytes_differ(text->units + 2 * (i - k), option, option_size)) ++i;
  if (i >= text->count) return false;
  while (i < text->count && (unit_at(*text, i) == '\\' || unit_at(*text, i) == '/')) ++i;
  u32 length = 0;
  while (length < NAME_UNITS - 1 && i < text->count) {
    const efi_char16 unit = unit_at(*text, i++);
    if (unit == 0 || unit == ' ' || unit == '\n') break;
    name[length++] = unit;
  }
  name[length] = 0;
  consume(text, i);
  return true;
}

// The PathName of the file path node left over by LocateDevicePath
// replaces the name. One that would not end inside the name buffer is
// refused rather than cut into a different name.
efi_status take_path_name(const efi_device_path_protocol* node, efi_char16* name) {
  if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP) {
    efi_log(STUB_LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n", node->Type,
            node->SubType);
    return EFI_LOAD_ERROR;
  }
  const u16 length = efi_device_path_node_length(node);
  const u32 bytes = length > EFI_DEVICE_PATH_HEADER_SIZE ? length - EFI_DEVICE_PATH_HEADER_SIZE : 0;
  const u32 units = bytes / sizeof(efi_char16);
  if (units > NAME_UNITS) {
    efi_log(STUB_LOG_ERROR "ERROR: File path is longer than %d characters\n", NAME_UNITS - 1);
    return EFI_BAD_BUFFER_SIZE;
  }
  memcpy(name, reinterpret_cast<const efi_filepath_device_path*>(node)->PathName,
         units * sizeof(efi_char16));
  if (units < NAME_UNITS) {
    name[units] = 0;
  } else if (name[NAME_UNITS - 1] != 0) {
    efi_log(STUB_LOG_ERROR "ERROR: File path is longer than %d characters\n", NAME_UNITS - 1);
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

efi_status open_volume(efi_simple_file_system_protocol* file_system, efi_file_protocol** volume) {
  const efi_status status = file_system->OpenVolume(file_system, volume);
  if (status != EFI_SUCCESS) efi_log(STUB_LOG_ERROR "ERROR: Failed to open volume\n");
  return status;
}

// A success that hands out no interface is taken for the protocol's
// absence (EFI_UNSUPPORTED), as HandleProtocol answers without it.
efi_status file_system_on(efi_handle handle, efi_simple_file_system_protocol** file_system) {
  void* interface = nullptr;
  efi_status status =
      stub_boot_services()->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
  if (status == EFI_SUCCESS && !interface) status = EFI_UNSUPPORTED;
  *file_system = static_cast<efi_simple_file_system_protocol*>(interface);
  return status;
}

// The volume of a name that is a device path of a file system with a file
// path node after it. EFI_NOT_FOUND: take the image's own volume.
efi_status volume_of_device_path(efi_char16* name, efi_file_protocol** volume) {
  efi_boot_services* bs = stub_boot_services();
  if (!devpath_from_text) {
    void* interface = nullptr;
    // Nothing is kept from a lookup that found no interface: the next name
    // looks again.
    if (bs->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr, &interface) !=
            EFI_SUCCESS ||
        !interface)
      return EFI_NOT_FOUND;
    devpath_from_text = static_cast<efi_device_path_from_text_protocol*>(interface);
  }
  efi_device_path_protocol* const converted = devpath_from_text->ConvertTextToDevicePath(name);
  if (!converted) return EFI_NOT_FOUND;
  efi_device_path_protocol* rest = converted;
  efi_handle handle = nullptr;
  efi_simple_file_system_protocol* file_system = nullptr;
  efi_status status = bs->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle);
  if (status == EFI_SUCCESS) status = file_system_on(handle, &file_system);
  status = status == EFI_SUCCESS ? take_path_name(rest, name) : EFI_NOT_FOUND;
  bs->FreePool(converted);
  if (status != EFI_SUCCESS) return status;
  status = open_volume(file_system, volume);
  return status == EFI_UNSUPPORTED ? EFI_NOT_FOUND : status;
}

efi_status own_volume(const efi_loaded_image_protocol* image, efi_file_protocol** volume) {
  efi_simple_file_system_protocol* file_system = nullptr;
  const efi_status status = file_system_on(image->DeviceHandle, &file_system);
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  return open_volume(file_system, volume);
}

u32 pages_of(u32 size) { return (size + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT; }

// A buffer for new_total bytes that holds the files loaded so far.
efi_status grow(file_buffer* files, u32 new_total, page_limits limits) {
  u32 base = 0;
  efi_status status;
  if (limits.soft < limits.hard) {
    status = efi_pages_below(new_total, &base, limits.soft);
    if (status == EFI_OUT_OF_RESOURCES) status = efi_pages_below(new_total, &base, limits.hard);
  } else {
    status = efi_pages_below(new_total, &base, limits.hard);
  }
  if (status != EFI_SUCCESS) return status;
  if (files->total != 0) {
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(base)),
           reinterpret_cast<const void*>(static_cast<uintptr_t>(files->base)), files->total);
    efi_release_pages(files->total, files->base);
  }
  files->base = base;
  return EFI_SUCCESS;
}

// A Read that brings nothing, or more than was asked for, while bytes
// remain ends the load: the first would loop for ever, the second has
// written past what this file may fill.
efi_status read_chunks(efi_file_protocol* file, u32 destination, u32 size) {
  const u32 chunk = nochunk_flag ? WHOLE_FILE : CHUNK_SIZE;
  while (size != 0) {
    const efi_uintn asked = size < chunk ? size : chunk;
    efi_uintn count = asked;
    const efi_status status =
        file->Read(file, &count, reinterpret_cast<void*>(static_cast<uintptr_t>(destination)));
    if (status != EFI_SUCCESS) return status;
    if (count == 0 || count > asked) return EFI_LOAD_ERROR;
    destination += count;
    size -= count;
  }
  return EFI_SUCCESS;
}

// Appends the open file to the buffer.
efi_status append_file(efi_file_protocol* file, const efi_char16* name, file_buffer* files,
                       page_limits limits) {
  alignas(8) u8 info[FILE_INFO_SIZE];
  efi_uintn info_size = sizeof info;
  efi_status status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to get file info\n");
    return status;
  }
  const u64 file_size = reinterpret_cast<const efi_file_info*>(info)->FileSize;
  if (file_size > LARGEST_TOTAL - files->total) {
    efi_log(STUB_LOG_ERROR "ERROR: Files do not fit in 4 GiB: %ls\n", name);
    return EFI_OUT_OF_RESOURCES;
  }
  const u32 old_total = files->total;
  const u32 new_total = old_total + static_cast<u32>(file_size);
  if (pages_of(new_total) > pages_of(old_total)) {
    status = grow(files, new_total, limits);
    if (status != EFI_SUCCESS) {
      efi_log(STUB_LOG_ERROR "ERROR: Failed to allocate memory for files\n");
      return status;
    }
  }
  status = read_chunks(file, files->base + old_total, new_total - old_total);
  // Either way the buffer now spans the new total, which the release needs.
  files->total = new_total;
  if (status != EFI_SUCCESS) efi_log(STUB_LOG_ERROR "ERROR: Failed to read file\n");
  return status;
}

efi_status load_file(efi_file_protocol* volume, efi_char16* name, file_buffer* files,
                     page_limits limits) {
  for (efi_char16* p = name; *p; ++p)
    if (*p == '/') *p = '\\';
  efi_file_protocol* file = nullptr;
  efi_status status = volume->Open(volume, &file, name, EFI_FILE_MODE_READ, 0);
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to open file: %ls\n", name);
    return status;
  }
  status = append_file(file, name, files, limits);
  file->Close(file);
  return status;
}
}  // namespace

efi_status efi_load_option_files(const efi_loaded_image_protocol* image, const efi_char16* option,
                                 u32 option_size, u32 soft_limit, u32 hard_limit, u32* address,
                                 u32* size) {
  if (!address || !size) return EFI_INVALID_PARAMETER;
  const void* options = image->LoadOptions;
  u32 options_size = image->LoadOptionsSize;
  efi_unwrap_load_option(&options, &options_size);
  option_text text = {static_cast<const u8*>(options), options ? options_size / 2 : 0};
  file_buffer files = {0, 0};
  const page_limits limits = {soft_limit, hard_limit};
  efi_char16 name[NAME_UNITS];
  while (next_name(&text, option, option_size, name)) {
    // Opening an empty name would open the volume's root directory and
    // read its entries as file data.
    if (name[0] == 0) continue;
    efi_file_protocol* volume = nullptr;
    efi_status status = volume_of_device_path(name, &volume);
    if (status == EFI_NOT_FOUND) status = own_volume(image, &volume);
    if (status == EFI_SUCCESS) {
      status = load_file(volume, name, &files, limits);
      volume->Close(volume);
    }
    if (status != EFI_SUCCESS) {
      efi_release_pages(files.total, files.base);
      return status;
    }
  }
  *address = files.base;
  *size = files.total;
  return files.total ? EFI_SUCCESS : EFI_NOT_READY;
}
