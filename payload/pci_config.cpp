/*
 * Walks every bus and device slot through the 0xCF8/0xCFC configuration mechanism and writes one
 * line per present function, then a count line. config_read32 selects a dword by writing the
 * address port and then reads the data port, so the two accesses must stay paired. config_read16
 * takes one half of that dword. Function 0 is probed first, and functions 1 to 7 are scanned only
 * when its header type marks the device multi-function.
 */
#include "payload/pci_config.h"

#include <stdint.h>

#include "payload/port_io.h"
#include "payload/report.h"

namespace {
constexpr uint16_t CONFIG_ADDRESS = 0xcf8;
constexpr uint16_t CONFIG_DATA = 0xcfc;
constexpr uint32_t CONFIG_ENABLE = 0x80000000;
constexpr uint32_t BUSES = 256, DEVICES = 32, FUNCTIONS = 8;
constexpr uint16_t NO_FUNCTION = 0xffff;
constexpr uint8_t MULTI_FUNCTION = 0x80;  // header type bit
constexpr uint32_t REPORTED_LIMIT = 64;
constexpr uint32_t REPORTED_WORDS[] = {0x00, 0x02, 0x0a, 0x04};  // vendor, device, class, command

uint32_t config_read32(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset) {
  // The register number is dword-aligned, so the low two bits are cleared: bus 0, device 3,
  // function 0, offset 0x0a writes 0x80001808.
  outl(CONFIG_ADDRESS, CONFIG_ENABLE | bus << 16 | device << 11 | function << 8 | (offset & 0xfc));
  return inl(CONFIG_DATA);
}

uint16_t config_read16(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset) {
  // Bit 1 of the offset picks the upper half: offset 0x0a shifts by 16 and yields the class word
  // at 0x0a.
  return static_cast<uint16_t>(config_read32(bus, device, function, offset) >> (offset & 2) * 8);
}

// One line: bus, device and function in decimal, then the vendor ID,
// device ID, class word (0x0a) and Command register (0x04).
void report_function(uint32_t index, uint32_t bus, uint32_t device, uint32_t function) {
  report_key("pci", static_cast<int32_t>(index));
  report_dec(bus);
  report_text(" ");
  report_dec(device);
  report_text(" ");
  report_dec(function);
  for (uint32_t offset : REPORTED_WORDS) {
    report_text(" ");
    report_hex32(config_read16(bus, device, function, offset));
  }
  report_end_line();
}
}  // namespace

void report_pci_functions() {
  uint32_t count = 0;
  for (uint32_t bus = 0; bus < BUSES; ++bus)
    for (uint32_t device = 0; device < DEVICES; ++device) {
      // A vendor ID of 0xffff means no function answers at this slot.
      if (config_read16(bus, device, 0, 0x00) == NO_FUNCTION) continue;
      // The header type is byte 0x0e, bits 16 to 23 of dword 0x0c; bit 7 marks a multi-function
      // device.
      const bool multi = config_read32(bus, device, 0, 0x0c) >> 16 & MULTI_FUNCTION;
      for (uint32_t function = 0; function < (multi ? FUNCTIONS : 1); ++function) {
        if (config_read16(bus, device, function, 0x00) == NO_FUNCTION) continue;
        if (count < REPORTED_LIMIT) report_function(count, bus, device, function);
        ++count;
      }
    }
  // count keeps running past the limit, so an overflow can be detected even though only the first
  // 64 functions get lines.
  if (count > REPORTED_LIMIT) report_line_text("pci.error", "too_many");
  // The reported count is capped to match the number of pci.N lines written.
  report_line_dec("pci.count", count < REPORTED_LIMIT ? count : REPORTED_LIMIT);
}
