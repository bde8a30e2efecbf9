#include "image/build_constants.h"

// Zero in the object; the image builder writes the real values into this
// section of the linked image, next to the payload they describe.
extern "C" __attribute__((section(".rodata.build_constants"), used))
const build_constants image_build_constants = {0, 0, 0, 0};
