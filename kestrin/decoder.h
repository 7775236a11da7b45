// MIPS32 instructions: their rows, one per instruction as the manual's opcode tables give it,
// what a word is when decoded from them, and its text printed from its row.
#pragma once

#include <cstdint>

#include "instruction.h"

// The fields of one MIPS32 instruction word; every field is filled for every word.
struct MipsFields {
  uint32_t opcode;    // bits 31-26
  uint32_t rs;        // bits 25-21
  uint32_t rt;        // bits 20-16
  uint32_t rd;        // bits 15-11
  uint32_t shamt;     // bits 10-6
  uint32_t funct;     // bits 5-0
  uint16_t immediate; // bits 15-0, raw: each use reads it signed or unsigned
  uint32_t target;    // bits 25-0
};

void splitMIPSCode(uint32_t word, MipsFields* fields);

// The MIPS32 word at `address`: its row, how it changes the flow and where to, the register it
// writes and the address it forms.
Instruction decodeMips32(uint32_t address, uint32_t word);

// Writes the text of a decoded word at `text`, not terminated, and returns where it ends. A
// branch or jump ends with its target, behind which the line's writer puts the label.
char* formatMips32(char* text, const Instruction& instruction);

// The text of a word with opcode 0, terminated, into a buffer of kInstructionSize characters.
void processRtype(char* text, const MipsFields* fields);
