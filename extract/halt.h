#pragma once
// Stops the processor for good. The target links the real halt loop
// (extract/hw/halt.cpp); host tests link a replacement that returns control
// to the test (tests/support).
extern "C" [[noreturn]] void halt_forever();
