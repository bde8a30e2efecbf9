/*
 * Checks that efi_tcg_measure_blob, once the TCG2 protocol is installed, passes the caller's
 * buffer to HashLogExtendEvent with flags 0 and a tagged-event record that the test rebuilds byte
 * by byte. Without the protocol it returns EFI_UNSUPPORTED before allocating or printing. A failed
 * allocation or hash call prints a warning with the status in hex and returns that status.
 * TearDown requires that no pool allocation is left live, so the record must be freed on every
 * path.
 */
#include "uefi/efi_tcg_measure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "uefi/types/tcg2.h"

namespace {

using fake_uefi::fake_firmware;
using fake_uefi::fake_tcg2;

// Little-endian encoding, e.g. le32(0x1234) gives 34 12 00 00.
std::vector<u8> le32(u32 v) { return {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)}; }

// The record as TCG publishes it, built byte by byte.
std::vector<u8> expected_record(u32 event_id, const std::string& description) {
  // The description is stored with its terminating zero; Size adds the 26 header bytes: 4 Size, 4
  // HeaderSize, 2 HeaderVersion, 4 PCRIndex, 4 EventType, 4 EventID and 4 EventDataSize.
  const u32 data_size = description.size() + 1;
  std::vector<u8> r;
  auto append = [&](const std::vector<u8>& bytes) { r.insert(r.end(), bytes.begin(), bytes.end()); };
  append(le32(26 + data_size));  // Size
  append(le32(14));              // HeaderSize
  append({1, 0});                // HeaderVersion
  append(le32(9));               // PCRIndex
  append(le32(6));               // EV_EVENT_TAG
  append(le32(event_id));
  append(le32(data_size));
  r.insert(r.end(), description.begin(), description.end());
  r.push_back(0);
  return r;
}

class EfiTcgMeasureBlob : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(fw.live_pool_count(), 0u); }
  fake_firmware fw;
  fake_tcg2 tcg2;
};

TEST_F(EfiTcgMeasureBlob, BuildsTheTaggedEventRecordOfEachRow) {
  fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
  std::vector<u8> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 7);
  EXPECT_EQ(efi_tcg_measure_blob(data.data(), 100, TAGGED_EVENT_LOAD_OPTIONS), EFI_SUCCESS);
  EXPECT_EQ(efi_tcg_measure_blob(data.data(), 3, TAGGED_EVENT_INITRD), EFI_SUCCESS);
  ASSERT_EQ(tcg2.hash_log_extend_calls.size(), 2u);
  const auto& options = tcg2.hash_log_extend_calls[0];
  EXPECT_EQ(options.flags, 0u);
  EXPECT_EQ(options.data_to_hash, reinterpret_cast<uintptr_t>(data.data()));
  EXPECT_EQ(options.data_to_hash_len, 100u);
  EXPECT_EQ(options.data, data);
  // 25 description bytes plus the zero give data_size 26, and 26 + 26 = 52.
  EXPECT_EQ(options.event.size(), 52u);
  EXPECT_EQ(options.event, expected_record(0x8F3B22ED, "LOADED_IMAGE::LoadOptions"));
  EXPECT_EQ(tcg2.hash_log_extend_calls[1].event, expected_record(0x8F3B22EC, "Tavro initrd"));
  EXPECT_EQ(fw.live_pool.size(), 0u);
  EXPECT_EQ(fw.con_out_text(), "");
}

TEST_F(EfiTcgMeasureBlob, WithoutTheProtocolNothingIsAllocatedOrPrinted) {
  u8 byte = 0;
  EXPECT_EQ(efi_tcg_measure_blob(&byte, 1, TAGGED_EVENT_LOAD_OPTIONS), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.pool_allocations, 0u);
  EXPECT_TRUE(fw.con_out_calls.empty());
}

TEST_F(EfiTcgMeasureBlob, FailuresAreWarnedAndReturned) {
  fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
  u8 byte = 0;
  tcg2.hash_log_extend_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(efi_tcg_measure_blob(&byte, 1, TAGGED_EVENT_LOAD_OPTIONS), EFI_DEVICE_ERROR);
  EXPECT_EQ(fw.con_out_text(),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\r\n");

  fw.con_out_calls.clear();
  fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(efi_tcg_measure_blob(&byte, 1, TAGGED_EVENT_INITRD), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.con_out_text(),
            "EFI stub: WARNING: Failed to measure data for event 0: 0x80000009\r\n");
  // The failed allocation stops before HashLogExtendEvent, so the count stays at the single call
  // from the first failure.
  EXPECT_EQ(tcg2.hash_log_extend_calls.size(), 1u);
}

}  // namespace
