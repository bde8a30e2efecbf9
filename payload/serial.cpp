#include "payload/serial.h"

#include "payload/port_io.h"

namespace {
constexpr uint16_t COM1 = 0x3f8;
constexpr uint16_t REG_DATA = 0, REG_IER = 1, REG_FCR = 2, REG_LCR = 3, REG_MCR = 4, REG_LSR = 5;
constexpr uint8_t LCR_DLAB = 0x80, LCR_8N1 = 0x03;
constexpr uint8_t LSR_THR_EMPTY = 0x20;
constexpr uint16_t DIVISOR_115200 = 1;
// Bounded wait, so a machine without a UART still finishes its run.
constexpr uint32_t TX_SPIN_LIMIT = 100000;
}  // namespace

void serial_init() {
  outb(COM1 + REG_IER, 0);
  outb(COM1 + REG_LCR, LCR_DLAB);
  outb(COM1 + REG_DATA, DIVISOR_115200 & 0xff);
  outb(COM1 + REG_IER, DIVISOR_115200 >> 8);
  outb(COM1 + REG_LCR, LCR_8N1);
  outb(COM1 + REG_FCR, 0x07);  // FIFO on, both cleared
  outb(COM1 + REG_MCR, 0x03);  // DTR, RTS
}

void serial_put_char(char c) {
  for (uint32_t spin = 0; spin < TX_SPIN_LIMIT; ++spin)
    if (inb(COM1 + REG_LSR) & LSR_THR_EMPTY) break;
  outb(COM1 + REG_DATA, static_cast<uint8_t>(c));
}

void serial_put_string(const char* s) {
  while (*s) serial_put_char(*s++);
}
