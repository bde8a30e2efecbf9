#pragma once
// The setup_data list of the boot parameter block.
#include "image/boot_params.h"

// Appends node at the tail of the list. Nodes are 32-bit physical
// addresses here: the walk follows the low half of each `next`.
void efi_append_setup_data(boot_params* block, setup_data_node* node);
