#include "decoders.h"

#include "decoder.h"
#include "micromips.h"
#include "mips16.h"

Instruction decodeInstruction(InstructionSet set, uint32_t address, const CodeHalves& halves) {
  switch (set) {
  case InstructionSet::kMips16e: return decodeMips16(address, halves);
  case InstructionSet::kMicroMips: return decodeMicroMips(address, halves);
  case InstructionSet::kMips32: break;
  }
  if (!halves.hasSecond) return noInstruction(halves.first, 0);
  return decodeMips32(address, static_cast<uint32_t>(halves.second) << 16 | halves.first);
}

char* formatInstructionText(char* text, InstructionSet set, uint32_t address,
                            const Instruction& instruction) {
  switch (set) {
  case InstructionSet::kMips16e: return formatMips16(text, address, instruction);
  case InstructionSet::kMicroMips: return formatMicroMips(text, address, instruction);
  case InstructionSet::kMips32: break;
  }
  return formatMips32(text, instruction);
}
