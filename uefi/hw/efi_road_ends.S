// Target-only ends of the UEFI road. cdecl; 32-bit protected mode as the
// firmware runs it, flat segments, paging off.

  .text
  .code32

// void efi_jump_to_kernel(u32 entry, boot_params* block)
// A jump, not a call: the payload kernel reads only ESI.
  .globl efi_jump_to_kernel
  .hidden efi_jump_to_kernel
  .type efi_jump_to_kernel, @function
efi_jump_to_kernel:
  movl 4(%esp), %eax
  movl 8(%esp), %esi
  jmp *%eax
  .size efi_jump_to_kernel, . - efi_jump_to_kernel

// void efi_stop_after_exit(efi_status status)
// The stop after a failure once ExitBootServices has been called: firmware
// services may be gone, so nothing is printed. A debugger sees EAX = the
// status, EDX = 0x0eb5dead and EIP inside this loop.
  .globl efi_stop_after_exit
  .hidden efi_stop_after_exit
  .type efi_stop_after_exit, @function
efi_stop_after_exit:
  movl 4(%esp), %eax
  movl $0x0eb5dead, %edx
  cli
1:
  hlt
  jmp 1b
  .size efi_stop_after_exit, . - efi_stop_after_exit

  .section .note.GNU-stack, "", @progbits
