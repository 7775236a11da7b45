// The addresses that straight-line code builds in registers: an upper half from lui completed
// by an addiu, an ori or a load's or store's offset, in MIPS32 and microMIPS code; MIPS16e's
// PC-relative load of a literal word. A label, a heading or a write of the register ends what
// is known of it; a delay slot belongs to the branch before it.
#pragma once

#include <cstdint>

#include "isa/instruction.h"

struct RegisterTracker {
  uint32_t value[32];
  uint32_t known;  // a bit a register
  RowFlow pending; // the flow whose delay slot comes next
  bool inDelaySlot;
};

// Nothing is known, as at a label or a heading.
void forgetRegisters(RegisterTracker* tracker);

// Feeds the instruction of `set` after those before it. `literal` is the word a PC-relative
// load reads, when `hasLiteral`. True with `*formed` when it completes an address.
bool trackInstruction(RegisterTracker* tracker, InstructionSet set, const Instruction& instruction,
                      bool hasLiteral, uint32_t literal, uint32_t* formed);
