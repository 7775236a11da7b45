// The text of MIPS32 instructions: mnemonic and operands, from the decoder tables.
#pragma once

#include <cstdint>

#include "instruction.h"

// The longest text with a seven-digit label fits, and so does the block of table text (see
// textwriters.h) stored from any place where such a text begins.
constexpr unsigned kInstructionSize = 50;

// Writes the text of the word split into `fields` at `text`, not terminated, and returns where
// it ends. A branch or jump ends with its target, behind which the line's writer puts the label.
char* formatMips32(char* text, const MipsFields& fields, const Instruction& instruction);

// The text of a word with opcode 0, terminated, into a buffer of kInstructionSize characters.
void processRtype(char* text, const MipsFields* fields);
