// Kernel text protection and the image-wide variant, against a memory
// attribute protocol that records its calls.
#include "uefi/efi_text_protection.h"

#include <gtest/gtest.h>

#include "tests/fake_firmware/fake_memory_attribute.h"
#include "uefi/efi_log.h"
#include "uefi/stub_globals.h"
#include "uefi/types/memory.h"

namespace {
using fake_uefi::fake_firmware;
using fake_uefi::fake_memory_attribute;
using fake_uefi::memory_attribute_call;
using calls = std::vector<memory_attribute_call>;

// Status injected into failing calls and expected back from efi_protect_kernel_text.
constexpr efi_status INJECTED = EFI_DEVICE_ERROR;

// Installs the fake and also stores it in the global memory_attribute_protocol, which
// efi_protect_kernel_text reads; the destructor clears the global so no later test sees a pointer
// to a destroyed fake.
struct with_protocol : testing::Test {
  fake_firmware fw;
  fake_memory_attribute attr;
  with_protocol() {
    stub_loglevel = STUB_LOGLEVEL_DEFAULT;
    fw.install_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attr.protocol);
    memory_attribute_protocol = &attr.protocol;
  }
  ~with_protocol() override { memory_attribute_protocol = nullptr; }
};

// address and size are the input; start and length are the page-rounded range expected in both
// calls.
struct range_case {
  const char* name;
  u32 address, size;
  u32 start, length;
};

struct ProtectKernelText : with_protocol, testing::WithParamInterface<range_case> {};

TEST_P(ProtectKernelText, WholePagesBecomeReadOnlyThenExecutable) {
  const range_case& c = GetParam();
  EXPECT_EQ(efi_protect_kernel_text(c.address, c.size), EFI_SUCCESS);
  // The order is part of the expectation: RO is set first, then XP is cleared over the same range.
  EXPECT_EQ(attr.calls, (calls{{"Set", c.start, c.length, EFI_MEMORY_RO},
                               {"Clear", c.start, c.length, EFI_MEMORY_XP}}));
  EXPECT_EQ(fw.con_out_text(), "");
}

// Start rounds down and end rounds up to 0x1000: inside_one_page spans 0x1000123 to 0x1000133,
// giving one page at 0x1000000; straddles_a_boundary ends at 0x1001001, giving 0x2000; an empty
// range still gets both calls with length 0.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ProtectKernelText,
    testing::Values(range_case{"kernel_text", 0x1000000, 0x459000, 0x1000000, 0x459000},
                    range_case{"inside_one_page", 0x1000123, 0x10, 0x1000000, 0x1000},
                    range_case{"end_on_a_boundary", 0x1000000, 0x1000, 0x1000000, 0x1000},
                    range_case{"straddles_a_boundary", 0x1000fff, 2, 0x1000000, 0x2000},
                    range_case{"empty_on_a_boundary", 0x1800000, 0, 0x1800000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With the global null the function succeeds without looking the protocol up.
TEST(ProtectKernelTextWithoutProtocol, SucceedsWithoutAnyFirmwareCall) {
  fake_firmware fw;
  memory_attribute_protocol = nullptr;
  EXPECT_EQ(efi_protect_kernel_text(0x1000000, 0x459000), EFI_SUCCESS);
  EXPECT_TRUE(fw.unexpected_calls.empty());
  EXPECT_EQ(fw.calls("LocateProtocol"), 0u);
  EXPECT_EQ(fw.con_out_text(), "");
}

struct protect_failure {
  const char* service;
  const char* text;
  calls done;
};

struct ProtectKernelTextFailure : with_protocol, testing::WithParamInterface<protect_failure> {};

// attr.calls records only calls that reached the fake, while fw.calls counts attempts, so a
// failing Set leaves done empty and Clear must then not be tried at all.
TEST_P(ProtectKernelTextFailure, WarnsAndReturnsTheStatus) {
  const protect_failure& c = GetParam();
  fw.fail_call(c.service, INJECTED);
  EXPECT_EQ(efi_protect_kernel_text(0x1000000, 0x2000), INJECTED);
  EXPECT_EQ(fw.con_out_text(), c.text);
  EXPECT_EQ(attr.calls, c.done);
  EXPECT_EQ(fw.calls("ClearMemoryAttributes"), c.done.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Services, ProtectKernelTextFailure,
    testing::Values(
        protect_failure{"SetMemoryAttributes", "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n", {}},
        protect_failure{"ClearMemoryAttributes",
                        "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n",
                        {{"Set", 0x1000000, 0x2000, EFI_MEMORY_RO}}}),
    [](const auto& info) { return std::string(info.param.service); });

// The firmware has the protocol installed, yet with the global null nothing is called.
TEST_F(with_protocol, ProtectionUsesTheGlobalNotALookup) {
  memory_attribute_protocol = nullptr;  // the firmware has one, the stub saw none
  EXPECT_EQ(efi_protect_kernel_text(0x1000000, 0x1000), EFI_SUCCESS);
  EXPECT_TRUE(attr.calls.empty());
}

// Image at 0x2000123: 0x5000 bytes, of which 0x3000 code; values unrounded.
constexpr u32 BASE = 0x2000123, IMAGE = 0x5000, CODE = 0x3000;

// reported is what GetMemoryAttributes returns for the whole image; done lists, in order, the
// calls that succeeded.
struct tighten_case {
  const char* name;
  u64 reported;
  const char* failing;  // nullptr: nothing fails
  const char* text;
  calls done;
};

struct TightenImageAttributes : with_protocol, testing::WithParamInterface<tighten_case> {};

TEST_P(TightenImageAttributes, CodeReadOnlyDataNonExecutable) {
  const tighten_case& c = GetParam();
  // Tightening locates the protocol itself, so the global is cleared to show it is not used.
  memory_attribute_protocol = nullptr;  // located on its own
  attr.reported_attributes = c.reported;
  if (c.failing) fw.fail_call(c.failing, INJECTED);
  efi_tighten_image_attributes(BASE, IMAGE, CODE);
  EXPECT_EQ(attr.calls, c.done);
  EXPECT_EQ(fw.con_out_text(), c.text);
}

const memory_attribute_call GET_XP{"Get", BASE, IMAGE, EFI_MEMORY_XP | EFI_MEMORY_WB};
const memory_attribute_call GET_WB{"Get", BASE, IMAGE, EFI_MEMORY_WB};
const memory_attribute_call CODE_RO{"Set", BASE, CODE, EFI_MEMORY_RO};

// If the image already reports EFI_MEMORY_XP, the code part is made read-only and XP is cleared on
// it; otherwise the code is made read-only and XP is set on the data part, here BASE + 0x3000 =
// 0x2003123 for 0x2000 bytes. Each failure prints a warning and skips the remaining steps.
INSTANTIATE_TEST_SUITE_P(
    Paths, TightenImageAttributes,
    testing::Values(
        tighten_case{"xp_region", EFI_MEMORY_XP | EFI_MEMORY_WB, nullptr, "",
                     {GET_XP, CODE_RO, {"Clear", BASE, CODE, EFI_MEMORY_XP}}},
        tighten_case{"executable_region", EFI_MEMORY_WB, nullptr, "",
                     {GET_WB, CODE_RO, {"Set", BASE + CODE, IMAGE - CODE, EFI_MEMORY_XP}}},
        tighten_case{"get_fails", EFI_MEMORY_WB, "GetMemoryAttributes",
                     "EFI stub: WARNING: Failed to retrieve memory attributes for image region: "
                     "0x80000007\r\n",
                     {}},
        tighten_case{"code_read_only_fails", EFI_MEMORY_WB, "SetMemoryAttributes",
                     "EFI stub: WARNING: Failed to remap code region read-only\r\n", {GET_WB}},
        tighten_case{"code_executable_fails", EFI_MEMORY_XP | EFI_MEMORY_WB, "ClearMemoryAttributes",
                     "EFI stub: WARNING: Failed to remap code region executable\r\n", {GET_XP, CODE_RO}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second SetMemoryAttributes call, XP on the data part, is made to fail; the earlier calls
// stay recorded and nothing comes after it.
TEST_F(with_protocol, DataNonExecutableFailureIsTheLastStep) {
  attr.reported_attributes = EFI_MEMORY_WB;
  fw.fail_call("SetMemoryAttributes", INJECTED, 2);
  efi_tighten_image_attributes(BASE, IMAGE, CODE);
  EXPECT_EQ(attr.calls, (calls{GET_WB, CODE_RO}));
  EXPECT_EQ(fw.calls("SetMemoryAttributes"), 2u);
  EXPECT_EQ(fw.con_out_text(), "EFI stub: WARNING: Failed to remap data region non-executable\r\n");
}

// With no protocol installed the lookup happens once and the function returns without a warning.
TEST(TightenImageAttributesWithoutProtocol, ReturnsSilently) {
  fake_firmware fw;
  efi_tighten_image_attributes(BASE, IMAGE, CODE);
  EXPECT_EQ(fw.calls("LocateProtocol"), 1u);
  EXPECT_EQ(fw.con_out_text(), "");
  EXPECT_TRUE(fw.unexpected_calls.empty());
}
}  // namespace
