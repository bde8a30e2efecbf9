#include "tools/tool_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A folder opens like a file and fails only on the first read.
int read_all(int fd, bytes& data) {
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    data.insert(data.end(), chunk, chunk + n);
  }
}

bytes read_file(const std::string& path) {
  bytes data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : read_all(fd, data);
  if (fd >= 0) close(fd);
  if (error != 0) throw tool_error("cannot read " + path + ": " + std::strerror(error));
  return data;
}

namespace {

// The mode the file has, or the one a new file gets.
mode_t output_mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// 0 when all bytes reached the disk, else the errno of the failure.
int write_all(int fd, const bytes& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += size_t(n);
  }
  return fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

void write_file(const std::string& path, const bytes& data) {
  // A file size limit must fail the write, not kill the tool half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Written beside the target and renamed over it only when complete: a
  // failure leaves the old file as it was and nothing half-written.
  std::string temporary = folder + "." + name + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) throw tool_error("cannot write " + path + ": " + std::strerror(errno));
  int error = fchmod(fd, output_mode(path)) == 0 ? write_all(fd, data) : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    throw tool_error("cannot write " + path + ": " + std::strerror(error));
  }
}

uint32_t read_le32(const bytes& data, size_t offset) {
  if (offset > data.size() || data.size() - offset < 4) throw tool_error("read past the end of the data");
  return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 | uint32_t(data[offset + 3]) << 24;
}

void write_le32(bytes& data, size_t offset, uint32_t value) {
  if (offset > data.size() || data.size() - offset < 4) throw tool_error("write past the end of the data");
  for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void append_le32(bytes& data, uint32_t value) {
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

int run_tool(const char* tool, int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
    return 1;
  }
}
