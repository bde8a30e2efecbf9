#pragma once
// The PCI functions as configuration space shows them after the hand-over,
// read through the 0xCF8/0xCFC mechanism, so that tests can compare what
// the loader handed over (and what it changed) with the hardware.
void report_pci_functions();
