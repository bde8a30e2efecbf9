#pragma once
// A simple file system volume with files in memory. Every handle that
// OpenVolume or Open gives out is counted until it is closed, so a test can
// tell that nothing was leaked (open_handles() == 0). Reads are recorded
// one entry per call with the size asked for. Calls go through the fake
// firmware's accounting under the names "OpenVolume", "Open", "GetInfo",
// "Read" and "Close", so any of them can be failed with fail_call.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/types/simple_file_system.h"

namespace fake_uefi {

struct fake_file {
  std::vector<u8> data;
  // GetInfo's FileSize, when not data.size() (a file system that lies).
  std::optional<u64> reported_size;
  // When set, a Read answers success with this count whatever was asked.
  std::optional<u32> read_answer;
};

class fake_volume {
 public:
  efi_simple_file_system_protocol protocol{};  // first member: self points here
  // By name relative to the root, '\\' separated, without a leading '\\'.
  std::map<std::u16string, fake_file> files;
  std::vector<std::u16string> opened;  // every name given to Open
  struct read_call {
    std::u16string file;
    u32 asked;
  };
  std::vector<read_call> reads;
  u32 get_info_sizes = 0;  // the buffer size of the last GetInfo
  unsigned bad_closes = 0;  // Close of a handle that is not open

  fake_volume();
  ~fake_volume();
  fake_volume(const fake_volume&) = delete;
  fake_volume& operator=(const fake_volume&) = delete;

  void add(const std::u16string& name, std::vector<u8> data) { files[name].data = std::move(data); }
  unsigned open_handles() const;

  struct handle;  // an open root or file
  std::vector<std::unique_ptr<handle>> live;
  std::vector<std::unique_ptr<handle>> closed;  // kept so a late call is caught, not a crash
};

}  // namespace fake_uefi
