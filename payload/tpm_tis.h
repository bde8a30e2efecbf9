#pragma once
// Reads PCR 9 of the SHA-256 bank from a TPM 2.0 behind the TIS registers
// of locality 0 (one TPM2_PCR_Read) and reports it, so that a test can
// replay the event log it was handed against the TPM itself.
void report_tpm_pcr9();
