/* Test-only Multiboot shim, loaded by QEMU at its link address. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(shim_entry)
SECTIONS {
  . = 0x100000;
  .text : { KEEP(*(.multiboot)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}
