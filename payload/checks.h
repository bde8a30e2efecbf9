#pragma once
// The kernel's checks of itself; their results decide the exit status.

struct self_checks {
  bool runs_at_link;   // executing at the relocated virtual addresses of the load
  bool reloc_tables;   // absolute words agree with their PC-relative twins
  bool data_intact;    // initialised data arrived in the second load segment
  bool bss_clear;      // the .bss the kernel relies on reads zero
  bool all() const { return runs_at_link && reloc_tables && data_intact && bss_clear; }
};

self_checks run_self_checks();
void report_self_checks(const self_checks& checks);
