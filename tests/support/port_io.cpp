// Host stand-ins for the port instructions: a host process must never reach
// real I/O ports, so a test that forgets to install its own accessor table
// stops here instead of faulting somewhere less clear.
#include <stdio.h>
#include <stdlib.h>

#include "extract/console.h"

namespace {
[[noreturn]] void refuse(const char* name) {
  fprintf(stderr, "%s called in a host test: install a recording port_accessors table\n", name);
  abort();
}
}  // namespace

u8 port_read8(u16) { refuse("port_read8"); }
void port_write8(u8, u16) { refuse("port_write8"); }
void port_write16(u16, u16) { refuse("port_write16"); }
