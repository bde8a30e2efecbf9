#include "extract/halt.h"

// hlt with the interrupt flag as it is: where interrupts are on, each one
// wakes the processor only for it to halt again.
extern "C" [[noreturn]] void halt_forever() {
  for (;;) asm volatile("hlt");
}
