// ConOut: records the units of every OutputString call.
#include "tests/fake_firmware/fake_firmware.h"

namespace fake_uefi {
namespace {
// The text is copied up to its null terminator; the answer is con_out_status, which a test can set
// to make output fail after it has been recorded.
efi_status output_string(efi_simple_text_output_protocol* self, efi_char16* text) {
  fake_firmware& fw = fake_firmware::current();
  if (auto failure = fw.enter("OutputString")) return *failure;
  fw.con_out_calls.emplace_back(text);
  return fw.con_out_status;
}
}  // namespace

std::string fake_firmware::con_out_text() const {
  std::string text;
  for (const std::u16string& call : con_out_calls)
    for (char16_t unit : call) text.push_back(unit <= 0xFF ? char(unit) : '?');
  return text;
}

// Overwrites the unexpected slot set earlier, which is why the constructor installs the unexpected
// slots first.
void install_console(fake_firmware& fw) { fw.con_out.OutputString = output_string; }

}  // namespace fake_uefi
