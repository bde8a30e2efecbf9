// The layouts of image/boot_params.h are checked at compile time; compiling
// this unit with the core flags proves them for the target's ABI.
#include "image/boot_params.h"
