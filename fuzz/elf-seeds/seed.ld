/* Boot flash, program flash with a gap between code and constants, configuration words, and
   RAM that the HEX file does not hold. */
ENTRY(_reset)
PHDRS { boot PT_LOAD; program PT_LOAD; ram PT_LOAD; config PT_LOAD; }
SECTIONS {
  .reset 0xBFC00000 : { *(.reset) } :boot
  .config 0xBFC02FF0 : { LONG(0xFFFFFFFF) LONG(0x7FFFFFFF) } :config
  .text 0x9D000000 : { *(.text.main) *(.text*) } :program
  .rodata ALIGN(64) : { *(.rodata*) } :program
  .bss 0xA0000000 : { *(.bss*) *(COMMON) } :ram
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) *(.note*)
                *(.data*) }
}
