/* Pairs of one absolute word (R_386_32, moved by the relocation list) and
 * one PC-relative word (R_386_PC32, position independent by itself) naming
 * the same address, in both load segments. After a correct relocation the
 * two agree for every pair: absolute == address of the relative word + its
 * value. */

#define PAIR(target) .long target; .long (target) - .

	.text
	.globl reloc_probe_locate
/* void reloc_probe_locate(uint32_t out[2]): run-time addresses of the text
 * and data tables, found without any absolute address. */
reloc_probe_locate:
	call 1f
1:	popl %eax
	movl 4(%esp), %ecx
	leal (text_probe_table - 1b)(%eax), %edx
	movl %edx, (%ecx)
	leal (data_probe_table - 1b)(%eax), %edx
	movl %edx, 4(%ecx)
	ret

	.section .rodata
	.balign 4
text_probe_table:
	.long (text_probe_end - text_probe_table - 4) / 8
	PAIR(payload_entry)
	PAIR(payload_main)
	PAIR(reloc_probe_locate)
	PAIR(text_probe_table)
	PAIR(payload_entry_state + 0x10)
	PAIR(page_directory)
	PAIR(bss_end)
	PAIR(kernel_end)
text_probe_end:

	.data
	.balign 4
data_probe_table:
	.long (data_probe_end - data_probe_table - 4) / 8
	PAIR(payload_entry)
	PAIR(text_probe_table + 4)
	PAIR(data_probe_table)
	PAIR(kernel_gdt)
	PAIR(page_directory + 0xffc)
	PAIR(bss_start)
	PAIR(kernel_end - 4)
data_probe_end:
