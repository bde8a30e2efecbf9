#pragma once
// Where the decoder sends its failure messages. The legacy road passes
// fatal_error (never returns); the UEFI road passes a routine that prints a
// warning and returns, after which the decoder gives up with -1.
using error_callback = void (*)(const char* message);
