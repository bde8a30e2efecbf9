/*
 * Describes the firmware's boot services table as a struct of function pointers, together with the
 * enums, event bits, TPL levels and open-protocol bits that its slots take. Callers reach the
 * table through the system table and call a slot directly, passing these constants as arguments.
 * On IA-32 each slot is a 4-byte pointer after the 24-byte header. The checks below the struct
 * therefore catch any slot that is dropped or moved, because every later offset shifts.
 */
#pragma once
// EFI_BOOT_SERVICES: every slot in the published order, IA-32 offsets checked.
#include "uefi/types/memory.h"

// The u32 base fixes the enum at four bytes, the width of efi_uintn on IA-32 that the firmware
// reads, whatever size the compiler would choose for a plain enum.
enum efi_locate_search_type : u32 {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

// Used by SetTimer, whose trigger_time counts 100 ns units: TimerRelative fires once,
// TimerPeriodic repeats at that period, and TimerCancel stops the timer.
enum efi_timer_delay : u32 {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

enum efi_interface_type : u32 { EFI_NATIVE_INTERFACE = 0 };

// Event type bits for CreateEvent and CreateEventEx; they combine by OR, e.g. EVT_TIMER |
// EVT_NOTIFY_SIGNAL for a timer with a callback.
constexpr u32 EVT_TIMER = 0x80000000;
constexpr u32 EVT_RUNTIME = 0x40000000;
constexpr u32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr u32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Contains the EVT_NOTIFY_SIGNAL bit plus the low bit, so 0x201 & EVT_NOTIFY_SIGNAL is nonzero and
// such an event needs a notify function.
constexpr u32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;

// RaiseTPL returns the level that was in force before it was called, and RestoreTPL must get that
// value back, so the two calls always come in that order around the raised section.
constexpr efi_tpl TPL_APPLICATION = 4;
constexpr efi_tpl TPL_CALLBACK = 8;
constexpr efi_tpl TPL_NOTIFY = 16;
constexpr efi_tpl TPL_HIGH_LEVEL = 31;

// Single-bit values for OpenProtocol's attributes argument; BY_DRIVER and EXCLUSIVE combine as
// 0x30.
constexpr u32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
constexpr u32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
constexpr u32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;
constexpr u32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x08;
constexpr u32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x10;
constexpr u32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x20;

constexpr u64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;  // "BOOTSERV"

// Only pointers to these types appear in the slots, so an incomplete declaration is enough.
struct efi_device_path_protocol;
struct efi_open_protocol_information_entry;

using efi_event_notify = void (*)(efi_event event, void* context);

struct efi_boot_services {
  efi_table_header Hdr;
  efi_tpl (*RaiseTPL)(efi_tpl new_tpl);
  void (*RestoreTPL)(efi_tpl old_tpl);
  // With AllocateMaxAddress or AllocateAddress, *memory is read first as the limit or the wanted
  // address; on success it holds the base of the pages, each EFI_PAGE_SIZE bytes.
  efi_status (*AllocatePages)(efi_allocate_type type, efi_memory_type memory_type,
                              efi_uintn pages, efi_physical_address* memory);
  efi_status (*FreePages)(efi_physical_address memory, efi_uintn pages);
  // If *memory_map_size is too small, the call returns EFI_BUFFER_TOO_SMALL and writes the size
  // needed. The map_key it returns is the one ExitBootServices takes, and any allocation or free
  // made in between makes that key stale.
  efi_status (*GetMemoryMap)(efi_uintn* memory_map_size, efi_memory_descriptor* memory_map,
                             efi_uintn* map_key, efi_uintn* descriptor_size,
                             u32* descriptor_version);
  efi_status (*AllocatePool)(efi_memory_type pool_type, efi_uintn size, void** buffer);
  efi_status (*FreePool)(void* buffer);
  efi_status (*CreateEvent)(u32 type, efi_tpl notify_tpl, efi_event_notify notify_function,
                            void* notify_context, efi_event* event);
  // trigger_time is a u64, so on IA-32 it is passed on the stack as two words.
  efi_status (*SetTimer)(efi_event event, efi_timer_delay type, u64 trigger_time);
  efi_status (*WaitForEvent)(efi_uintn number_of_events, efi_event* event, efi_uintn* index);
  efi_status (*SignalEvent)(efi_event event);
  efi_status (*CloseEvent)(efi_event event);
  efi_status (*CheckEvent)(efi_event event);
  efi_status (*InstallProtocolInterface)(efi_handle* handle, const efi_guid* protocol,
                                         efi_interface_type interface_type, void* interface);
  efi_status (*ReinstallProtocolInterface)(efi_handle handle, const efi_guid* protocol,
                                           void* old_interface, void* new_interface);
  efi_status (*UninstallProtocolInterface)(efi_handle handle, const efi_guid* protocol,
                                           void* interface);
  efi_status (*HandleProtocol)(efi_handle handle, const efi_guid* protocol, void** interface);
  // A placeholder slot that keeps later slots at their offsets, e.g. LocateHandle at 0x18 + 19 * 4
  // = 0x64.
  void* Reserved;
  efi_status (*RegisterProtocolNotify)(const efi_guid* protocol, efi_event event,
                                       void** registration);
  efi_status (*LocateHandle)(efi_locate_search_type search_type, const efi_guid* protocol,
                             void* search_key, efi_uintn* buffer_size, efi_handle* buffer);
  efi_status (*LocateDevicePath)(const efi_guid* protocol, efi_device_path_protocol** device_path,
                                 efi_handle* device);
  efi_status (*InstallConfigurationTable)(const efi_guid* guid, void* table);
  efi_status (*LoadImage)(efi_bool boot_policy, efi_handle parent_image_handle,
                          efi_device_path_protocol* device_path, void* source_buffer,
                          efi_uintn source_size, efi_handle* image_handle);
  efi_status (*StartImage)(efi_handle image_handle, efi_uintn* exit_data_size,
                           efi_char16** exit_data);
  efi_status (*Exit)(efi_handle image_handle, efi_status exit_status, efi_uintn exit_data_size,
                     efi_char16* exit_data);
  efi_status (*UnloadImage)(efi_handle image_handle);
  // map_key must come from the latest GetMemoryMap; after this call succeeds, no boot service may
  // be called.
  efi_status (*ExitBootServices)(efi_handle image_handle, efi_uintn map_key);
  efi_status (*GetNextMonotonicCount)(u64* count);
  efi_status (*Stall)(efi_uintn microseconds);
  efi_status (*SetWatchdogTimer)(efi_uintn timeout, u64 watchdog_code, efi_uintn data_size,
                                 efi_char16* watchdog_data);
  efi_status (*ConnectController)(efi_handle controller_handle, efi_handle* driver_image_handle,
                                  efi_device_path_protocol* remaining_device_path,
                                  efi_bool recursive);
  efi_status (*DisconnectController)(efi_handle controller_handle, efi_handle driver_image_handle,
                                     efi_handle child_handle);
  efi_status (*OpenProtocol)(efi_handle handle, const efi_guid* protocol, void** interface,
                             efi_handle agent_handle, efi_handle controller_handle,
                             u32 attributes);
  efi_status (*CloseProtocol)(efi_handle handle, const efi_guid* protocol,
                              efi_handle agent_handle, efi_handle controller_handle);
  efi_status (*OpenProtocolInformation)(efi_handle handle, const efi_guid* protocol,
                                        efi_open_protocol_information_entry** entry_buffer,
                                        efi_uintn* entry_count);
  efi_status (*ProtocolsPerHandle)(efi_handle handle, efi_guid*** protocol_buffer,
                                   efi_uintn* protocol_buffer_count);
  efi_status (*LocateHandleBuffer)(efi_locate_search_type search_type, const efi_guid* protocol,
                                   void* search_key, efi_uintn* no_handles, efi_handle** buffer);
  efi_status (*LocateProtocol)(const efi_guid* protocol, void* registration, void** interface);
  // Variadic: the firmware reads GUID pointer and interface pairs until it reaches a NULL, which
  // the cdecl default lets a caller push in any number.
  efi_status (*InstallMultipleProtocolInterfaces)(efi_handle* handle, ...);
  efi_status (*UninstallMultipleProtocolInterfaces)(efi_handle handle, ...);
  efi_status (*CalculateCrc32)(const void* data, efi_uintn data_size, u32* crc32);
  void (*CopyMem)(void* destination, const void* source, efi_uintn length);
  // Takes the size before the fill byte, the reverse of memset's order.
  void (*SetMem)(void* buffer, efi_uintn size, u8 value);
  efi_status (*CreateEventEx)(u32 type, efi_tpl notify_tpl, efi_event_notify notify_function,
                              const void* notify_context, const efi_guid* event_group,
                              efi_event* event);
};
// 0x18 is the 24-byte Hdr and each later slot adds 4, e.g. AllocatePages, the third slot, sits at
// 0x18 + 2 * 4 = 0x20.
EFI_IA32_OFFSET(efi_boot_services, RaiseTPL, 0x18);
EFI_IA32_OFFSET(efi_boot_services, AllocatePages, 0x20);
EFI_IA32_OFFSET(efi_boot_services, GetMemoryMap, 0x28);
EFI_IA32_OFFSET(efi_boot_services, AllocatePool, 0x2c);
EFI_IA32_OFFSET(efi_boot_services, FreePool, 0x30);
EFI_IA32_OFFSET(efi_boot_services, CreateEvent, 0x34);
EFI_IA32_OFFSET(efi_boot_services, WaitForEvent, 0x3c);
EFI_IA32_OFFSET(efi_boot_services, CheckEvent, 0x48);
EFI_IA32_OFFSET(efi_boot_services, HandleProtocol, 0x58);
EFI_IA32_OFFSET(efi_boot_services, LocateHandle, 0x64);
EFI_IA32_OFFSET(efi_boot_services, InstallConfigurationTable, 0x6c);
EFI_IA32_OFFSET(efi_boot_services, Exit, 0x78);
EFI_IA32_OFFSET(efi_boot_services, ExitBootServices, 0x80);
EFI_IA32_OFFSET(efi_boot_services, Stall, 0x88);
EFI_IA32_OFFSET(efi_boot_services, SetWatchdogTimer, 0x8c);
EFI_IA32_OFFSET(efi_boot_services, OpenProtocol, 0x98);
EFI_IA32_OFFSET(efi_boot_services, CloseProtocol, 0x9c);
EFI_IA32_OFFSET(efi_boot_services, LocateHandleBuffer, 0xa8);
EFI_IA32_OFFSET(efi_boot_services, LocateProtocol, 0xac);
EFI_IA32_OFFSET(efi_boot_services, CalculateCrc32, 0xb8);
EFI_IA32_OFFSET(efi_boot_services, CopyMem, 0xbc);
EFI_IA32_OFFSET(efi_boot_services, SetMem, 0xc0);
EFI_IA32_OFFSET(efi_boot_services, CreateEventEx, 0xc4);
// 44 pointer slots of 4 bytes after the header: 24 + 176 = 200 = 0xc8.
EFI_IA32_SIZE(efi_boot_services, 0xc8);
