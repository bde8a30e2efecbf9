/*
 * Turns numbers read from boot image headers into text a person can read, attached beside each
 * value so the value stays as read. Four tables pair single flag bits with names. flag_names walks
 * a value's set bits against one of those tables, size_text prints byte counts in binary units,
 * and protocol_version_text splits a version into major and minor. explain_setup_header looks each
 * setup header field up by name in a report node and attaches its meaning, skipping any field the
 * node lacks.
 */
#include "tools/field_meaning.h"

#include <cstdio>

#include "image/boot_params.h"
#include "image/pe.h"
#include "tools/tool_io.h"

// Bit names as the boot protocol and the PE/COFF format publish them.
const std::vector<bit_name> loadflags_bits = {
    {0x01, "LOADED_HIGH"}, {0x02, "KASLR_FLAG"}, {0x20, "QUIET_FLAG"},
    {0x40, "KEEP_SEGMENTS"}, {0x80, "CAN_USE_HEAP"},
};

const std::vector<bit_name> xloadflags_bits = {
    {0x01, "XLF_KERNEL_64"},        {0x02, "XLF_CAN_BE_LOADED_ABOVE_4G"},
    {0x04, "XLF_EFI_HANDOVER_32"},  {0x08, "XLF_EFI_HANDOVER_64"},
    {0x10, "XLF_EFI_KEXEC"},        {0x20, "XLF_5LEVEL"},
    {0x40, "XLF_5LEVEL_ENABLED"},   {0x80, "XLF_MEM_ENCRYPTION"},
};

const std::vector<bit_name> coff_characteristics_bits = {
    {IMAGE_FILE_RELOCS_STRIPPED, "RELOCS_STRIPPED"},
    {IMAGE_FILE_EXECUTABLE_IMAGE, "EXECUTABLE_IMAGE"},
    {IMAGE_FILE_LINE_NUMS_STRIPPED, "LINE_NUMS_STRIPPED"},
    {IMAGE_FILE_LOCAL_SYMS_STRIPPED, "LOCAL_SYMS_STRIPPED"},
    {0x0020, "LARGE_ADDRESS_AWARE"},
    {IMAGE_FILE_32BIT_MACHINE, "32BIT_MACHINE"},
    {IMAGE_FILE_DEBUG_STRIPPED, "DEBUG_STRIPPED"},
    {0x2000, "DLL"},
};

const std::vector<bit_name> section_characteristics_bits = {
    {IMAGE_SCN_CNT_CODE, "CODE"},
    {IMAGE_SCN_CNT_INITIALIZED_DATA, "INITIALIZED_DATA"},
    {0x00000080, "UNINITIALIZED_DATA"},
    {IMAGE_SCN_MEM_DISCARDABLE, "DISCARDABLE"},
    {IMAGE_SCN_MEM_EXECUTE, "EXECUTE"},
    {IMAGE_SCN_MEM_READ, "READ"},
    {IMAGE_SCN_MEM_WRITE, "WRITE"},
};

// Scans all 64 bits from low to high, so the list keeps bit order whatever the table order; if a
// table holds a bit twice, the later entry wins. Example: 0x81 with loadflags_bits gives
// LOADED_HIGH then CAN_USE_HEAP, 0x04 has no name there and shows as its hex value, and 0 gives an
// empty list.
report_node flag_names(uint64_t value, const std::vector<bit_name>& names) {
  report_node list = report_node::list();
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t(1) << i;
    if (!(value & bit)) continue;
    const char* name = nullptr;
    for (const bit_name& b : names)
      if (b.bit == bit) name = b.name;
    list.items.push_back(report_node::of_text(name ? name : hex(bit)));
  }
  return list;
}

// Below 1024 the count is exact, with 1 in the singular. Otherwise scale climbs while bytes is at
// least 1024 times it, stopping at GiB. An exact multiple prints whole and anything else with one
// decimal, e.g. 2048 gives 2 KiB and 1536 gives 1.5 KiB.
std::string size_text(uint64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  int unit = 0;
  uint64_t scale = 1024;
  while (unit < 2 && bytes >= scale * 1024) scale *= 1024, ++unit;
  char text[32];
  if (bytes % scale == 0)
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes / scale), units[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", double(bytes) / double(scale), units[unit]);
  return text;
}

std::string protocol_version_text(uint16_t version) {
  return std::to_string(version >> 8) + "." + std::to_string(version & 0xff);
}

namespace {

constexpr uint32_t SYSSIZE_UNIT = 16;

// Zero and missing fields get no meaning; unit first turns a field counted in larger units into
// bytes.
void means_size(report_node& hdr, const char* name, uint64_t unit = 1) {
  report_node* field = hdr.find(name);
  if (field && field->number) field->means(report_node::of_text(size_text(field->number * unit)));
}

void means_text(report_node& hdr, const char* name, const std::string& text) {
  if (report_node* field = hdr.find(name)) field->means(report_node::of_text(text));
}

}  // namespace

void explain_setup_header(report_node& hdr) {
  // A field absent from hdr reads as 0 here, and the means_ calls that follow skip it anyway.
  auto value = [&](const char* name) { return hdr.find(name) ? hdr.find(name)->number : 0; };
  if (value("setup_sects") == 0) means_text(hdr, "setup_sects", "0 counts as 4");
  means_size(hdr, "syssize", SYSSIZE_UNIT);
  if (value("header") == HDRS_MAGIC) means_text(hdr, "header", "HdrS");
  means_text(hdr, "version", protocol_version_text(uint16_t(value("version"))));
  if (report_node* f = hdr.find("loadflags")) f->means(flag_names(f->number, loadflags_bits));
  if (report_node* f = hdr.find("xloadflags")) f->means(flag_names(f->number, xloadflags_bits));
  for (const char* name : {"ramdisk_size", "kernel_alignment", "payload_length", "init_size"}) means_size(hdr, name);
  if (value("cmdline_size")) means_text(hdr, "cmdline_size", std::to_string(value("cmdline_size")) + " bytes");
  // Shifting a 64-bit value by 64 or more is undefined, so only smaller exponents get the power;
  // e.g. 21 gives 2^21 = 2 MiB.
  if (value("min_alignment") < 64)
    means_text(hdr, "min_alignment", "2^" + std::to_string(value("min_alignment")) + " = " +
                                         size_text(uint64_t(1) << value("min_alignment")));
  means_text(hdr, "relocatable_kernel", value("relocatable_kernel") ? "yes" : "no");
  if (value("handover_offset") == 0) means_text(hdr, "handover_offset", "no firmware hand-over entry");
  if (value("kernel_info_offset") == 0) means_text(hdr, "kernel_info_offset", "no kernel information block");
}
