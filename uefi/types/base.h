#pragma once
// Base types of the UEFI interfaces as the IA-32 binding defines them.
// Firmware calls use the IA-32 UEFI calling convention, which is the cdecl
// default of -m32, so the function pointer types carry no attribute.
#include "image/types.h"

// UEFI lays out UINT64 members on 8-byte boundaries even on IA-32, where
// g++ -m32 would place a plain u64 on a 4-byte one.
typedef u64 efi_u64 __attribute__((aligned(8)));

using efi_status = u32;          // UINTN on IA-32
using efi_uintn = u32;
using efi_handle = void*;
using efi_event = void*;
using efi_char16 = char16_t;
using efi_bool = u8;
using efi_physical_address = efi_u64;
using efi_tpl = efi_uintn;

// Checks a member offset of the IA-32 layout. The x86-64 builds of the
// byte-buffer code (fuzzing) see 8-byte pointers and skip the check.
#define EFI_IA32_OFFSET(type, member, offset)                              \
  static_assert(sizeof(void*) != 4 || __builtin_offsetof(type, member) == (offset), \
                #type "." #member " must sit at " #offset " on IA-32")
#define EFI_IA32_SIZE(type, size) \
  static_assert(sizeof(void*) != 4 || sizeof(type) == (size), #type " must be " #size " bytes on IA-32")

constexpr efi_status EFI_ERROR_BIT = 0x80000000;
constexpr efi_status EFI_SUCCESS = 0;
constexpr efi_status EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
constexpr efi_status EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr efi_status EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr efi_status EFI_BAD_BUFFER_SIZE = EFI_ERROR_BIT | 4;
constexpr efi_status EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr efi_status EFI_NOT_READY = EFI_ERROR_BIT | 6;
constexpr efi_status EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr efi_status EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr efi_status EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr efi_status EFI_ACCESS_DENIED = EFI_ERROR_BIT | 15;
constexpr efi_status EFI_TIMEOUT = EFI_ERROR_BIT | 18;
constexpr efi_status EFI_ABORTED = EFI_ERROR_BIT | 21;

constexpr bool efi_error(efi_status status) { return (status & EFI_ERROR_BIT) != 0; }

// EFI_GUID in its byte layout: Data1 to Data3 little-endian, Data4 as bytes.
// Written like the registry form: efi_guid{0x5b1b31a1, 0x9562, 0x11d2, {0x8e, ...}}.
struct efi_guid {
  u32 Data1;
  u16 Data2;
  u16 Data3;
  u8 Data4[8];

  constexpr efi_guid() : Data1(0), Data2(0), Data3(0), Data4{} {}
  constexpr efi_guid(u32 d1, u16 d2, u16 d3, const u8 (&d4)[8])
      : Data1(d1), Data2(d2), Data3(d3),
        Data4{d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]} {}
  friend constexpr bool operator==(const efi_guid&, const efi_guid&) = default;
};
static_assert(sizeof(efi_guid) == 16);
static_assert(alignof(efi_guid) == 4);

// Common header of the system, boot services and runtime services tables.
struct efi_table_header {
  efi_u64 Signature;
  u32 Revision;
  u32 HeaderSize;
  u32 CRC32;
  u32 Reserved;
};
static_assert(sizeof(efi_table_header) == 24);
static_assert(__builtin_offsetof(efi_table_header, Revision) == 8);
