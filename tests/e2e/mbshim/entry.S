/* Multiboot v1 entry of the test shim, and the jump into the payload kernel
 * with a register state the report must echo. */
#define MB_MAGIC 0x1BADB002
#define MB_FLAGS 0x00000003          /* page-aligned modules, memory map */

	.section .multiboot, "a"
	.balign 4
	.long MB_MAGIC, MB_FLAGS, -(MB_MAGIC + MB_FLAGS)

	.text
	.globl shim_entry
shim_entry:
	cli
	movl $shim_stack_top, %esp
	pushl %ebx                   /* Multiboot information */
	pushl %eax                   /* magic */
	call shim_main
1:	hlt
	jmp 1b

/* void shim_enter_kernel(const shim_handover* h): never returns. */
	.globl shim_enter_kernel
shim_enter_kernel:
	movl 4(%esp), %ebx
	lgdt shim_gdt_desc
	ljmp $0x08, $2f
2:	movl $0x10, %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %ss
	movl $0x18, %eax
	movl %eax, %fs
	movl $0x20, %eax
	movl %eax, %gs
	movl 36(%ebx), %esp
	pushl 32(%ebx)               /* eflags */
	pushl 0(%ebx)                /* entry address */
	movl 4(%ebx), %eax
	movl 12(%ebx), %ecx
	movl 16(%ebx), %edx
	movl 20(%ebx), %esi
	movl 24(%ebx), %edi
	movl 28(%ebx), %ebp
	movl 8(%ebx), %ebx
	popl (jump_target)
	popfl
	jmp *(jump_target)

	.data
	.balign 8
	.globl shim_gdt
shim_gdt:
	.quad 0
	.quad 0x00cf9a000000ffff     /* 0x08 code */
	.quad 0x00cf92000000ffff     /* 0x10 data */
	.quad 0x00cf92000000ffff     /* 0x18 data */
	.quad 0x00cf92000000ffff     /* 0x20 data */
shim_gdt_end:
	.balign 4
	.word 0
	.globl shim_gdt_desc
shim_gdt_desc:
	.word shim_gdt_end - shim_gdt - 1
	.long shim_gdt
jump_target:
	.long 0

	.bss
	.balign 16
	.fill 0x4000, 1, 0
shim_stack_top:
