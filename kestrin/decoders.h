// The decoders of the three instruction sets behind the one question that both passes ask in
// every set, what the instruction at an address is, and one printer of its text.
#pragma once

#include <cstdint>

#include "instruction.h"

// The instruction of `set` at `address`. An instruction whose second halfword is missing has
// length 0: its bytes are no instruction.
Instruction decodeInstruction(InstructionSet set, uint32_t address, const CodeHalves& halves);

// The text of `instruction`, decoded from `set` at `address`, printed from its row at `text`,
// not terminated; returns where it ends. A branch or jump ends with its target.
char* formatInstructionText(char* text, InstructionSet set, uint32_t address,
                            const Instruction& instruction);
