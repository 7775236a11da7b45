/* The reset code in boot flash; with MICROMIPS, a stretch of microMIPS marked by a local label
   as a PIC32MZ's start-up code has it. */
	.section .reset,"ax",@progbits
	.set noreorder
	.globl _reset
	.ent _reset
_reset:
	la $t0, main_loop
	jr $t0
	nop
	.end _reset
#ifdef MICROMIPS
	.set micromips
__reset_micromips_isa:
	nop
	nop
	.set nomicromips
__reset_switch_isa:
	nop
#endif
