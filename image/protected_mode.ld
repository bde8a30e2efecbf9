/* The protected-mode image: one position-independent blob whose offset 0 is
 * protected_mode_entry. Code reaches everything relative to itself, so the
 * image runs wherever a loader or the firmware puts it, and the legacy road
 * can move it to the top of the decompression buffer.
 *
 * Order, and why:
 *   .text.entry        protected_mode_entry must be byte 0 (code32_start).
 *   payload            the LZMA stream. Decoding in place writes upward from
 *                      the buffer start through this area, so the entry code
 *                      before it is overwritten by decoding: whatever runs
 *                      after unpack_payload must live in .text, after the
 *                      payload, and the image builder sizes init_size so
 *                      that no write reaches past the payload.
 *   code, read-only data (build constants first, patched by the builder)
 *   initialised data   the core GDT first; 4 KiB aligned so that the PE view
 *                      can map code read-only and data writable.
 *   checksum slot      last 4 bytes of the initialised part, which ends on a
 *                      512-byte boundary (PE file alignment).
 *   zero-initialised   the core stack first; cleared by both roads, never
 *                      stored in the file.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(protected_mode_entry)
EXTERN(efi_firmware_entry)

PHDRS {
  code PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  dynamic PT_DYNAMIC;
}

SECTIONS {
  . = 0;

  .text : {
    KEEP(*(.text.entry))
    KEEP(*(.payload))
    *(.text .text.*)
  } :code
  .plt : { *(.plt) *(.plt.*) *(.iplt) } :code
  ASSERT(SIZEOF(.plt) == 0, "calls through a PLT in the protected-mode image")

  .rodata : {
    KEEP(*(.rodata.build_constants))
    *(.rodata .rodata.*)
  } :code

  /* A position-independent link always produces these; with no run-time
   * fixups they carry nothing the image uses. .rel.dyn stays visible so that
   * the link check can refuse any relocation in it. */
  .dynsym   : { *(.dynsym) } :code
  .dynstr   : { *(.dynstr) } :code
  .hash     : { *(.hash) } :code
  .gnu.hash : { *(.gnu.hash) } :code
  .gnu.version   : { *(.gnu.version) } :code
  .gnu.version_d : { *(.gnu.version_d) } :code
  .gnu.version_r : { *(.gnu.version_r) } :code
  .rel.dyn  : { *(.rel.dyn) *(.rel.*) } :code
  ASSERT(SIZEOF(.rel.dyn) == 0, "the protected-mode image needs run-time fixups: some code or data holds an absolute address")
  .dynamic  : { *(.dynamic) } :code :dynamic

  . = ALIGN(4096);
  image_data_start = .;
  .data : {
    KEEP(*(.data.core_gdt))
    *(.data .data.*)
    *(.got) *(.got.plt) *(.igot.plt)
  } :data

  /* Constructors would never run: refuse them instead of dropping them
   * (kept, so that unused-section collection cannot drop them unseen). */
  .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.* .preinit_array)) } :data
  ASSERT(SIZEOF(.init_array) == 0, "global constructors in the protected-mode image: they would never run")
  .fini_array : { KEEP(*(.fini_array .fini_array.* .dtors .dtors.*)) } :data
  ASSERT(SIZEOF(.fini_array) == 0, "destructors in the protected-mode image: they would never run")

  .checksum ALIGN(. + 4, 512) - 4 : {
    image_checksum = .;
    LONG(0)
  } :data
  image_init_end = .;

  .bss (NOLOAD) : {
    bss_start = .;
    KEEP(*(.bss.core_stack))
    *(.bss .bss.*)
    *(COMMON)
    *(.dynbss)
    bss_end = .;
  } :data
  image_end = ALIGN(4096);

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .note .note.* .comment .interp)
  }
}
