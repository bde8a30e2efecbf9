/* Entry of the example payload kernel.
 *
 * The loader jumps here at its output address + entry offset, with paging off
 * (or identity paging), ESI = boot parameter block and the kernel NOT at its
 * link address. Until paging is on, this code must not use any absolute
 * address: it finds its own position with call/pop and reaches its data with
 * PC-relative distances ("sym - 1b", which the linker resolves as R_386_PC32
 * and the relocation list therefore leaves alone). The first absolute
 * address it uses is the far jump into the virtual mapping, so a relocation
 * list applied wrongly sends it astray right there. */

#define SAVE_EAX    0x00
#define SAVE_EBX    0x04
#define SAVE_ECX    0x08
#define SAVE_EDX    0x0c
#define SAVE_ESI    0x10
#define SAVE_EDI    0x14
#define SAVE_EBP    0x18
#define SAVE_ESP    0x1c
#define SAVE_EFLAGS 0x20
#define SAVE_CS     0x24
#define SAVE_DS     0x28
#define SAVE_ES     0x2c
#define SAVE_FS     0x30
#define SAVE_GS     0x34
#define SAVE_SS     0x38
#define SAVE_GDTR   0x3c
#define SAVE_CR0    0x44
#define SAVE_CR3    0x48
#define SAVE_CR4    0x4c
#define SAVE_LOAD   0x50
#define SAVE_SIZE   0x54

#define CODE_SEL 0x10
#define DATA_SEL 0x18
#define VIRT_OFFSET 0xC0000000
#define PDE_4M 0x83              /* present, writable, 4 MiB page */
#define IDENTITY_PDES 768        /* 0 .. 3 GiB */
#define ALIAS_LIMIT 0x40000000   /* physical range the alias can hold */
#define CR0_PG 0x80000000
#define CR4_PSE 0x10
#define CR4_PAE 0x20
#define STACK_SIZE 0x4000

	.section .text.entry, "ax"
	.code32
	.globl payload_entry
payload_entry:
	/* 8 bytes below the loader's ESP are used and given back. None of
	 * these instructions changes a flag. */
	pushfl
	call 1f
1:	xchgl %eax, (%esp)               /* eax = run-time address of 1b */
	leal (payload_entry_state - 1b)(%eax), %eax
	movl %ebx, SAVE_EBX(%eax)
	movl %ecx, SAVE_ECX(%eax)
	movl %edx, SAVE_EDX(%eax)
	movl %esi, SAVE_ESI(%eax)
	movl %edi, SAVE_EDI(%eax)
	movl %ebp, SAVE_EBP(%eax)
	popl SAVE_EAX(%eax)
	popl SAVE_EFLAGS(%eax)
	movl %esp, SAVE_ESP(%eax)
	xorl %ecx, %ecx
	movl %ecx, SAVE_CS(%eax)
	movl %ecx, SAVE_DS(%eax)
	movl %ecx, SAVE_ES(%eax)
	movl %ecx, SAVE_FS(%eax)
	movl %ecx, SAVE_GS(%eax)
	movl %ecx, SAVE_SS(%eax)
	movw %cs, SAVE_CS(%eax)
	movw %ds, SAVE_DS(%eax)
	movw %es, SAVE_ES(%eax)
	movw %fs, SAVE_FS(%eax)
	movw %gs, SAVE_GS(%eax)
	movw %ss, SAVE_SS(%eax)
	sgdt SAVE_GDTR(%eax)
	movl %cr0, %ecx
	movl %ecx, SAVE_CR0(%eax)
	movl %cr3, %ecx
	movl %ecx, SAVE_CR3(%eax)
	movl %cr4, %ecx
	movl %ecx, SAVE_CR4(%eax)

	cli
	cld
	call 6f                          /* a fresh anchor: ebp = run-time 6b */
6:	popl %ebp
	leal (payload_entry - 6b)(%ebp), %ebx
	movl %ebx, SAVE_LOAD(%eax)       /* ebx = physical load address */

	/* Nothing decoded the .bss for us: clear it before the stack in it
	 * is used. */
	leal (bss_start - 6b)(%ebp), %edi
	leal (bss_end - 6b)(%ebp), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	xorl %eax, %eax
	rep stosl
	leal (boot_stack_top - 6b)(%ebp), %esp

	/* Own descriptor table, at its physical address for now. */
	leal (kernel_gdt - 6b)(%ebp), %eax
	leal (kernel_gdt_desc - 6b)(%ebp), %edx
	movl %eax, 2(%edx)
	lgdt (%edx)
	/* No interrupt table of our own: any fault becomes a triple fault,
	 * which ends the run at once instead of wandering in firmware. */
	leal (null_idt_desc - 6b)(%ebp), %edx
	lidt (%edx)
	movl $DATA_SEL, %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %fs
	movl %eax, %gs
	movl %eax, %ss

	/* Page directory: identity for 0 .. 3 GiB, and the kernel's own
	 * physical range once more at VIRT_OFFSET + physical. */
	leal (page_directory - 6b)(%ebp), %edi
	xorl %ecx, %ecx
2:	movl %ecx, %eax
	shll $22, %eax
	orl $PDE_4M, %eax
	movl %eax, (%edi,%ecx,4)
	incl %ecx
	cmpl $IDENTITY_PDES, %ecx
	jb 2b
	movl %ebx, %ecx                  /* first 4 MiB block of the kernel */
	andl $0xffc00000, %ecx
	leal (kernel_end - payload_entry)(%ebx), %edx
	addl $0x3fffff, %edx
	andl $0xffc00000, %edx           /* end of the last block */
3:	movl %ecx, %eax
	orl $PDE_4M, %eax
	movl %ecx, %esi
	shrl $22, %esi
	movl %eax, (IDENTITY_PDES * 4)(%edi,%esi,4)
	addl $0x400000, %ecx
	cmpl $ALIAS_LIMIT, %ecx          /* the alias ends at 4 GiB */
	jae 7f
	cmpl %edx, %ecx
	jb 3b
7:

	/* Leave whatever paging the firmware had, then turn on ours. */
	movl %cr0, %eax
	andl $~CR0_PG, %eax
	movl %eax, %cr0
	movl %cr4, %eax
	orl $CR4_PSE, %eax
	andl $~CR4_PAE, %eax
	movl %eax, %cr4
	movl %edi, %cr3
	movl %cr0, %eax
	orl $CR0_PG, %eax
	movl %eax, %cr0

	/* First absolute address: the virtual one, relocated. */
	ljmp $CODE_SEL, $virtual_entry

virtual_entry:
	movl $boot_stack_top, %esp
	xorl %ebp, %ebp
	call payload_main
4:	cli
	hlt
	jmp 4b

	/* Where the code finds itself now, for the kernel's checks. */
	.globl current_eip_probe
current_eip_probe:
	call 5f
5:	popl %eax
	subl $(5b - current_eip_probe), %eax
	ret

	.data
	.balign 4
	.globl payload_entry_state
payload_entry_state:
	.fill SAVE_SIZE, 1, 0

	.balign 8
	.globl kernel_gdt
kernel_gdt:
	.quad 0
	.quad 0
	.quad 0x00cf9a000000ffff         /* 0x10 flat 32-bit code */
	.quad 0x00cf92000000ffff         /* 0x18 flat 32-bit data */
kernel_gdt_end:
	.balign 4
	.word 0
kernel_gdt_desc:
	.word kernel_gdt_end - kernel_gdt - 1
	.long 0
	.word 0
null_idt_desc:
	.word 0
	.long 0

	.bss
	.balign 4096
	.globl page_directory
page_directory:
	.fill 4096, 1, 0
	.balign 16
boot_stack:
	.fill STACK_SIZE, 1, 0
boot_stack_top:
