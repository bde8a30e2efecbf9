#pragma once
// File access and failure reporting shared by the host tools.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// A fault in a tool's input: the tool prints the message and exits 1.
struct tool_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bytes read_file(const std::string& path);
// Appends what fd yields up to its end; 0, or the errno of a failed read.
int read_all(int fd, bytes& data);
// Replaces the file as a whole or not at all.
void write_file(const std::string& path, const bytes& data);

uint32_t read_le32(const bytes& data, size_t offset);
void write_le32(bytes& data, size_t offset, uint32_t value);
void append_le32(bytes& data, uint32_t value);

// "0x" and lower-case hexadecimal digits.
std::string hex(uint64_t value);

// Runs body, reporting a tool_error (or any other exception) as "<tool>: <message>" with status 1.
int run_tool(const char* tool, int (*body)(int argc, char** argv), int argc, char** argv);
