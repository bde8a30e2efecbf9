// The initial RAM disk: the LoadFile2 route on the initrd media device
// path, the "initrd=" file route behind it, and the installed record.
#include "uefi/efi_initrd.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/fake_firmware/fake_tcg2.h"
#include "tests/support/initrd_fixture.h"
#include "uefi/option_flags.h"
#include "uefi/types/load_file2.h"
#include "uefi/types/tcg2.h"

using namespace test_initrd;

namespace {
// The default soft and hard limits that the fixture's fetch passes to efi_fetch_initrd.
constexpr u32 SOFT = 0x7fffffff;
constexpr u32 HARD = 0xffffffff;
// The status that fail_call injects; the failure cases show which routes pass it back as is and
// which turn it into EFI_LOAD_ERROR.
constexpr efi_status INJECTED = EFI_DEVICE_ERROR;
// A sentinel for the out-pointer: a test that expects no record checks that record still equals
// it, which shows efi_fetch_initrd never wrote it.
auto* const UNTOUCHED = reinterpret_cast<efi_initrd_record*>(0x5a5a5a5a);
const std::string LOADED_BY_LOAD_FILE2 =
    "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\r\n";
const std::string LOADED_BY_OPTION = "EFI stub: Loaded initrd from command line option\r\n";

// Adds a LoadFile2 source, a TCG2 protocol that tests install when they need it, and the record
// out-pointer to initrd_fixture; offer must run before fetch for the LoadFile2 route to exist.
struct fetch_fixture : initrd_fixture {
  fake_load_file2 lf2;
  fake_tcg2 tcg2;
  efi_initrd_record* record = UNTOUCHED;

  efi_status fetch(const efi_loaded_image_protocol* image, u32 soft = SOFT, u32 hard = HARD) {
    return efi_fetch_initrd(image, soft, hard, &record);
  }
  efi_status fetch() { return fetch(&loaded); }
  void offer(std::vector<u8> data) {
    lf2.data = std::move(data);
    lf2.add_to(flow);
  }
  // The record as installed in the configuration table; after a success it must be the same
  // pointer that fetch wrote.
  const efi_initrd_record* table() const {
    return static_cast<const efi_initrd_record*>(flow.find_table(TAVRO_EFI_INITRD_MEDIA_GUID));
  }
};
}  // namespace

// The raw bytes of initrd_media_device_path and the vector from initrd_media_path are both held to
// the same 24 bytes, so the two must stay in step. Their last four bytes are the path that
// LoadFile receives in the next test.
TEST(InitrdMediaPath, IsOneVendorMediaNodeAndTheEndNode) {
  const u8 expected[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F,
                           0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(std::memcmp(&initrd_media_device_path, expected, sizeof expected), 0);
  EXPECT_EQ(initrd_media_path(), std::vector<u8>(expected, expected + 24));
}

// LoadFile2 data wins over an initrd= option whenever it is offered. Measuring is optional:
// without TCG2 nothing is measured, and a failing hash only adds a warning while the fetch still
// succeeds.
TEST(FetchInitrd, LoadFile2DataIsLoadedRecordedAndMeasured) {
  struct measure_case {
    bool tpm;
    efi_status hash_answer;
    std::string after;  // text after the load message
  } cases[] = {
      {false, EFI_SUCCESS, ""},
      {true, EFI_SUCCESS, "EFI stub: Measured initrd data into PCR 9\r\n"},
      {true, INJECTED, "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n"},
  };
  for (const auto& c : cases) {
    fetch_fixture f;
    if (c.tpm) f.fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &f.tcg2.protocol);
    f.tcg2.hash_log_extend_status = c.hash_answer;
    f.own.add(u"a.img", pattern(10, 0));
    f.options(u"initrd=a.img");  // not looked at: LoadFile2 comes first
    const std::vector<u8> data = pattern(5000, 3);
    f.offer(data);
    ASSERT_EQ(f.fetch(), EFI_SUCCESS) << f.text();
    EXPECT_EQ(f.text(), LOADED_BY_LOAD_FILE2 + c.after);
    ASSERT_NE(f.record, UNTOUCHED);
    EXPECT_EQ(f.record, f.table());
    EXPECT_EQ(f.record->length, 5000u);
    EXPECT_EQ(f.bytes_at(f.record->start, 5000), data);
    // 5000 bytes need two 4096-byte pages.
    EXPECT_EQ(f.memory.live_pages.at(f.record->start).pages, 2u);
    EXPECT_EQ(f.memory.live_pages.at(f.record->start).type, EfiLoaderData);
    EXPECT_EQ(f.fw.live_pool.at(f.record).type, EfiLoaderData);
    // The record itself lives in an 8-byte pool block of EfiLoaderData, apart from the data pages.
    EXPECT_EQ(f.fw.live_pool.at(f.record).size, 8u);
    // A probe without a buffer, then the load; both with the path left over.
    ASSERT_EQ(f.lf2.calls.size(), 2u);
    const device_path end = {0x7f, 0xff, 4, 0};
    for (const auto& call : f.lf2.calls) {
      EXPECT_EQ(call.file_path, end);
      EXPECT_FALSE(call.boot_policy);
    }
    // The probe passes size 0 and no buffer to learn the size; the load then passes the probed
    // 5000.
    EXPECT_EQ(f.lf2.calls[0].size_in, 0u);
    EXPECT_FALSE(f.lf2.calls[0].with_buffer);
    EXPECT_EQ(f.lf2.calls[1].size_in, 5000u);
    // The file route was never started.
    EXPECT_TRUE(f.own.opened.empty());
    if (c.tpm) {
      ASSERT_EQ(f.tcg2.hash_log_extend_calls.size(), 1u);
      EXPECT_EQ(f.tcg2.hash_log_extend_calls[0].data, data);
    }
  }
}

TEST(FetchInitrd, LoadFile2PagesStayBelowTheHardLimitOnly) {
  fetch_fixture f;
  f.offer(pattern(100, 1));
  ASSERT_EQ(f.fetch(&f.loaded, 0x2000000, 0x1800000), EFI_SUCCESS);
  // Only the hard limit binds: soft 0x2000000 is above hard 0x1800000, and the single page holding
  // 100 bytes must end at or below 0x1800000.
  EXPECT_LE(f.record->start + 4096, 0x1800000u);
}

// An empty answer, whether the probe or only the load says 0 bytes: a
// length-0 record, nothing measured. A probe of 0 needs no pages and no load.
TEST(FetchInitrd, EmptyLoadFile2DataIsRecordedButNotMeasured) {
  // When the probe says 0, there is one LoadFile call and nothing is allocated. When the probe
  // says one page but the load says 0, there are two calls, and that page stays allocated under
  // the length-0 record.
  struct empty_case {
    const char* what;
    std::vector<u8> data;
    std::optional<u32> loaded_size;
    size_t load_file_calls;
    size_t pages_kept;
  } cases[] = {
      {"probe says 0", {}, std::nullopt, 1, 0},
      {"probe says a page, load says 0", pattern(4096, 1), 0, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fetch_fixture f;
    f.fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &f.tcg2.protocol);
    f.offer(c.data);
    // Overrides the size the load reports; nullopt leaves it at the data length.
    f.lf2.loaded_size = c.loaded_size;
    ASSERT_EQ(f.fetch(), EFI_SUCCESS) << f.text();
    ASSERT_NE(f.record, UNTOUCHED);
    EXPECT_EQ(f.record->length, 0u);
    EXPECT_EQ(f.table(), f.record);
    EXPECT_TRUE(f.tcg2.hash_log_extend_calls.empty());
    EXPECT_EQ(f.text(), LOADED_BY_LOAD_FILE2);
    EXPECT_EQ(f.lf2.calls.size(), c.load_file_calls);
    EXPECT_EQ(f.memory.live_pages.size(), c.pages_kept);
    EXPECT_TRUE(f.no_bad_frees());
  }
}

// With noinitrd_flag set, the call returns before any firmware service and never writes record,
// even though LoadFile2 data was offered.
TEST(FetchInitrd, NoinitrdMakesNoFirmwareCall) {
  fetch_fixture f;
  f.offer(pattern(100, 1));
  noinitrd_flag = 1;
  EXPECT_EQ(f.fetch(), EFI_SUCCESS);
  EXPECT_EQ(f.record, UNTOUCHED);
  for (const char* s : {"LocateDevicePath", "HandleProtocol", "LoadFile", "LocateProtocol",
                        "AllocatePages", "AllocatePool"})
    EXPECT_EQ(f.fw.calls(s), 0u) << s;
}

// Each arrangement leaves the LoadFile2 route without data: nothing offered, HandleProtocol
// failing with EFI_NOT_FOUND, a handle without an interface, or AllocatePages failing with
// EFI_NOT_FOUND. All of them fall back to the initrd= files, whereas AllocatePages failing with
// EFI_OUT_OF_RESOURCES is fatal in the failure test.
TEST(FetchInitrd, FilesAreTheRouteWhenNoLoadFile2InitrdIsFound) {
  struct route_case {
    const char* what;
    std::function<void(fetch_fixture&)> arrange;
  } cases[] = {
      {"no handle on the path", [](fetch_fixture&) {}},
      {"handle without the protocol", [](fetch_fixture& f) {
         f.offer({1, 2, 3});
         f.fw.fail_call("HandleProtocol", EFI_NOT_FOUND);
       }},
      {"handle answers without an interface", [](fetch_fixture& f) {
         f.offer({1, 2, 3});
         f.drop_interface(&f.lf2.handle_tag, EFI_LOAD_FILE2_PROTOCOL_GUID);
       }},
      {"no pages below the limit", [](fetch_fixture& f) {
         f.offer({1, 2, 3});
         f.fw.fail_call("AllocatePages", EFI_NOT_FOUND);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fetch_fixture f;
    c.arrange(f);
    f.own.add(u"a.img", pattern(5000, 1));
    f.own.add(u"b\\c.img", pattern(3000, 2));
    // A leading backslash and forward slashes both reach the files: \a.img opens a.img and
    // /b/c.img opens b\c.img. The record holds the files in option order, 5000 + 3000 bytes.
    f.options(u"initrd=\\a.img initrd=/b/c.img");
    ASSERT_EQ(f.fetch(), EFI_SUCCESS) << f.text();
    EXPECT_EQ(f.text(), LOADED_BY_OPTION);
    ASSERT_NE(f.record, UNTOUCHED);
    EXPECT_EQ(f.record, f.table());
    EXPECT_EQ(f.bytes_at(f.record->start, f.record->length), concat({pattern(5000, 1), pattern(3000, 2)}));
    EXPECT_EQ(f.own.open_handles(), 0u);
    // No pages besides the record's remain allocated.
    EXPECT_EQ(f.other_pages(f.record->start), 0u);
  }
}

// Each arrangement finds nothing to load: no option, an empty initrd= value, only empty files, no
// loaded image, or a device without a file system, which prints an error but still succeeds. None
// of them leaves a record, a table, pages or pool.
TEST(FetchInitrd, NothingToLoadIsSuccessWithoutRecord) {
  struct none_case {
    const char* what;
    std::function<void(fetch_fixture&)> arrange;
    bool with_image;
    std::string text;
  } cases[] = {
      {"no option", [](fetch_fixture& f) { f.options(u"root=/dev/vda"); }, true, ""},
      {"option at the very end", [](fetch_fixture& f) { f.options(u"root=/dev/vda initrd="); }, true, ""},
      {"only empty files", [](fetch_fixture& f) {
         f.own.add(u"e", {});
         f.options(u"initrd=e");
       }, true, ""},
      {"no loaded image", [](fetch_fixture& f) { f.options(u"initrd=a.img"); }, false, ""},
      {"own device has no file system", [](fetch_fixture& f) {
         // Dropping the device's handle removes the file system that the initrd= paths are opened
         // from.
         std::erase_if(f.flow.handles, [&](const auto& h) { return h.handle == &f.device_tag; });
         f.options(u"initrd=a.img");
       }, true, "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fetch_fixture f;
    c.arrange(f);
    EXPECT_EQ(f.fetch(c.with_image ? &f.loaded : nullptr), EFI_SUCCESS);
    EXPECT_EQ(f.record, UNTOUCHED);
    EXPECT_EQ(f.table(), nullptr);
    EXPECT_EQ(f.text(), c.text);
    EXPECT_EQ(f.memory.live_pages.size(), 0u);
    EXPECT_EQ(f.fw.live_pool_count(), 0u);
  }
}

// Every failure of the call: the route's own text, then the final error
// with the status; nothing stays allocated or installed.
TEST(FetchInitrd, FailuresPrintTheStatusAndReleaseEverything) {
  // LoadFile2 problems after a handle is found become EFI_LOAD_ERROR: a probe that returns
  // EFI_SUCCESS, a failing probe or load, or a load longer than its probe. Other service failures
  // return their own status. A probe size of 0xfffff001 rounds up to 0x100000000 bytes of pages,
  // past 32 bits, and fail_call's third argument 2 targets the load that follows the probe.
  struct failure_case {
    const char* what;
    std::function<void(fetch_fixture&)> arrange;
    efi_status status;
    std::string text;  // before the final error
  } cases[] = {
      {"LocateDevicePath fails", [](fetch_fixture& f) { f.fw.fail_call("LocateDevicePath", INJECTED); },
       INJECTED, ""},
      {"HandleProtocol fails", [](fetch_fixture& f) { f.fw.fail_call("HandleProtocol", INJECTED); },
       INJECTED, ""},
      {"probe succeeds", [](fetch_fixture& f) { f.lf2.probe_status = EFI_SUCCESS; },
       EFI_LOAD_ERROR, ""},
      {"probe fails", [](fetch_fixture& f) { f.lf2.probe_status = INJECTED; }, EFI_LOAD_ERROR, ""},
      {"probe size past 32-bit pages", [](fetch_fixture& f) { f.lf2.probe_size = 0xfffff001; },
       EFI_LOAD_ERROR, ""},
      {"pages fail", [](fetch_fixture& f) { f.fw.fail_call("AllocatePages", EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES, ""},
      {"load fails", [](fetch_fixture& f) { f.fw.fail_call("LoadFile", INJECTED, 2); },
       EFI_LOAD_ERROR, ""},
      {"load claims more than probed", [](fetch_fixture& f) { f.lf2.loaded_size = 5001; },
       EFI_LOAD_ERROR, ""},
      {"record pool fails", [](fetch_fixture& f) { f.fw.fail_call("AllocatePool", INJECTED); },
       INJECTED, LOADED_BY_LOAD_FILE2},
      {"install fails", [](fetch_fixture& f) { f.fw.fail_call("InstallConfigurationTable", INJECTED); },
       INJECTED, LOADED_BY_LOAD_FILE2},
      // A load shorter than its probe still holds every probed page.
      {"short load, then record pool fails", [](fetch_fixture& f) {
         f.lf2.data = pattern(3 * 4096, 2);
         f.lf2.loaded_size = 1;
         f.fw.fail_call("AllocatePool", INJECTED);
       }, INJECTED, LOADED_BY_LOAD_FILE2},
      {"short load, then install fails", [](fetch_fixture& f) {
         f.lf2.data = pattern(3 * 4096, 2);
         f.lf2.loaded_size = 1;
         f.fw.fail_call("InstallConfigurationTable", INJECTED);
       }, INJECTED, LOADED_BY_LOAD_FILE2},
      {"file missing", [](fetch_fixture& f) {
         // Clearing the handles removes the LoadFile2 source and only the file system comes back,
         // so the files route runs and must release whatever a.img took once missing.img cannot be
         // opened.
         f.flow.handles.clear();
         f.flow.add_protocol(&f.device_tag, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &f.own.protocol);
         f.options(u"initrd=a.img initrd=missing.img");
       }, EFI_NOT_FOUND, "EFI stub: ERROR: Failed to open file: missing.img\r\n"},
      {"record install fails after files", [](fetch_fixture& f) {
         f.flow.handles.clear();
         f.flow.add_protocol(&f.device_tag, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &f.own.protocol);
         f.options(u"initrd=a.img");
         f.fw.fail_call("InstallConfigurationTable", INJECTED);
       }, INJECTED, LOADED_BY_OPTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fetch_fixture f;
    f.own.add(u"a.img", pattern(6000, 1));
    f.offer(pattern(5000, 2));
    // Every case starts from a.img on disk and 5000 bytes offered by LoadFile2; arrange changes
    // one thing from there.
    c.arrange(f);
    EXPECT_EQ(f.fetch(), c.status);
    char final_error[64];
    // The final error comes after each route's own text, with the status in hex; the record cases
    // show the load message is printed before the record is made.
    snprintf(final_error, sizeof final_error, "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", c.status);
    EXPECT_EQ(f.text(), c.text + final_error);
    EXPECT_EQ(f.record, UNTOUCHED);
    EXPECT_EQ(f.table(), nullptr);
    EXPECT_EQ(f.memory.live_pages.size(), 0u);
    EXPECT_EQ(f.fw.live_pool_count(), 0u);
    EXPECT_EQ(f.own.open_handles(), 0u);
    EXPECT_TRUE(f.no_bad_frees());
  }
}
