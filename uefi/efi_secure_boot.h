#pragma once
// The Secure Boot state for the block's secure_boot field, from the
// firmware's variables.
#include "uefi/types/base.h"

// Vendor of the machine owner key variables, among them "MokSBStateRT".
inline constexpr efi_guid MOK_VARIABLE_VENDOR_GUID{
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// Values of secure_boot; 0, "not yet determined", is the fresh block's.
constexpr u8 EFI_SECURE_BOOT_UNKNOWN = 1;
constexpr u8 EFI_SECURE_BOOT_OFF = 2;
constexpr u8 EFI_SECURE_BOOT_ON = 3;

// EFI_SECURE_BOOT_UNKNOWN, _OFF or _ON. Never fails the boot.
int efi_secure_boot_state();
