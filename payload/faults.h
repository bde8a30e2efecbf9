#pragma once
// Processor exceptions after the switch to virtual addresses end the run with
// a report of the fault (fault.* keys) and the failure status.
#include <stdint.h>

struct fault_frame {
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;  // pushal
  uint32_t vector, error;
  uint32_t eip, cs, eflags;  // pushed by the processor
};

extern "C" void install_fault_handlers();
extern "C" [[noreturn]] void payload_fault(const fault_frame* frame);
