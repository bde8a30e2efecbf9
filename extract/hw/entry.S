// The legacy road's 32-bit entry at code32_start. It finds where it was
// loaded, moves the image to the top of the decompression buffer so that
// the payload can be decoded in place, and continues in the moved copy,
// which runs the extraction driver and jumps into the payload kernel.
//
// Everything is reached relative to the running code: a call/pop gives the
// run-time address of a label, and link-time distances from that label
// (PC-relative fixups resolved by the linker) give every other address.

// Boot parameter block fields read or used here.
#define BP_SCRATCH_END		0x1e8	// end of the 4-byte scratch field
#define BP_KERNEL_ALIGNMENT	0x230
#define BP_INIT_SIZE		0x260

#define CORE_DATA_SELECTOR	0x18
#define MIN_OUTPUT_ADDRESS	0x1000000
#define CORE_STACK_SIZE		4096

	.code32
	.section .text.entry, "ax"
	.globl protected_mode_entry
	.hidden protected_mode_entry
	.type protected_mode_entry, @function
protected_mode_entry:
	cld
	cli
	// A one-word stack in scratch gives us our own address.
	leal BP_SCRATCH_END(%esi), %esp
	call 1f
1:	popl %edx

	// Our own descriptor table before anything depends on the loader's.
	leal (core_gdt - 1b)(%edx), %eax
	movl %eax, 2(%eax)
	lgdt (%eax)
	movl $CORE_DATA_SELECTOR, %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %fs
	movl %eax, %gs
	movl %eax, %ss

	// Output address: the load address rounded up to kernel_alignment,
	// never below 16 MiB. Alignment 0 rounds to 0 and so gives 16 MiB.
	leal (protected_mode_entry - 1b)(%edx), %edi
	movl BP_KERNEL_ALIGNMENT(%esi), %eax
	leal -1(%eax), %ecx
	leal (%edi,%ecx), %ebp
	notl %ecx
	andl %ecx, %ebp
	cmpl $MIN_OUTPUT_ADDRESS, %ebp
	jae 2f
	movl $MIN_OUTPUT_ADDRESS, %ebp
2:
	// The moved image ends where the decompression buffer ends; EAX is
	// the distance of the move, EDX becomes label 1 in the moved copy.
	movl %ebp, %ebx
	addl BP_INIT_SIZE(%esi), %ebx
	leal (image_end - 1b)(%edx), %eax
	negl %eax
	addl %ebx, %eax
	addl %eax, %edx

	// The stack stays the one word in scratch until the copy is done:
	// the moved copy's stack can lie on words not yet copied. ESP keeps
	// the block's address meanwhile.
	pushl $0
	popfl
	leal (protected_mode_entry - 1b)(%edx), %edi
	movl %edi, %esi
	subl %eax, %esi
	cmpl %esi, %edi
	jb copy_head_first

	// The copy starts at or above the original: last word first, so that
	// no word is overwritten before it is read.
	leal (image_init_end - 4 - 1b)(%edx), %edi
	movl %edi, %esi
	subl %eax, %esi
	leal (protected_mode_entry - 1b)(%edx), %ecx
	negl %ecx
	leal 4(%edi,%ecx), %ecx
	shrl $2, %ecx
	std
	rep movsl
	cld

	// Runs in the old copy after a downward copy and in the moved one
	// after an upward copy. From here on nothing in the old copy is
	// used: decoding may overwrite it.
moved_copy_complete:
	leal -BP_SCRATCH_END(%esp), %esi
	leal (core_stack_top - 1b)(%edx), %esp
	leal (core_gdt - 1b)(%edx), %eax
	movl %eax, 2(%eax)
	lgdt (%eax)
	leal (moved_image_entry - 1b)(%edx), %eax
	jmp *%eax

	// Runs in the moved copy, with ESI and EDI where the head copy
	// stopped: the rest of the initialised part, first word first.
copy_rest:
	leal (image_init_end - 1b)(%edx), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	rep movsl
	jmp moved_copy_complete

	// The copy starts below the original: an upward copy is right for
	// the data, but it would overwrite this code while it runs. So the
	// head of the image is copied first, up to the word that holds the
	// copying instructions (rep movsl and the jump, which end the head):
	// the copy then ends below them however short the distance of the
	// move. The rest, that word included, is copied by the head's moved
	// copy.
copy_head_first:
	movl $((copy_head_end - protected_mode_entry) / 4 - 1), %ecx
	leal (copy_rest - 1b)(%edx), %eax
	.p2align 2, 0x90
copy_head_last_word:
	rep movsl
	jmp *%eax
copy_head_end:
	.if copy_head_end - copy_head_last_word - 4
	.error "the copying instructions must fill the head's last word"
	.endif
	.size protected_mode_entry, . - protected_mode_entry

// Runs in the moved copy: EBX = its image end, EBP = output address,
// ESI = boot parameter block, ESP = top of its core stack. Lives in .text,
// after the payload, because decoding overwrites the copy's first bytes.
	.text
	.type moved_image_entry, @function
moved_image_entry:
	call 1f
1:	popl %edx
	leal (image_init_end - 1b)(%edx), %edi
	leal (bss_end + 3 - 1b)(%edx), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	xorl %eax, %eax
	rep stosl

	subl $8, %esp			// keeps the call 16-byte aligned
	pushl %ebp
	pushl %esi
	call extraction_main
	addl $16, %esp

	xorl %ebx, %ebx
	jmp *%eax
	.size moved_image_entry, . - moved_image_entry

// Entry 0 doubles as the GDTR operand; its base is written at run time.
	.section .data.core_gdt, "aw"
	.type core_gdt, @object
core_gdt:
	.word 0x1f			// limit: four entries
	.long 0				// base
	.word 0
	.quad 0
	.quad 0x00cf9a000000ffff	// 0x10: flat 32-bit code, ring 0
	.quad 0x00cf92000000ffff	// 0x18: flat 32-bit data, ring 0
	.size core_gdt, . - core_gdt

	.section .bss.core_stack, "aw", @nobits
	.type core_stack, @object
core_stack:
	.skip CORE_STACK_SIZE
core_stack_top:
	.size core_stack, . - core_stack

	.section .note.GNU-stack, "", @progbits
