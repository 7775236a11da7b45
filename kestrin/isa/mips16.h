// MIPS16e as a PIC32MX runs it (a MIPS32r2 core with the MIPS16e ASE, without MIPS16e2): the
// 16-bit instructions, the EXTEND-prefixed 32-bit forms and JAL/JALX.
#pragma once

#include <cstdint>

#include "isa/instruction.h"

// The instruction at `address`. length: 2 or 4 bytes; 0 when it needs a second halfword that
// `halves` lacks. code: the 16-bit instruction, or first << 16 | second for a 32-bit one.
// branches/target: a branch or jump whose target gets a label (the target instruction's even
// address, modulo 2^32); exchanges: a jalx, whose target is MIPS32 code; loads/literal: a
// PC-relative load of the aligned word at `literal`.
Instruction decodeMips16(uint32_t address, const CodeHalves& halves);

// The same as far as the first pass asks: the length, code, row, flow and target, and a load's
// literal; no register written and no address formed.
Instruction decodeMips16Flow(uint32_t address, const CodeHalves& halves);

// The text of a decoded instruction at `text`, not terminated; returns where it ends: the
// mnemonic and, when it has operands, a tab and the operands. A branch or jump ends with its
// target, behind which the line's writer puts the label. At most kInstructionSize - 12
// characters.
char* formatMips16(char* text, uint32_t address, const Instruction& instruction);
