// Stand-in for the 32-bit entry until the real one lands: a loader that
// jumps to code32_start stops here instead of running into the payload.
	.section .text.entry, "ax"
	.code32
	.globl protected_mode_entry
	.hidden protected_mode_entry
protected_mode_entry:
	cli
1:	hlt
	jmp 1b
