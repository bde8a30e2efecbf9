// efi_build_command_line over arbitrary load options (with and without a
// TCG2 protocol): the result is NUL-terminated, at most 2047 bytes, its
// buffer is exactly the reported size, and nothing else stays allocated.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "uefi/efi_command_line.h"
#include "uefi/types/tcg2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool with_tcg2 = data[0] & 1;
  load_option_warned = data[0] & 2;
  optional_data_warned = data[0] & 4;
  // The options in a block of exactly their size.
  const size_t options_size = size - 1;
  uint8_t* options = static_cast<uint8_t*>(malloc(options_size ? options_size : 1));
  memcpy(options, data + 1, options_size);
  {
    fake_uefi::fake_firmware fw;
    fake_uefi::fake_tcg2 tcg2;
    if (with_tcg2) fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
    efi_loaded_image_protocol image{};
    image.LoadOptions = options_size ? options : nullptr;
    image.LoadOptionsSize = static_cast<u32>(options_size);
    u32 line_size = 0;
    char* line = efi_build_command_line(&image, &line_size);
    if (!line) abort();
    if (line_size == 0 || line_size > COMMAND_LINE_MAX + 1) abort();
    if (fw.live_pool_count() != 1 || fw.live_pool.at(line).size != line_size) abort();
    if (strnlen(line, line_size) >= line_size) abort();
    if (!fw.unexpected_calls.empty() || fw.double_frees || fw.foreign_frees) abort();
  }
  free(options);
  return 0;
}
