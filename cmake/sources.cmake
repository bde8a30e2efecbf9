# Core sources shared by the target image and the host tests.
# Everything directly in image/, extract/ and uefi/ is core code; hardware and
# firmware-only code (halt, port I/O, entry assembly) lives in their hw/
# folders and is linked into the target image only.
file(GLOB CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/image/*.cpp
  ${PROJECT_SOURCE_DIR}/extract/*.cpp
  ${PROJECT_SOURCE_DIR}/uefi/*.cpp)
file(GLOB CORE_TARGET_ONLY_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/extract/hw/*.cpp
  ${PROJECT_SOURCE_DIR}/extract/hw/*.S
  ${PROJECT_SOURCE_DIR}/uefi/hw/*.cpp
  ${PROJECT_SOURCE_DIR}/uefi/hw/*.S)

# The byte-buffer parts that also build for x86-64 (fuzzing, benchmarks).
# They must hold no pointer-to-u32 casts. Add a file here when it qualifies.
set(CORE64_SOURCES
  ${PROJECT_SOURCE_DIR}/extract/range_coder.cpp
  ${PROJECT_SOURCE_DIR}/extract/lzma_decoder.cpp
  ${PROJECT_SOURCE_DIR}/extract/string_routines.cpp
  ${PROJECT_SOURCE_DIR}/extract/number_parse.cpp
  ${PROJECT_SOURCE_DIR}/extract/bounded_format.cpp
  ${PROJECT_SOURCE_DIR}/uefi/option_text.cpp
  ${PROJECT_SOURCE_DIR}/uefi/option_flags.cpp
  ${PROJECT_SOURCE_DIR}/uefi/video_request.cpp
  ${PROJECT_SOURCE_DIR}/uefi/efi_options.cpp
  ${PROJECT_SOURCE_DIR}/uefi/efi_command_line.cpp
  ${PROJECT_SOURCE_DIR}/uefi/efi_console.cpp
  ${PROJECT_SOURCE_DIR}/uefi/efi_log.cpp
  ${PROJECT_SOURCE_DIR}/uefi/efi_tcg_measure.cpp
  ${PROJECT_SOURCE_DIR}/uefi/stub_globals.cpp
)
