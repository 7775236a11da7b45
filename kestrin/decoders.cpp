#include "decoders.h"

#include "decoder.h"
#include "micromips.h"
#include "mips16.h"

char* formatInstructionText(char* text, InstructionSet set, uint32_t address,
                            const Instruction& instruction) {
  switch (set) {
  case InstructionSet::kMips16e: return formatMips16(text, address, instruction);
  case InstructionSet::kMicroMips: return formatMicroMips(text, address, instruction);
  case InstructionSet::kMips32: break;
  }
  return formatMips32(text, instruction);
}
