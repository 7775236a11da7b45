#include "instruction.h"

namespace {

// How a MIPS32 opcode changes the flow: only these get a target and its label.
enum class Flow : uint8_t { kNone, kBranch, kJump, kRegimm };

constexpr Flow flowOf(uint32_t opcode) {
  switch (opcode) {
  case 1: return Flow::kRegimm;  // bltz, bgez, bltzal, bgezal by rt
  case 2:                        // j
  case 3:                        // jal
  case 29: return Flow::kJump;   // jalx
  case 4:                        // beq
  case 5:                        // bne
  case 6:                        // blez, whatever rt holds
  case 7:                        // bgtz
  case 20:                       // beql
  case 21:                       // bnel
  case 22:                       // blezl
  case 23: return Flow::kBranch; // bgtzl
  default: return Flow::kNone;
  }
}

constexpr uint32_t kJalxOpcode = 29;

// REGIMM rt values that are branches kestrin decodes; bltzl, bgezl and the traps are not.
constexpr bool isRegimmBranch(uint32_t rt) {
  return rt == 0 || rt == 1 || rt == 16 || rt == 17;
}

} // namespace

// oooooo sssss ttttt ddddd hhhhh ffffff
//                  iiiiiiiiiiiiiiii
//        jjjjjjjjjjjjjjjjjjjjjjjjjj
void splitMIPSCode(uint32_t word, MipsFields* fields) {
  fields->opcode = word >> 26;
  fields->rs = (word >> 21) & 0x1F;
  fields->rt = (word >> 16) & 0x1F;
  fields->rd = (word >> 11) & 0x1F;
  fields->shamt = (word >> 6) & 0x1F;
  fields->funct = word & 0x3F;
  fields->immediate = static_cast<uint16_t>(word & 0xFFFF);
  fields->target = word & 0x03FFFFFF;
}

uint32_t branchTarget(uint32_t address, uint16_t immediate) {
  const uint32_t offset = static_cast<uint32_t>(static_cast<int16_t>(immediate)) << 2;
  return address + 4 + offset;
}

// The jump stays in the 256 MB region of the word after it (its delay slot).
uint32_t jumpTarget(uint32_t address, uint32_t target) {
  return ((address + 4) & 0xF0000000) + (target << 2);
}

Instruction decodeMips32(uint32_t address, const MipsFields& fields, uint32_t word) {
  Instruction instruction{word, 4, false, false, false, 0, 0, 0};
  switch (flowOf(fields.opcode)) {
  case Flow::kNone: break;
  case Flow::kRegimm:
    if (!isRegimmBranch(fields.rt)) break;
    [[fallthrough]];
  case Flow::kBranch:
    instruction.branches = true;
    instruction.target = branchTarget(address, fields.immediate);
    break;
  case Flow::kJump:
    instruction.branches = true;
    instruction.target = jumpTarget(address, fields.target);
    instruction.exchanges = fields.opcode == kJalxOpcode;
    break;
  }
  return instruction;
}

Instruction decodeMips32(uint32_t address, uint32_t word) {
  MipsFields fields;
  splitMIPSCode(word, &fields);
  return decodeMips32(address, fields, word);
}
