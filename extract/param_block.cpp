/*
 * Defines the one boot_params pointer that both entry paths fill.
 */
#include "extract/param_block.h"

boot_params* param_block_ptr;
