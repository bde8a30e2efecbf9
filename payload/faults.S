/* Exception entry points: once the kernel runs at its virtual addresses, a
 * processor exception is reported on the serial line (payload_fault) instead
 * of ending in a silent triple fault. */

#define CODE_SEL 0x10
#define GATE_INTERRUPT 0x8e00
#define VECTORS 32

	.macro STUB n
fault_stub_\n:
	.if (\n == 8) || ((\n >= 10) && (\n <= 14)) || (\n == 17) || (\n == 21) || (\n == 29) || (\n == 30)
	.else
	pushl $0                         /* no error code from the processor */
	.endif
	pushl $\n
	jmp fault_common
	.endm

	.text
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	STUB \n
	.endr

fault_common:
	pushal
	pushl %esp                       /* struct fault_frame* */
	cld
	call payload_fault
1:	cli
	hlt
	jmp 1b

/* void install_fault_handlers(void): fills and loads the interrupt table. */
	.globl install_fault_handlers
install_fault_handlers:
	pushl %ebx
	xorl %ecx, %ecx
2:	movl fault_stub_table(,%ecx,4), %eax
	movl %eax, %edx
	andl $0xffff, %eax
	orl $(CODE_SEL << 16), %eax
	andl $0xffff0000, %edx
	orl $GATE_INTERRUPT, %edx
	movl %eax, fault_idt(,%ecx,8)
	movl %edx, fault_idt + 4(,%ecx,8)
	incl %ecx
	cmpl $VECTORS, %ecx
	jb 2b
	movl $fault_idt, fault_idt_desc + 2
	lidt fault_idt_desc
	popl %ebx
	ret

	.section .rodata
	.balign 4
fault_stub_table:
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	.long fault_stub_\n
	.endr

	.data
	.balign 4
	.word 0
fault_idt_desc:
	.word VECTORS * 8 - 1
	.long 0

	.bss
	.balign 8
fault_idt:
	.fill VECTORS * 8, 1, 0
