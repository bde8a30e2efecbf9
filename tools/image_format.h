#pragma once
// Where the pieces of the image file lie, as the image builder writes them
// and imginfo reads them back.
#include <cstdint>

#include "image/boot_params.h"
#include "image/pe.h"

constexpr uint32_t SECTOR = 512;
constexpr uint32_t SETUP_HEADER_OFFSET = 0x1f1;
constexpr uint32_t SETUP_HEADER_END = 0x26c;
constexpr uint32_t SETUP_JUMP_OFFSET = 0x200;
// setup_sects 0 means 4 to loaders (boot protocol).
constexpr uint8_t SETUP_SECTS_ZERO_MEANS = 4;

constexpr uint32_t PE_HEADER_OFFSET = 0x40;   // right after the MZ header
constexpr uint32_t PE_SECTION_ALIGNMENT = 0x1000;
constexpr uint32_t PE_FILE_ALIGNMENT = SECTOR;
constexpr uint32_t PE_IMAGE_BASE = 0x400000;
// The protected-mode image starts one page into the PE view, after the
// headers, so that code keeps its offsets from protected_mode_entry.
constexpr uint32_t PE_PROTECTED_MODE_RVA = 0x1000;

constexpr uint32_t CODE32_START = 0x100000;
constexpr uint32_t KERNEL_ALIGNMENT = 0x200000;
constexpr uint32_t CMDLINE_SIZE = 2047;
constexpr uint8_t LOADED_HIGH = 0x01;

inline uint32_t setup_area_size(uint8_t setup_sects) {
  return (uint32_t(setup_sects ? setup_sects : SETUP_SECTS_ZERO_MEANS) + 1) * SECTOR;
}
