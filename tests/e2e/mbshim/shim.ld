/* Test-only Multiboot shim, loaded by QEMU at its link address. Code and
 * data in segments of their own, so that no segment is writable and
 * executable at once. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(shim_entry)
PHDRS {
  text PT_LOAD FLAGS(5);   /* read, execute */
  data PT_LOAD FLAGS(6);   /* read, write */
}
SECTIONS {
  . = 0x100000;
  .text : { KEEP(*(.multiboot)) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(4096);
  .data : { *(.data .data.*) } :data
  .bss : { *(.bss .bss.* COMMON) } :data
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}
