#include "payload/tpm_tis.h"

#include <stdint.h>

#include "payload/report.h"

extern "C" uint32_t page_directory[1024];

namespace {
// Locality 0 of the TIS interface, identity-mapped through its own 4 MiB
// page: the kernel's identity mapping ends at 3 GiB.
constexpr uint32_t TIS_BASE = 0xFED40000;
constexpr uint32_t TIS_ACCESS = 0x000;
constexpr uint32_t TIS_STS = 0x018;
constexpr uint32_t TIS_BURST_COUNT = 0x019;
constexpr uint32_t TIS_DATA_FIFO = 0x024;
constexpr uint32_t TIS_DID_VID = 0xF00;
constexpr uint32_t PAGE_4M = 0x400000;
constexpr uint32_t PDE_PRESENT = 0x01, PDE_4M_RW_UNCACHED = 0x83 | 0x18;

constexpr uint8_t ACCESS_REQUEST_USE = 0x02;
constexpr uint8_t ACCESS_ACTIVE_LOCALITY = 0x20;
constexpr uint8_t ACCESS_VALID = 0x80;
constexpr uint8_t STS_VALID = 0x80;
constexpr uint8_t STS_COMMAND_READY = 0x40;
constexpr uint8_t STS_GO = 0x20;
constexpr uint8_t STS_DATA_AVAIL = 0x10;
constexpr uint8_t STS_EXPECT = 0x08;
// Register reads before a wait gives up: far longer than swtpm needs
// under emulation, short enough that a dead TPM only delays the report.
constexpr uint32_t WAIT_LIMIT = 20000000;

// TPM2_PCR_Read of PCR 9 in the SHA-256 bank; big-endian fields.
constexpr uint8_t PCR_READ_COMMAND[] = {
    0x80, 0x01,              // TPM_ST_NO_SESSIONS
    0x00, 0x00, 0x00, 0x14,  // commandSize 20
    0x00, 0x00, 0x01, 0x7e,  // TPM_CC_PCR_Read
    0x00, 0x00, 0x00, 0x01,  // TPML_PCR_SELECTION.count
    0x00, 0x0b,              // TPM_ALG_SHA256
    0x03, 0x00, 0x02, 0x00,  // sizeofSelect 3, PCR 9 = bit 1 of byte 1
};
// tag, size, responseCode, pcrUpdateCounter, the selection as sent,
// TPML_DIGEST.count 1, TPM2B_DIGEST.size 32, then the digest.
constexpr uint32_t RESPONSE_SIZE = 10 + 4 + 10 + 4 + 2 + 32;
constexpr uint32_t RESPONSE_DIGEST = RESPONSE_SIZE - 32;

volatile uint8_t* reg(uint32_t offset) {
  return reinterpret_cast<volatile uint8_t*>(TIS_BASE + offset);
}

// The processor sets the accessed and dirty bits of the entry: compare the
// frame only.
bool map_tis() {
  uint32_t& pde = page_directory[TIS_BASE >> 22];
  const uint32_t frame = TIS_BASE & ~(PAGE_4M - 1);
  if (pde & PDE_PRESENT) return (pde & ~(PAGE_4M - 1)) == frame;
  pde = frame | PDE_4M_RW_UNCACHED;
  uint32_t cr3;
  asm volatile("mov %%cr3, %0; mov %0, %%cr3" : "=r"(cr3) : : "memory");
  return true;
}

bool wait_for(uint32_t offset, uint8_t bits) {
  for (uint32_t i = 0; i < WAIT_LIMIT; ++i)
    if ((*reg(offset) & bits) == bits) return true;
  return false;
}

uint32_t burst_count() {
  for (uint32_t i = 0; i < WAIT_LIMIT; ++i) {
    uint32_t burst = reg(TIS_BURST_COUNT)[0] | (reg(TIS_BURST_COUNT)[1] << 8);
    if (burst) return burst;
  }
  return 0;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

const char* send_command() {
  *reg(TIS_STS) = STS_COMMAND_READY;
  if (!wait_for(TIS_STS, STS_COMMAND_READY)) return "not_ready";
  for (uint32_t sent = 0; sent < sizeof PCR_READ_COMMAND;) {
    uint32_t burst = burst_count();
    if (!burst) return "no_burst";
    for (; burst && sent < sizeof PCR_READ_COMMAND; --burst) *reg(TIS_DATA_FIFO) = PCR_READ_COMMAND[sent++];
  }
  if (!wait_for(TIS_STS, STS_VALID) || (*reg(TIS_STS) & STS_EXPECT)) return "command_not_taken";
  *reg(TIS_STS) = STS_GO;
  return nullptr;
}

const char* read_response(uint8_t* response) {
  uint32_t size = 10;  // the header first, then what its size field says
  for (uint32_t got = 0; got < size;) {
    if (!wait_for(TIS_STS, STS_VALID | STS_DATA_AVAIL)) return "no_response";
    response[got++] = *reg(TIS_DATA_FIFO);
    if (got == 10) {
      size = be32(response + 2);
      if (size != RESPONSE_SIZE) return be32(response + 6) ? "response_code" : "bad_response";
    }
  }
  if (be32(response + 6) != 0) return "response_code";
  for (uint32_t i = 0; i < 10; ++i)  // the selection comes back as asked
    if (response[14 + i] != PCR_READ_COMMAND[10 + i]) return "bad_response";
  if (be32(response + 24) != 1 || response[28] != 0 || response[29] != 32) return "bad_response";
  return nullptr;
}

const char* read_pcr9(uint8_t* response) {
  *reg(TIS_ACCESS) = ACCESS_REQUEST_USE;
  if (!wait_for(TIS_ACCESS, ACCESS_VALID | ACCESS_ACTIVE_LOCALITY)) return "no_locality";
  const char* error = send_command();
  if (!error) error = read_response(response);
  *reg(TIS_STS) = STS_COMMAND_READY;
  *reg(TIS_ACCESS) = ACCESS_ACTIVE_LOCALITY;  // relinquish
  return error;
}

// A TIS interface answers with its valid bit and a vendor ID.
bool tis_present() {
  const uint8_t access = *reg(TIS_ACCESS);
  const volatile uint8_t* id = reg(TIS_DID_VID);
  const uint32_t did_vid = id[0] | (id[1] << 8) | (id[2] << 16) | (uint32_t(id[3]) << 24);
  return access != 0xff && (access & ACCESS_VALID) && did_vid != 0 && did_vid != 0xffffffff;
}
}  // namespace

void report_tpm_pcr9() {
  if (!map_tis()) {
    report_line_text("tpm.error", "cannot_map");
    return;
  }
  if (!tis_present()) return;
  uint8_t response[RESPONSE_SIZE];
  const char* error = read_pcr9(response);
  if (error) {
    report_line_text("tpm.error", error);
    return;
  }
  report_key("tpm.pcr9_sha256");
  report_bytes(response + RESPONSE_DIGEST, 32);
  report_end_line();
}
