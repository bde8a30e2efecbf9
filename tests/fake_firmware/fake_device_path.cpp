/*
 * Builds device paths as byte vectors of nodes (type, subtype, 16-bit little-endian length, data)
 * and models LocateDevicePath and the text-to-device-path protocol over them. LocateDevicePath
 * takes its handles from the current fake_boot_flow, compares each handle's path node by node
 * against the caller's path, and keeps the longest match. ConvertTextToDevicePath serves the most
 * recently constructed fake_device_path_from_text through a static pointer, records every text
 * asked for, and copies its answer into the fake firmware's pool.
 */
#include "tests/fake_firmware/fake_device_path.h"

#include <algorithm>
#include <cstring>

#include "tests/fake_firmware/unexpected_slot.h"

namespace fake_uefi {
namespace {
// Set by the latest fake_device_path_from_text constructor; convert_text_to_device_path
// dereferences it, so such an object must exist before that protocol is called.
fake_device_path_from_text* current_from_text;

// The length counts the 4-byte header as well as the data: two data bytes give length 6, stored as
// bytes 6, 0.
device_path node(u8 type, u8 subtype, const void* data, size_t size) {
  device_path n(4 + size);
  n[0] = type;
  n[1] = subtype;
  n[2] = static_cast<u8>(n.size());
  n[3] = static_cast<u8>(n.size() >> 8);
  if (size) std::memcpy(n.data() + 4, data, size);
  return n;
}

// Reads the little-endian 16-bit length from bytes 2 and 3 of the node.
u16 node_length(const u8* p) { return static_cast<u16>(p[0 + 2] | p[3] << 8); }
bool is_end(const u8* p) { return p[0] == END_DEVICE_PATH_TYPE && p[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE; }

// Bytes of the nodes before the end node; SIZE_MAX for a malformed path.
size_t nodes_size(const u8* path) {
  size_t at = 0;
  while (!is_end(path + at)) {
    const u16 length = node_length(path + at);
    // A length below the 4-byte header could not step to a next node (0 would loop forever), so
    // the path counts as malformed.
    if (length < 4) return SIZE_MAX;
    at += length;
  }
  return at;
}

// Bytes of `path` matched by the whole of `prefix` node by node; SIZE_MAX
// when prefix is not a prefix of path.
size_t prefix_match(const u8* prefix, const u8* path) {
  size_t at = 0;
  while (!is_end(prefix + at)) {
    // The path ended while prefix nodes remain, so prefix cannot be a prefix of path.
    if (is_end(path + at)) return SIZE_MAX;
    const u16 length = node_length(prefix + at);
    // Whole nodes are compared, header included: prefix [hw 6 bytes][end] against path
    // [hw][file][end] matches and returns 6.
    if (length < 4 || node_length(path + at) != length || std::memcmp(prefix + at, path + at, length))
      return SIZE_MAX;
    at += length;
  }
  // A prefix made of the end node alone matches 0 bytes, which is still a match.
  return at;
}

efi_status locate_device_path(const efi_guid* protocol, efi_device_path_protocol** path,
                              efi_handle* device) {
  fake_boot_flow& flow = fake_boot_flow::current();
  if (auto failure = flow.fw.enter("LocateDevicePath")) return *failure;
  if (!protocol || !path || !*path || !device) return EFI_INVALID_PARAMETER;
  const u8* given = reinterpret_cast<const u8*>(*path);
  // A malformed given path is rejected before any handle is considered.
  if (nodes_size(given) == SIZE_MAX) return EFI_INVALID_PARAMETER;
  size_t best = SIZE_MAX;
  efi_handle found = nullptr;
  for (const auto& h : flow.handles) {
    // flow.handles holds one entry per handle and protocol; a handle's path is the interface of
    // its device-path entry.
    if (!(h.protocol == EFI_DEVICE_PATH_PROTOCOL_GUID)) continue;
    // A second scan over the same list checks that this handle also carries the protocol asked
    // for.
    const bool carries = std::any_of(flow.handles.begin(), flow.handles.end(), [&](const auto& o) {
      return o.handle == h.handle && o.protocol == *protocol;
    });
    if (!carries) continue;
    const size_t matched = prefix_match(static_cast<const u8*>(h.interface), given);
    // The strict comparison keeps the first of several equally long matches, in the order of
    // flow.handles.
    if (matched != SIZE_MAX && (best == SIZE_MAX || matched > best)) {
      best = matched;
      found = h.handle;
    }
  }
  // The caller's pointer then moves past the matched bytes, to the remaining nodes or to the end
  // node on a full match.
  if (best == SIZE_MAX) return EFI_NOT_FOUND;
  *path = reinterpret_cast<efi_device_path_protocol*>(const_cast<u8*>(given) + best);
  *device = found;
  return EFI_SUCCESS;
}

efi_device_path_protocol* convert_text_to_device_path(const efi_char16* text) {
  fake_device_path_from_text& self = *current_from_text;
  fake_firmware& fw = fake_firmware::current();
  const std::u16string key(text);
  // Recorded before the injection check, so converted also lists attempts that were made to fail.
  self.converted.push_back(key);
  // The protocol has no status: a failed conversion answers NULL.
  if (fw.enter("ConvertTextToDevicePath")) return nullptr;
  if (std::find(self.unconvertible.begin(), self.unconvertible.end(), key) != self.unconvertible.end())
    return nullptr;
  auto it = self.conversions.find(key);
  // A text without a known conversion becomes a single file-path node: u"a.efi" gives 12 data
  // bytes (5 units and the null, 2 bytes each), a 16-byte node plus the 4-byte end node, 20 bytes
  // in all.
  const device_path path = it != self.conversions.end() ? it->second : path_of({file_path_node(key)});
  // The copy is an ordinary tracked pool block, so a caller that never frees it stays counted in
  // live_pool.
  void* block = fw.allocate_pool(EfiBootServicesData, static_cast<u32>(path.size()));
  std::memcpy(block, path.data(), path.size());
  return static_cast<efi_device_path_protocol*>(block);
}
}  // namespace

device_path vendor_media_node(const efi_guid& guid) {
  return node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, &guid, sizeof guid);
}

device_path file_path_node(const std::u16string& name) {
  // The data includes the null terminator, at two bytes per UTF-16 unit.
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, name.c_str(), (name.size() + 1) * 2);
}

device_path hardware_node(u8 tag) {
  const u8 function_device[2] = {tag, 0};
  // The tag fills the first data byte and the second is 0.
  return node(1, 1, function_device, sizeof function_device);  // HARDWARE_DEVICE_PATH, HW_PCI_DP
}

device_path path_of(const std::vector<device_path>& nodes) {
  device_path path;
  for (const device_path& n : nodes) path.insert(path.end(), n.begin(), n.end());
  // The end node carries no data, so it is 4 bytes long.
  const device_path end = node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0);
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

void install_locate_device_path(fake_firmware& fw) {
  fw.boot_services.LocateDevicePath = locate_device_path;
}

// ConvertTextToDeviceNode stays an unexpected slot; the object becomes the one the conversion
// service serves.
fake_device_path_from_text::fake_device_path_from_text() {
  static constexpr char node_name[] = "ConvertTextToDeviceNode";
  set_unexpected<node_name>(protocol.ConvertTextToDeviceNode);
  protocol.ConvertTextToDevicePath = convert_text_to_device_path;
  current_from_text = this;
}

}  // namespace fake_uefi
