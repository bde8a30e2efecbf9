/*
 * Byte and word port I/O with in and out. Ports go in DX or as an 8-bit immediate.
 */
#include "extract/console.h"

u8 port_read8(u16 port) {
  u8 value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void port_write8(u8 value, u16 port) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void port_write16(u16 value, u16 port) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }
