/* The program flash of a PIC32MX seen through kseg0, and its data memory. */
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  kseg0_program_mem (rx) : ORIGIN = 0x9D000000, LENGTH = 0x10000
  kseg0_data_mem (rw)    : ORIGIN = 0x80000000, LENGTH = 0x8000
}

SECTIONS
{
  .text :
  {
    *(.text.reset)
    *(.text .text.*)
  } > kseg0_program_mem

  .rodata :
  {
    *(.rodata .rodata.*)
  } > kseg0_program_mem

  .bss (NOLOAD) :
  {
    _bss_start = .;
    *(.sbss .sbss.* .bss .bss.* COMMON)
    . = ALIGN(4);
    _bss_end = .;
  } > kseg0_data_mem

  _gp = ORIGIN(kseg0_data_mem) + 0x7FF0;
  _stack_top = ORIGIN(kseg0_data_mem) + LENGTH(kseg0_data_mem);

  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
