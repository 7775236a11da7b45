// The one decoder and printer over the three instruction sets.
#include "isa/decoders.h"

#include "isa/decoder.h"
#include "isa/micromips.h"
#include "isa/mips16.h"

// Hands an instruction to the printer of its set; `row` is only an index into that set's table, so
// another `set` would pick an unrelated mnemonic.
char* formatInstructionText(char* text, InstructionSet set, uint32_t address,
                            const Instruction& instruction) {
  switch (set) {
  case InstructionSet::kMips16e: return formatMips16(text, address, instruction);
  case InstructionSet::kMicroMips: return formatMicroMips(text, address, instruction);
  // Breaks to the return after the switch, so every path returns a text end.
  case InstructionSet::kMips32: break;
  }
  return formatMips32(text, instruction);
}
