/*
 * Declares the firmware's file access interfaces: a volume protocol whose OpenVolume yields a root
 * file handle, a file protocol whose Open derives further handles by name from an open one, and
 * the variable-length info record that GetInfo returns. Every file method takes its own table as
 * self, so a caller reads a pointer from a handle and passes that same handle back.
 */
#pragma once
// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, EFI_FILE_PROTOCOL and EFI_FILE_INFO.
#include "uefi/types/runtime_services.h"

inline constexpr efi_guid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID{
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr efi_guid EFI_FILE_INFO_ID{
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Open mode bits; CREATE is the top bit of the 64-bit mode, so READ | WRITE | CREATE is
// 0x8000000000000003.
constexpr u64 EFI_FILE_MODE_READ = 0x1;
constexpr u64 EFI_FILE_MODE_WRITE = 0x2;
constexpr u64 EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

constexpr u64 EFI_FILE_READ_ONLY = 0x01;
constexpr u64 EFI_FILE_HIDDEN = 0x02;
constexpr u64 EFI_FILE_SYSTEM = 0x04;
constexpr u64 EFI_FILE_DIRECTORY = 0x10;
constexpr u64 EFI_FILE_ARCHIVE = 0x20;

struct efi_file_io_token;

struct efi_file_protocol {
  efi_u64 Revision;
  efi_status (*Open)(efi_file_protocol* self, efi_file_protocol** new_handle,
                     const efi_char16* file_name, u64 open_mode, u64 attributes);
  efi_status (*Close)(efi_file_protocol* self);
  efi_status (*Delete)(efi_file_protocol* self);
  // buffer_size goes both ways: on the way in it is the buffer's capacity or the bytes to write,
  // and on the way out it is how many bytes were actually moved.
  efi_status (*Read)(efi_file_protocol* self, efi_uintn* buffer_size, void* buffer);
  efi_status (*Write)(efi_file_protocol* self, efi_uintn* buffer_size, const void* buffer);
  efi_status (*GetPosition)(efi_file_protocol* self, u64* position);
  efi_status (*SetPosition)(efi_file_protocol* self, u64 position);
  efi_status (*GetInfo)(efi_file_protocol* self, const efi_guid* information_type,
                        efi_uintn* buffer_size, void* buffer);
  efi_status (*SetInfo)(efi_file_protocol* self, const efi_guid* information_type,
                        efi_uintn buffer_size, const void* buffer);
  efi_status (*Flush)(efi_file_protocol* self);
  efi_status (*OpenEx)(efi_file_protocol* self, efi_file_protocol** new_handle,
                       const efi_char16* file_name, u64 open_mode, u64 attributes,
                       efi_file_io_token* token);
  efi_status (*ReadEx)(efi_file_protocol* self, efi_file_io_token* token);
  efi_status (*WriteEx)(efi_file_protocol* self, efi_file_io_token* token);
  efi_status (*FlushEx)(efi_file_protocol* self, efi_file_io_token* token);
};
// Revision takes 8 bytes, so Open is at 0x08 and each later slot sits 4 bytes on: Read is the
// fourth at 0x14 and FlushEx the fourteenth at 0x3c, giving 0x40 in all.
EFI_IA32_OFFSET(efi_file_protocol, Open, 0x08);
EFI_IA32_OFFSET(efi_file_protocol, Close, 0x0c);
EFI_IA32_OFFSET(efi_file_protocol, Read, 0x14);
EFI_IA32_OFFSET(efi_file_protocol, GetInfo, 0x24);
EFI_IA32_OFFSET(efi_file_protocol, Flush, 0x2c);
EFI_IA32_OFFSET(efi_file_protocol, FlushEx, 0x3c);
EFI_IA32_SIZE(efi_file_protocol, 0x40);

struct efi_simple_file_system_protocol {
  efi_u64 Revision;
  efi_status (*OpenVolume)(efi_simple_file_system_protocol* self, efi_file_protocol** root);
};
EFI_IA32_OFFSET(efi_simple_file_system_protocol, OpenVolume, 0x08);
EFI_IA32_SIZE(efi_simple_file_system_protocol, 0x10);

// Variable length: the fixed part ends at EFI_FILE_INFO_FIXED_SIZE and the UTF-16 name follows, so
// a five-character name plus its NUL gives Size 0x50 + 12 = 0x5c.
struct efi_file_info {
  efi_u64 Size;  // of the whole record, FileName and its NUL included
  efi_u64 FileSize;
  efi_u64 PhysicalSize;
  efi_time CreateTime;
  efi_time LastAccessTime;
  efi_time ModificationTime;
  efi_u64 Attribute;
  efi_char16 FileName[];
};
EFI_IA32_OFFSET(efi_file_info, FileSize, 0x08);
EFI_IA32_OFFSET(efi_file_info, CreateTime, 0x18);
EFI_IA32_OFFSET(efi_file_info, ModificationTime, 0x38);
EFI_IA32_OFFSET(efi_file_info, Attribute, 0x48);
EFI_IA32_OFFSET(efi_file_info, FileName, 0x50);
constexpr u32 EFI_FILE_INFO_FIXED_SIZE = 0x50;
