// Multiboot v1 entry of the legacy-road test loader.
#define MB_MAGIC 0x1badb002
#define MB_FLAGS 0x00000003	// page-aligned modules, memory map

	.section .multiboot, "a"
	.balign 4
	.long MB_MAGIC, MB_FLAGS, -(MB_MAGIC + MB_FLAGS)

	.text
	.globl _start
_start:
	cli
	cld
	// Our own flat segments, with the selectors a real-mode setup uses.
	lgdt gdt_operand
	ljmp $0x10, $1f
1:	movl $0x18, %ecx
	movl %ecx, %ds
	movl %ecx, %es
	movl %ecx, %fs
	movl %ecx, %gs
	movl %ecx, %ss
	movl $stack_top, %esp
	pushl %ebx		// Multiboot information
	pushl %eax		// boot magic
	call loader_main
2:	hlt
	jmp 2b

// Enters the image at code32_start the way a 32-bit boot-protocol loader
// does: flat segments (the ones QEMU's Multiboot start left: code 0x10,
// data 0x18), interrupts off, ESI = boot parameter block. Other registers
// are set to junk so the image cannot rely on them.
	.globl enter_image
enter_image:
	movl 4(%esp), %eax	// code32_start
	movl 8(%esp), %esi	// boot parameter block
	movl $0xdeadbeef, %ebx
	movl %ebx, %ecx
	movl %ebx, %edx
	movl %ebx, %edi
	movl %ebx, %ebp
	movl $0x7000, %esp
	std			// the image must clear it itself
	jmp *%eax

	.data
	.balign 8
gdt:
	.quad 0, 0
	.quad 0x00cf9a000000ffff
	.quad 0x00cf92000000ffff
gdt_operand:
	.word gdt_operand - gdt - 1
	.long gdt

	.bss
	.balign 16
	.skip 16384
stack_top:

	.section .note.GNU-stack, "", @progbits
