#pragma once
// COM1, polled: the kernel's only output channel besides the screen.
#include <stdint.h>

void serial_init();
void serial_put_char(char c);
void serial_put_string(const char* s);
