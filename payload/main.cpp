// The example payload kernel: reports everything it received on COM1, draws
// a test picture, checks itself and ends the machine with a status.
#include <stdint.h>

#include "image/boot_params.h"
#include "payload/checks.h"
#include "payload/crc32.h"
#include "payload/entry_state.h"
#include "payload/faults.h"
#include "payload/framebuffer.h"
#include "payload/memory_window.h"
#include "payload/pci_config.h"
#include "payload/port_io.h"
#include "payload/report.h"
#include "payload/report_block.h"
#include "payload/report_efi.h"
#include "payload/serial.h"
#include "payload/tpm_tis.h"

extern "C" char payload_entry[];
extern "C" char kernel_end[];

namespace {
// isa-debug-exit at 0xf4: QEMU exits with status 2 * value + 1.
constexpr uint16_t DEBUG_EXIT_PORT = 0xf4;
constexpr uint8_t EXIT_PASS = 0x10;  // QEMU exit status 33
constexpr uint8_t EXIT_FAIL = 0x11;  // QEMU exit status 35
constexpr uint32_t REPORT_VERSION = 1;

// kernel.end is load_phys plus the linked distance from payload_entry to kernel_end; for example,
// load 0x2000000 with a 0x50000 span reports 0x2050000.
void report_kernel_place() {
  uint32_t load = payload_entry_state.load_phys;
  report_line_hex32("kernel.load", load);
  report_line_hex32("kernel.entry_virt", reinterpret_cast<uint32_t>(payload_entry));
  report_line_hex32("kernel.end", load + (reinterpret_cast<uint32_t>(kernel_end) -
                                          reinterpret_cast<uint32_t>(payload_entry)));
}

void report_boot_params(uint32_t block) {
  // The block address comes from the loader's register, so it is checked before any dereference;
  // an unmapped block is reported and skipped.
  if (!identity_readable(block, BOOT_PARAMS_SIZE)) {
    report_line_hex32("block.addr", block);
    report_line_text("block.error", "unmapped");
    return;
  }
  const boot_params& bp = *reinterpret_cast<const boot_params*>(block);
  report_block(block);
  report_cmdline(bp);
  report_e820(bp);
  report_setup_data(bp);
  report_efi(bp);
  report_initrd(bp);
  draw_test_picture(bp.screen_info);
}

bool faulted;  // .bss: a fault while reporting a fault must not loop

// The debug exit port normally ends the machine with the chosen status; if nothing is listening
// there, the loop halts forever with interrupts off.
[[noreturn]] void finish(bool pass) {
  report_line_text("status", pass ? "pass" : "fail");
  report_line_hex32("exit.value", pass ? EXIT_PASS : EXIT_FAIL);
  report_line_text("payload-report", "end");
  outb(DEBUG_EXIT_PORT, pass ? EXIT_PASS : EXIT_FAIL);
  for (;;) asm volatile("cli; hlt");
}
}  // namespace

extern "C" [[noreturn]] void payload_fault(const fault_frame* f) {
  // On a second fault, reporting is skipped and the machine exits straight away with the failure
  // value.
  if (faulted) {
    outb(DEBUG_EXIT_PORT, EXIT_FAIL);
    for (;;) asm volatile("cli; hlt");
  }
  faulted = true;
  uint32_t cr2;
  // CR2 is read before any reporting code runs, so it still holds the address of the faulting
  // access.
  asm volatile("mov %%cr2, %0" : "=r"(cr2));
  report_end_line();
  report_line_dec("fault.vector", f->vector);
  report_line_hex32("fault.error_code", f->error);
  report_line_hex32("fault.eip", f->eip);
  report_line_hex32("fault.cr2", cr2);
  finish(false);
}

extern "C" [[noreturn]] void payload_main() {
  // Handlers are installed first so that an exception anywhere later, including in the checks,
  // ends in payload_fault.
  install_fault_handlers();
  // The checks run before serial and CRC setup and before any reporting, so they see memory as it
  // was placed.
  self_checks checks = run_self_checks();
  serial_init();
  crc32_init();
  report_text("\n");
  report_line_text("payload-report", "begin");
  report_line_dec("version", REPORT_VERSION);
  report_registers();
  report_kernel_place();
  // ESI as recorded at entry is taken as the physical address of the boot_params block.
  report_boot_params(payload_entry_state.esi);
  report_pci_functions();
  report_tpm_pcr9();
  report_self_checks(checks);
  // Only the self-checks decide the exit status; reporting problems such as an unmapped block do
  // not fail the run.
  finish(checks.all());
}

// The compiler may emit calls to these for copies and clears.
extern "C" void* memset(void* dest, int value, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(value);
  return dest;
}
extern "C" void* memcpy(void* dest, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}
