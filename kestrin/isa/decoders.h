// The decoders of the three instruction sets behind the question that both passes ask in every
// set, what the instruction at an address is (the first pass its flow alone), and one printer of
// its text.
#pragma once

#include <cstdint>

#include "isa/decoder.h"
#include "isa/instruction.h"
#include "isa/micromips.h"
#include "isa/mips16.h"

// The instruction of `set` at `address`. An instruction whose second halfword is missing has
// length 0: its bytes are no instruction. Inline, for the MIPS32 words that make most programs.
[[gnu::always_inline]] inline Instruction decodeInstruction(InstructionSet set, uint32_t address,
                                                            const CodeHalves& halves) {
  switch (set) {
  case InstructionSet::kMips16e: return decodeMips16(address, halves);
  case InstructionSet::kMicroMips: return decodeMicroMips(address, halves);
  case InstructionSet::kMips32: break;
  }
  if (!halves.hasSecond) return noInstruction(halves.first, 0);
  return decodeMips32(address, static_cast<uint32_t>(halves.second) << 16 | halves.first);
}

// The same as far as the first pass asks, which collects targets, literal pools and jump
// tables, and as far as the line's text needs: the length, code, row, flow and target, and a
// MIPS16e load's literal. The compressed sets leave out the register written and the address
// formed (kNoRegister).
[[gnu::always_inline]] inline Instruction decodeFlow(InstructionSet set, uint32_t address,
                                                     const CodeHalves& halves) {
  switch (set) {
  case InstructionSet::kMips16e: return decodeMips16Flow(address, halves);
  case InstructionSet::kMicroMips: return decodeMicroMipsFlow(address, halves);
  case InstructionSet::kMips32: break;
  }
  return decodeInstruction(set, address, halves);
}

// The text of `instruction`, decoded from `set` at `address`, printed from its row at `text`,
// not terminated; returns where it ends. A branch or jump ends with its target.
char* formatInstructionText(char* text, InstructionSet set, uint32_t address,
                            const Instruction& instruction);
