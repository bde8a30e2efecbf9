#include "uefi/option_flags.h"

// Initialised data: the PE entry's clearing of the zero-initialised area
// leaves it alone.
u8 nokaslr_flag = 1;

u8 noinitrd_flag;
s32 mem_encrypt_request;
u8 nochunk_flag;
u8 novamap_flag;
u8 nosoftreserve_flag;
u8 disable_early_pci_dma_flag;
