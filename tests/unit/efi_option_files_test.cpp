// Files named in the load options, read from the image's own volume or
// from the volume a device-path name leads to, laid end to end.
#include "uefi/efi_option_files.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/initrd_fixture.h"
#include "uefi/efi_log.h"
#include "uefi/option_flags.h"

using namespace test_initrd;

namespace {
// Default upper limits for the buffer's address; the limit test expects the soft one to be tried
// first and the hard one only after the firmware answers EFI_OUT_OF_RESOURCES.
constexpr u32 SOFT = 0x7fffffff;
constexpr u32 HARD = 0xffffffff;
// Status that injected firmware failures return; the failure rows expect it back unchanged, which
// shows the firmware's own status is passed through.
constexpr efi_status INJECTED = EFI_DEVICE_ERROR;
// The option prefix searched for; the 14 passed beside it in load equals its seven char16_t units
// at two bytes each.
constexpr char16_t INITRD[] = u"initrd=";

// The status and both outputs of one call, kept together so each case can check all three.
struct loaded {
  efi_status status;
  u32 address;
  u32 size;
};

loaded load(initrd_fixture& f, u32 soft = SOFT, u32 hard = HARD) {
  // Outputs start at 0xdead0000 and 0xdead so a case can tell whether they were written: failures
  // expect them untouched, while the NOT_READY cases expect both zeroed.
  loaded out{0, 0xdead0000, 0xdead};
  out.status = efi_load_option_files(&f.loaded, INITRD, 14, soft, hard, &out.address, &out.size);
  return out;
}
}  // namespace

// Each row gives the load options and the names Open must receive, in order; the tests expect
// leading separators dropped, forward slashes turned into backslashes and a name to run to the
// next blank, e.g. "/b/c.img" opens as "b\\c.img".
TEST(OptionFiles, NamesAreFoundAnywhereAndLoadedInOptionOrder) {
  const std::vector<u8> a = pattern(5000, 1), c = pattern(3000, 2), b = pattern(700, 3);
  struct name_case {
    const char16_t* options;
    std::vector<std::u16string> opened;  // as given to Open
  } cases[] = {
      {u"root=/dev/vda initrd=\\a.img quiet initrd=/b/c.img", {u"a.img", u"b\\c.img"}},
      {u"initrd=b\\c.img initrd=a.img", {u"b\\c.img", u"a.img"}},
      {u"xinitrd=a.img", {u"a.img"}},                  // inside a word too
      {u"initrd=//\\/a.img", {u"a.img"}},              // every leading separator
      {u"initrd=a.img\ninitrd=b.img", {u"a.img", u"b.img"}},  // a line feed ends a name only
      {u"initrd=a.imginitrd=b.img", {u"a.imginitrd=b.img"}},  // a name runs to a blank
  };
  for (const auto& c_ : cases) {
    // The trace narrows each char16_t to a char, which keeps the text only because every row here
    // is ASCII.
    SCOPED_TRACE(std::string(c_.options, c_.options + std::char_traits<char16_t>::length(c_.options)).c_str());
    initrd_fixture f;
    f.own.add(u"a.img", a);
    f.own.add(u"b\\c.img", c);
    f.own.add(u"b.img", b);
    // Registered under the whole run-together text so the last row can succeed only if "initrd="
    // inside a name is not taken as a new name.
    f.own.add(u"a.imginitrd=b.img", b);
    f.options(c_.options);
    const loaded r = load(f);
    ASSERT_EQ(r.status, EFI_SUCCESS) << f.text();
    EXPECT_EQ(f.own.opened, c_.opened);
    std::vector<std::vector<u8>> parts;
    // The expected bytes are built from the names in the order they were opened, so one comparison
    // checks both the content and the order of the concatenation.
    for (const auto& name : c_.opened) parts.push_back(f.own.files[name].data);
    const std::vector<u8> expected = concat(parts);
    ASSERT_EQ(r.size, expected.size());
    EXPECT_EQ(f.bytes_at(r.address, r.size), expected);
    // live_pages is keyed by start address, so this also checks that the returned address is the
    // start of a live page allocation.
    EXPECT_EQ(f.memory.live_pages.at(r.address).type, EfiLoaderData);
    // After success no file handle stays open, every pool buffer is returned and nothing is
    // printed.
    EXPECT_EQ(f.own.open_handles(), 0u);
    EXPECT_EQ(f.fw.live_pool_count(), 0u);  // converted paths freed
    EXPECT_TRUE(f.no_bad_frees());
    EXPECT_EQ(f.text(), "");
  }
}

// An empty name after "initrd=" opens nothing; with no name at all the result is EFI_NOT_READY
// with both outputs zeroed, and neither LocateProtocol nor HandleProtocol is called, so names are
// found before any firmware lookup.
TEST(OptionFiles, NothingNamedIsNotReadyWithoutAFirmwareCall) {
  // The load options end in their NUL, so "initrd=" at the end is followed
  // by an empty name, as is one followed by a blank: neither opens anything.
  for (const char16_t* options : {u"", u"root=/dev/vda", u"console=ttyS0 initrd=", u"initrd",
                                  u"initrd= initrd=\\ root=/dev/vda"}) {
    initrd_fixture f;
    f.options(options);
    // An empty string would still give options holding one NUL, so raw_options({}) replaces them
    // with none at all.
    if (!*options) f.raw_options({});  // no load options at all
    const loaded r = load(f);
    EXPECT_EQ(r.status, EFI_NOT_READY);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_TRUE(f.own.opened.empty());
    EXPECT_EQ(f.fw.calls("LocateProtocol") + f.fw.calls("HandleProtocol"), 0u);
  }
}

// Both empty files are opened, yet a total of zero bytes gives EFI_NOT_READY and leaves no pages
// behind.
TEST(OptionFiles, EmptyFilesAloneAreNotReadyAndLeaveNothingAllocated) {
  initrd_fixture f;
  f.own.add(u"empty", {});
  f.options(u"initrd=empty initrd=empty");
  const loaded r = load(f);
  EXPECT_EQ(r.status, EFI_NOT_READY);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(f.memory.live_pages.size(), 0u);
  EXPECT_EQ(f.own.opened.size(), 2u);
  EXPECT_EQ(f.own.open_handles(), 0u);
}

// Either null output gives EFI_INVALID_PARAMETER before any file is opened, and the other output,
// preset to 7, is left unwritten.
TEST(OptionFiles, NullOutputsAreRefusedAtOnce) {
  initrd_fixture f;
  f.own.add(u"a.img", pattern(10, 0));
  f.options(u"initrd=a.img");
  u32 word = 7;
  EXPECT_EQ(efi_load_option_files(&f.loaded, INITRD, 14, SOFT, HARD, nullptr, &word), EFI_INVALID_PARAMETER);
  EXPECT_EQ(efi_load_option_files(&f.loaded, INITRD, 14, SOFT, HARD, &word, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(word, 7u);
  EXPECT_TRUE(f.own.opened.empty());
}

// A name of 255 units is opened whole and the search resumes right after it, so the "initrd=" that
// follows with no blank is found as a second name; 10 + 20 bytes give the size of 30.
TEST(OptionFiles, LongNamesAreCutAndTheSearchGoesOnInsideThem) {
  initrd_fixture f;
  const std::u16string head(255, u'n');
  f.own.add(head, pattern(10, 4));
  f.own.add(u"b.img", pattern(20, 5));
  f.options(u"initrd=" + head + u"initrd=b.img");
  const loaded r = load(f);
  ASSERT_EQ(r.status, EFI_SUCCESS) << f.text();
  EXPECT_EQ(f.own.opened, (std::vector<std::u16string>{head, u"b.img"}));
  EXPECT_EQ(r.size, 30u);
}

// A whole EFI load option is given; only its OptionalData is searched, so the "initrd=zz" inside
// the Description opens nothing and only a.img is read.
TEST(OptionFiles, OptionalDataOfAWholeLoadOptionIsSearched) {
  initrd_fixture f;
  f.own.add(u"a.img", pattern(100, 6));
  // Attributes, FilePathListLength, Description "x", an end-only path list,
  // then the OptionalData; the Description alone names no file.
  std::vector<u8> option = {1, 0, 0, 0, 4, 0};
  const std::vector<u8> description = utf16_bytes(std::u16string(u"initrd=zz") + u'\0');
  option.insert(option.end(), description.begin(), description.end());
  // The end-of-path node: type 0x7f, subtype 0xff and a length of 4 bytes; what follows it is the
  // OptionalData.
  option.insert(option.end(), {0x7f, 0xff, 4, 0});
  const std::vector<u8> data = utf16_bytes(u"initrd=a.img");
  option.insert(option.end(), data.begin(), data.end());
  f.raw_options(option);
  const loaded r = load(f);
  ASSERT_EQ(r.status, EFI_SUCCESS) << f.text();
  EXPECT_EQ(f.own.opened, (std::vector<std::u16string>{u"a.img"}));
  // The log line shows that the OptionalData route was taken.
  EXPECT_NE(f.text().find("Using OptionalData as a workaround"), std::string::npos);
}

// Without nochunk, reads are asked for at most one MiB at a time: 2.5 MiB is read as MIB, MIB and
// MIB/2, one MiB in a single read and one byte in one read, while nochunk reads 2.5 MiB at once.
TEST(OptionFiles, ReadsInChunksUnlessNochunk) {
  constexpr u32 MIB = 0x100000;
  struct chunk_case {
    u8 nochunk;
    u32 size;
    std::vector<u32> asked;
  } cases[] = {
      {0, 5 * MIB / 2, {MIB, MIB, MIB / 2}},
      {1, 5 * MIB / 2, {5 * MIB / 2}},
      {0, MIB, {MIB}},
      {0, 1, {1}},
  };
  for (const auto& c : cases) {
    initrd_fixture f;
    // nochunk_flag is global state that the loader reads, so each row sets it before loading.
    nochunk_flag = c.nochunk;
    const std::vector<u8> data = pattern(c.size, 7);
    f.own.add(u"big", data);
    f.options(u"initrd=big");
    const loaded r = load(f);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    std::vector<u32> asked;
    for (const auto& read : f.own.reads) asked.push_back(read.asked);
    EXPECT_EQ(asked, c.asked) << c.size << " nochunk " << int(c.nochunk);
    EXPECT_EQ(f.bytes_at(r.address, r.size), data);
    EXPECT_EQ(f.own.get_info_sizes, 592u);
  }
}

// The buffer grows only when the running total passes its page count: 5000+3000 = 8000 fits the
// two pages taken for the first file, 4096+1 needs a second page and so a second allocation,
// 4096+4096 does too, and 100+3996 = 4096 stays in one page.
TEST(OptionFiles, GrowsOnlyWhenTheTotalNeedsAnotherPage) {
  struct grow_case {
    u32 first, second;
    unsigned allocations;
    u32 pages;
  } cases[] = {{5000, 3000, 1, 2}, {4096, 1, 2, 2}, {4096, 4096, 2, 2}, {100, 3996, 1, 1}};
  for (const auto& c : cases) {
    initrd_fixture f;
    const std::vector<u8> one = pattern(c.first, 8), two = pattern(c.second, 9);
    f.own.add(u"one", one);
    f.own.add(u"two", two);
    f.options(u"initrd=one initrd=two");
    const loaded r = load(f);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(f.fw.calls("AllocatePages"), c.allocations) << c.first << "+" << c.second;
    // Each growth frees the old block, so FreePages is one less than AllocatePages and exactly one
    // block stays live.
    EXPECT_EQ(f.fw.calls("FreePages"), c.allocations - 1);
    ASSERT_EQ(f.memory.live_pages.size(), 1u);
    EXPECT_EQ(f.memory.live_pages.at(r.address).pages, c.pages);
    EXPECT_EQ(f.bytes_at(r.address, r.size), concat({one, two}));
    EXPECT_TRUE(f.no_bad_frees());
  }
}

// Rows: success under the soft limit; EFI_OUT_OF_RESOURCES there brings a second try under the
// hard limit; any other failure ends the load with no retry; equal limits give a single try; a
// soft limit above the hard one gives one try below the hard limit.
TEST(OptionFiles, SoftLimitFirstThenHardOnlyWhenOutOfResources) {
  struct limit_case {
    u32 soft, hard;
    efi_status first_answer;  // of the first allocation; EFI_SUCCESS: none injected
    unsigned allocations;
    efi_status result;
    u32 highest_end;  // the buffer's end lies at or below
  } cases[] = {
      {0x2000000, HARD, EFI_SUCCESS, 1, EFI_SUCCESS, 0x2000000},
      {0x2000000, HARD, EFI_OUT_OF_RESOURCES, 2, EFI_SUCCESS, 0x18000000},
      {0x2000000, HARD, EFI_NOT_FOUND, 1, EFI_NOT_FOUND, 0},
      {HARD, HARD, EFI_OUT_OF_RESOURCES, 1, EFI_OUT_OF_RESOURCES, 0},
      {0x30000000, 0x2000000, EFI_SUCCESS, 1, EFI_SUCCESS, 0x2000000},  // soft above hard: hard only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.soft << " " << c.first_answer);
    initrd_fixture f;
    // 9000 bytes round up to three 4096-byte pages, which is why the end is checked as address + 3
    // * 4096.
    f.own.add(u"a", pattern(9000, 1));
    f.options(u"initrd=a");
    // Only the first AllocatePages call fails; the retry in the second row reaches the fake's
    // normal allocator.
    if (c.first_answer != EFI_SUCCESS) f.fw.fail_call("AllocatePages", c.first_answer);
    const loaded r = load(f, c.soft, c.hard);
    EXPECT_EQ(r.status, c.result);
    EXPECT_EQ(f.fw.calls("AllocatePages"), c.allocations);
    if (c.result == EFI_SUCCESS) {
      EXPECT_LE(r.address + 3 * 4096, c.highest_end);
    } else {
      EXPECT_EQ(f.text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
      EXPECT_EQ(r.address, 0xdead0000u);  // nothing stored
    }
    EXPECT_EQ(f.own.open_handles(), 0u);
  }
}

// A name the conversion protocol turns into a device path is opened on that device's volume with
// the file node's name, forward slash turned into a backslash and leading backslash kept, while
// a.img falls back to the image's own volume.
TEST(OptionFiles, DevicePathNamesOpenTheirOwnVolumeWithTheFileNodesName) {
  initrd_fixture f;
  device_volume device;
  f.attach(device);
  fake_volume& other = device.volume;
  other.add(u"b\\c.img", pattern(64, 1));
  f.own.add(u"a.img", pattern(32, 2));
  f.from_text.conversions[u"PciRoot(0)/b/c.img"] = device_volume::file(u"\\b/c.img");
  f.options(u"initrd=PciRoot(0)/b/c.img initrd=a.img");
  const loaded r = load(f);
  ASSERT_EQ(r.status, EFI_SUCCESS) << f.text();
  EXPECT_EQ(other.opened, (std::vector<std::u16string>{u"\\b\\c.img"}));
  EXPECT_EQ(f.own.opened, (std::vector<std::u16string>{u"a.img"}));
  EXPECT_EQ(f.bytes_at(r.address, r.size), concat({pattern(64, 1), pattern(32, 2)}));
  // The conversion protocol is looked up once and kept in the global devpath_from_text, which the
  // next check confirms.
  EXPECT_EQ(f.fw.calls("LocateProtocol"), 1u);  // located once, then kept
  EXPECT_EQ(devpath_from_text, &f.from_text.protocol);
  // Both names are offered for conversion, a.img included, and it goes to the own volume only
  // because no conversion exists for it.
  EXPECT_EQ(f.from_text.converted,
            (std::vector<std::u16string>{u"PciRoot(0)/b/c.img", u"a.img"}));
  EXPECT_EQ(f.fw.live_pool_count(), 0u);
  EXPECT_EQ(other.open_handles() + f.own.open_handles(), 0u);
}

// If the conversion protocol is absent, or is found with a null interface, every name goes to the
// own volume unconverted, and devpath_from_text stays null.
TEST(OptionFiles, WithoutDevicePathConversionTheOwnVolumeServesEveryName) {
  struct lookup_case {
    const char* what;
    std::function<void(initrd_fixture&)> arrange;
  } cases[] = {
      {"protocol absent", [](initrd_fixture& f) {
         f.fw.remove_protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
       }},
      {"located without an interface", [](initrd_fixture& f) {
         // A replacement LocateProtocol that records the call and reports success while handing
         // back a null interface.
         f.fw.boot_services.LocateProtocol = [](const efi_guid*, void*, void** interface) -> efi_status {
           fake_firmware::current().enter("LocateProtocol");
           *interface = nullptr;
           return EFI_SUCCESS;
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    initrd_fixture f;
    c.arrange(f);
    f.own.add(u"a.img", pattern(10, 1));
    f.options(u"initrd=a.img initrd=a.img");
    const loaded r = load(f);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.size, 20u);
    // Two names give two lookups, so a failed lookup is not remembered between names.
    EXPECT_EQ(f.fw.calls("LocateProtocol"), 2u);  // a failed lookup is tried again
    EXPECT_EQ(devpath_from_text, nullptr);
    EXPECT_TRUE(f.from_text.converted.empty());
  }
}

// Every failure row: its message, its status, and nothing left behind.
TEST(OptionFiles, FailuresReleaseEverythingAndReportTheirStatus) {
  // Each row changes one piece of the setup, sets the status the load must return and the exact
  // console text it must print.
  struct failure_case {
    const char* what;
    std::function<void(initrd_fixture&, fake_volume&)> arrange;
    efi_status status;
    std::string text;
  };
  const std::string e = "EFI stub: ERROR: ";
  const failure_case cases[] = {
      {"node is not a file path", [](initrd_fixture& f, fake_volume&) {
         // A device path made only of hardware nodes: no file node is found, so the load fails
         // with EFI_LOAD_ERROR and a warning naming the node's type and subtype.
         f.from_text.conversions[u"dev:x"] = path_of({hardware_node(3), hardware_node(4)});
       }, EFI_LOAD_ERROR, "EFI stub: WARNING: Unexpected device path node type: (1, 1)\r\n"},
      {"path name longer than the name buffer", [](initrd_fixture& f, fake_volume&) {
         // 256 units is one more than the 255 the name buffer holds, so the load stops with
         // EFI_BAD_BUFFER_SIZE.
         f.from_text.conversions[u"dev:x"] = device_volume::file(std::u16string(256, u'p'));
       }, EFI_BAD_BUFFER_SIZE, e + "File path is longer than 255 characters\r\n"},
      {"device volume fails", [](initrd_fixture& f, fake_volume&) {
         // An OpenVolume failure with a status other than EFI_UNSUPPORTED or EFI_NOT_FOUND is
         // fatal, while the fallback test shows those two give way to the own volume.
         f.fw.fail_call("OpenVolume", INJECTED, 3);
       }, INJECTED, e + "Failed to open volume\r\n"},
      {"own device without a file system", [](initrd_fixture& f, fake_volume&) {
         // With no conversions every name goes to the own volume, and removing the image's device
         // handle leaves no file system to open it with.
         f.from_text.conversions.clear();
         std::erase_if(f.flow.handles, [&](const auto& h) { return h.handle == &f.device_tag; });
       }, EFI_UNSUPPORTED, e + "Failed to handle fs_proto\r\n"},
      {"own device's file system without an interface", [](initrd_fixture& f, fake_volume&) {
         f.from_text.conversions.clear();
         f.drop_interface(&f.device_tag, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
       }, EFI_UNSUPPORTED, e + "Failed to handle fs_proto\r\n"},
      {"own volume fails", [](initrd_fixture& f, fake_volume&) {
         f.from_text.conversions.clear();
         f.fw.fail_call("OpenVolume", INJECTED);
       }, INJECTED, e + "Failed to open volume\r\n"},
      {"file missing", [](initrd_fixture&, fake_volume& other) {
         // The file-node name reaches Open as "\\dir\\x.img", and the error message repeats it.
         other.files.clear();
       }, EFI_NOT_FOUND, e + "Failed to open file: \\dir\\x.img\r\n"},
      {"GetInfo fails", [](initrd_fixture& f, fake_volume&) {
         f.fw.fail_call("GetInfo", INJECTED, 2);
       }, INJECTED, e + "Failed to get file info\r\n"},
      {"no pages", [](initrd_fixture& f, fake_volume&) {
         f.fw.fail_call("AllocatePages", INJECTED, 2);
       }, INJECTED, e + "Failed to allocate memory for files\r\n"},
      {"Read fails", [](initrd_fixture& f, fake_volume&) {
         f.fw.fail_call("Read", INJECTED, 2);
       }, INJECTED, e + "Failed to read file\r\n"},
      {"Read brings nothing", [](initrd_fixture&, fake_volume& other) {
         // The size GetInfo reports is 1000 bytes above the stored data, so a read comes back
         // short and the load fails with EFI_LOAD_ERROR.
         other.files[u"dir\\x.img"].reported_size = 11000;  // 1000 bytes more than on disk
       }, EFI_LOAD_ERROR, e + "Failed to read file\r\n"},
      {"Read claims more than asked", [](initrd_fixture&, fake_volume& other) {
         // A read that claims more bytes than it was asked for is refused with EFI_LOAD_ERROR as
         // well.
         other.files[u"dir\\x.img"].read_answer = 20000;
       }, EFI_LOAD_ERROR, e + "Failed to read file\r\n"},
      {"file of 4 GiB", [](initrd_fixture&, fake_volume& other) {
         // A single file of 0x100000000 bytes cannot be counted in 32 bits, so
         // EFI_OUT_OF_RESOURCES comes before any read.
         other.files[u"dir\\x.img"].reported_size = 0x100000000ull;
       }, EFI_OUT_OF_RESOURCES, e + "Files do not fit in 4 GiB: \\dir\\x.img\r\n"},
      {"total past 4 GiB", [](initrd_fixture&, fake_volume& other) {
         // The two 5000-byte files already loaded make 10000, so the total becomes 0xfffff001, one
         // past 0xfffff000; rounding that up to whole pages would pass 32 bits.
         other.files[u"dir\\x.img"].reported_size = 0xfffff000ull - 10000 + 1;
       }, EFI_OUT_OF_RESOURCES, e + "Files do not fit in 4 GiB: \\dir\\x.img\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    initrd_fixture f;
    device_volume device;
    f.attach(device);
    fake_volume& other = device.volume;
    // Two files load, then the third (on the other volume) meets the fault.
    f.own.add(u"a", pattern(5000, 1));
    f.own.add(u"dev:x", pattern(100, 1));
    other.add(u"dir\\x.img", pattern(10000, 2));
    f.from_text.conversions[u"dev:x"] = device_volume::file(u"\\dir/x.img");
    f.options(u"initrd=a initrd=a initrd=dev:x initrd=a");
    c.arrange(f, other);
    const loaded r = load(f);
    EXPECT_EQ(r.status, c.status);
    // Whatever fails, both outputs keep their preset values, and no pages, pool or open handles
    // may remain.
    EXPECT_EQ(r.address, 0xdead0000u);
    EXPECT_EQ(r.size, 0xdeadu);
    EXPECT_EQ(f.text(), c.text);
    EXPECT_EQ(f.memory.live_pages.size(), 0u);
    EXPECT_EQ(f.fw.live_pool_count(), 0u);
    EXPECT_EQ(f.own.open_handles() + other.open_handles(), 0u);
    EXPECT_TRUE(f.no_bad_frees());
  }
}

// The device route gives way to the image's own volume: with the file node's
// name once the device's volume was tried, with the name as written before.
TEST(OptionFiles, UnusableDeviceVolumeFallsBackToTheOwnVolume) {
  // Each row makes the device route unusable; the load must still succeed from the own volume,
  // with the console text given and nothing opened on the device's volume.
  struct fallback_case {
    const char* what;
    std::function<void(initrd_fixture&, device_volume&)> arrange;
    std::u16string opened;  // on the own volume
    std::string text;
  };
  const std::string volume_failed = "EFI stub: ERROR: Failed to open volume\r\n";
  const fallback_case cases[] = {
      {"device volume unsupported", [](initrd_fixture& f, device_volume&) {
         // Only EFI_UNSUPPORTED and EFI_NOT_FOUND from the device's OpenVolume fall back; the
         // error is still printed and the own volume is asked for the file node's name.
         f.fw.fail_call("OpenVolume", EFI_UNSUPPORTED);
       }, u"\\dir\\x.img", volume_failed},
      {"device volume not found", [](initrd_fixture& f, device_volume&) {
         f.fw.fail_call("OpenVolume", EFI_NOT_FOUND);
       }, u"\\dir\\x.img", volume_failed},
      {"text does not convert", [](initrd_fixture& f, device_volume&) {
         // When a name does not convert, or the device's file system cannot be reached, the name
         // is used as written and nothing is printed.
         f.from_text.unconvertible.push_back(u"dev:x");
       }, u"dev:x", ""},
      {"device's file system refused", [](initrd_fixture& f, device_volume&) {
         f.fw.fail_call("HandleProtocol", INJECTED);
       }, u"dev:x", ""},
      {"device's file system without an interface", [](initrd_fixture& f, device_volume& device) {
         f.drop_interface(&device.handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
       }, u"dev:x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    initrd_fixture f;
    device_volume device;
    f.attach(device);
    f.from_text.conversions[u"dev:x"] = device_volume::file(u"\\dir\\x.img");
    device.volume.add(u"dir\\x.img", pattern(10, 4));
    // Both the file-node name and the name as written exist on the own volume with different
    // bytes, so the comparison shows which route was taken.
    f.own.add(u"dir\\x.img", pattern(10, 3));
    f.own.add(u"dev:x", pattern(20, 5));
    f.options(u"initrd=dev:x");
    c.arrange(f, device);
    const loaded r = load(f);
    ASSERT_EQ(r.status, EFI_SUCCESS) << f.text();
    EXPECT_EQ(f.text(), c.text);
    EXPECT_EQ(f.own.opened, (std::vector<std::u16string>{c.opened}));
    EXPECT_TRUE(device.volume.opened.empty());
    // The own volume stores names without the leading backslash that Open receives, so it is
    // dropped before the bytes are looked up.
    const std::u16string stored = c.opened[0] == u'\\' ? c.opened.substr(1) : c.opened;
    EXPECT_EQ(f.bytes_at(r.address, r.size), f.own.files[stored].data);
    EXPECT_EQ(device.volume.open_handles() + f.own.open_handles(), 0u);
    EXPECT_EQ(f.fw.live_pool_count(), 0u);
    EXPECT_TRUE(f.no_bad_frees());
  }
}

// A PathName of 255 units is accepted both with its NUL and without it, and opens the whole name
// on the device's volume.
TEST(OptionFiles, PathNamesThatFitTheNameBufferAreTakenWhole) {
  const std::u16string longest(255, u'q');
  struct path_case {
    const char* what;
    device_path node;
  } cases[] = {
      {"255 units and the NUL", file_path_node(longest)},
      // A node whose PathName lacks the NUL still ends inside the buffer.
      {"255 units, no NUL", [&] {
         device_path n = file_path_node(longest);
         // Drops the two-byte NUL and rewrites the node's little-endian 16-bit Length in bytes 2
         // and 3 so the header still matches the shorter node.
         n.resize(n.size() - 2);
         n[2] = static_cast<u8>(n.size());
         n[3] = static_cast<u8>(n.size() >> 8);
         return n;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    initrd_fixture f;
    device_volume device;
    f.attach(device);
    device.volume.add(longest, pattern(10, 1));
    // A hardware node stands before the file node; the test expects it to be passed over and the
    // file node to be used.
    f.from_text.conversions[u"dev:x"] = path_of({hardware_node(3), c.node});
    f.options(u"initrd=dev:x");
    const loaded r = load(f);
    ASSERT_EQ(r.status, EFI_SUCCESS) << f.text();
    EXPECT_EQ(device.volume.opened, (std::vector<std::u16string>{longest}));
  }
}
