/*
 * Runs the payload's self-checks, whose results decide pass or fail. They test whether code
 * executes at the address implied by the recorded load_phys, and whether probe tables of absolute
 * words agree with their PC-relative partners. They also test whether initialised .data arrived
 * intact and whether .bss reads zero. run_self_checks only gathers results into a self_checks and
 * prints nothing; report_self_checks later emits one ok/fail line per field through
 * report_line_text.
 */
#include "payload/checks.h"

#include <stdint.h>

#include "payload/entry_state.h"
#include "payload/report.h"

extern "C" uint32_t current_eip_probe();
extern "C" void reloc_probe_locate(uint32_t tables[2]);
extern "C" char payload_entry[];

namespace {
// Initialised data and pointers in .data: both must arrive placed and moved.
volatile uint32_t data_pattern[4] = {0x01234567, 0x89abcdef, 0xfeedface, 0x5a5aa5a5};
const char data_text[] = "payload-data";
const char* volatile data_text_pointer = data_text;
// Nothing writes this before the check: it must read zero because the entry
// cleared the .bss, whatever the loader left in that memory.
volatile uint32_t bss_canary[64];

// Passes only if the probe returns its own address and payload_entry sits at KERNEL_VIRT_OFFSET
// plus load_phys; for example, load_phys 0x1000000 expects 0xC1000000.
bool check_runs_at_link() {
  uint32_t eip = current_eip_probe();
  uint32_t expected_entry = KERNEL_VIRT_OFFSET + payload_entry_state.load_phys;
  return eip == reinterpret_cast<uint32_t>(&current_eip_probe) &&
         reinterpret_cast<uint32_t>(payload_entry) == expected_entry;
}

// Word 0 holds the pair count, which must be 1 to 64, followed by (absolute, relative) word pairs.
// Each relative word plus its own address must equal the absolute word. With the table at
// 0xC1001000, pair 0's relative word is at 0xC1001008, so an absolute 0xC1002000 needs a relative
// of 0xFF8.
bool probe_table_consistent(uint32_t table) {
  const volatile uint32_t* words = reinterpret_cast<const volatile uint32_t*>(table);
  uint32_t pairs = words[0];
  if (pairs == 0 || pairs > 64) return false;
  for (uint32_t i = 0; i < pairs; ++i) {
    uint32_t absolute = words[1 + 2 * i];
    uint32_t relative_at = table + 4 + 8 * i + 4;
    if (absolute != relative_at + words[2 + 2 * i]) return false;
  }
  return true;
}

bool check_reloc_tables() {
  uint32_t tables[2];
  reloc_probe_locate(tables);
  return probe_table_consistent(tables[0]) && probe_table_consistent(tables[1]);
}

bool check_data_intact() {
  static const uint32_t expected[4] = {0x01234567, 0x89abcdef, 0xfeedface, 0x5a5aa5a5};
  for (int i = 0; i < 4; ++i)
    if (data_pattern[i] != expected[i]) return false;
  // Reading through the volatile pointer uses the address stored in .data, so a pointer that was
  // not moved with the kernel reads the wrong bytes.
  const char* text = data_text_pointer;
  const char want[] = "payload-data";
  // sizeof want is 13, so the terminating zero is compared too.
  for (unsigned i = 0; i < sizeof want; ++i)
    if (text[i] != want[i]) return false;
  return true;
}

bool check_bss_clear() {
  for (uint32_t word : bss_canary)
    if (word) return false;
  return true;
}

void report_check(const char* name, bool ok) { report_line_text(name, ok ? "ok" : "fail"); }
}  // namespace

self_checks run_self_checks() {
  return {check_runs_at_link(), check_reloc_tables(), check_data_intact(), check_bss_clear()};
}

void report_self_checks(const self_checks& c) {
  report_check("check.runs_at_link", c.runs_at_link);
  report_check("check.reloc_tables", c.reloc_tables);
  report_check("check.data_intact", c.data_intact);
  report_check("check.bss_clear", c.bss_clear);
}
