// microMIPS32 code as the PIC32MM, MZ and MK cores run it: the integer, control and privileged
// instructions of release 3 and 5, in 16 and 32 bits; no floating point, DSP, COP2 or 64-bit
// instructions, which are listed as "???".
#pragma once

#include <cstdint>

#include "isa/instruction.h"

// The instruction at `address`. length: 2 or 4 bytes; 0 when it needs a second halfword that
// `halves` lacks. code: the 16-bit instruction, or first << 16 | second for a 32-bit one.
// A branch or jump with a target says so in `branches` and `target` (even, modulo 2^32); a jalx
// also sets `exchanges`, its target being MIPS32 code.
Instruction decodeMicroMips(uint32_t address, const CodeHalves& halves);

// The same as far as the first pass asks: the length, code, row, flow and target; no register
// written and no address formed.
Instruction decodeMicroMipsFlow(uint32_t address, const CodeHalves& halves);

// The text of a decoded instruction at `text`, not terminated; returns where it ends: the
// mnemonic and, when it has operands, a tab and the operands. A branch or jump ends with its
// target as "0x%08X", behind which the line's writer puts the label. At most 38 characters.
char* formatMicroMips(char* text, uint32_t address, const Instruction& instruction);
