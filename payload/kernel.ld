/* The example payload kernel: linked to run at virtual 0xC1000000, loaded at
 * physical 0x1000000. A loader may place it at any other 2 MiB-aligned
 * address; the relocation list (from --emit-relocs) moves its absolute words.
 * Text and data sit in separate load segments so that segment placement is
 * exercised too. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(payload_entry_phys)

KERNEL_VIRT = 0xC1000000;
VIRT_TO_PHYS = 0xC0000000;

PHDRS {
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS {
  . = KERNEL_VIRT;
  .text : AT(ADDR(.text) - VIRT_TO_PHYS) {
    kernel_start = .;
    KEEP(*(.text.entry))
    *(.text .text.*)
  } :text
  .rodata : AT(ADDR(.rodata) - VIRT_TO_PHYS) {
    *(.rodata .rodata.*)
  } :text

  . = ALIGN(4096);
  .data : AT(ADDR(.data) - VIRT_TO_PHYS) {
    *(.data .data.*)
  } :data
  .bss (NOLOAD) : AT(ADDR(.bss) - VIRT_TO_PHYS) {
    bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    bss_end = .;
    . = ALIGN(4096);
    kernel_end = .;
  } :data

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.got .got.plt .igot.plt) }
}

payload_entry_phys = payload_entry - VIRT_TO_PHYS;
