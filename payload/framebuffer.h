#pragma once
// Test picture on the framebuffer that screen_info describes.
#include "image/boot_params.h"

// Eight vertical bars of equal width, left to right: white, yellow, cyan,
// green, magenta, red, blue, black (full intensity per channel).
void draw_test_picture(const screen_info& si);
