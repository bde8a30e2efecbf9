/* Linked at 8 MiB: above the image loaded at 1 MiB, below the
 * decompression buffers at and above 16 MiB. QEMU puts the Multiboot
 * module (the boot image) right after it. */
ENTRY(_start)
SECTIONS {
  . = 0x800000;
  .text : { KEEP(*(.multiboot)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.eh_frame .note .note.* .comment) }
}
