#pragma once
// Bus-master shutdown before the exit from boot services, on request
// (efi=disable_early_pci_dma): drivers behind bridges are stopped first,
// then no bridge forwards DMA any more.
void efi_quiesce_pci_bridges();
