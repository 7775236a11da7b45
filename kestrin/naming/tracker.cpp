// The register tracker over the decoder's answers, and the few immediates it reads itself.
#include "naming/tracker.h"

namespace {

// The instructions that start or complete an address, by their fixed bits.
enum class Builds : uint8_t { kNothing, kUpper, kAdd, kOr };

struct BuildRow {
  InstructionSet set;
  uint32_t match;
  uint32_t mask;
  Builds builds;
  uint8_t targetShift; // the register written, from the code
  uint8_t sourceShift; // the register read
};

// MIPS32 lui/addiu/ori; microMIPS' 32-bit lui/addiu32/ori32, their first halfword high.
constexpr BuildRow kBuildRows[] = {
    {InstructionSet::kMips32, 0x3C000000, 0xFFE00000, Builds::kUpper, 16, 0},
    {InstructionSet::kMips32, 0x24000000, 0xFC000000, Builds::kAdd, 16, 21},
    {InstructionSet::kMips32, 0x34000000, 0xFC000000, Builds::kOr, 16, 21},
    {InstructionSet::kMicroMips, 0x41A00000, 0xFFE00000, Builds::kUpper, 16, 0},
    {InstructionSet::kMicroMips, 0x30000000, 0xFC000000, Builds::kAdd, 21, 16},
    {InstructionSet::kMicroMips, 0x50000000, 0xFC000000, Builds::kOr, 21, 16},
};

const BuildRow* buildRowOf(InstructionSet set, const Instruction& instruction) {
  if (instruction.length != 4) return nullptr;
  for (const BuildRow& row : kBuildRows)
    if (row.set == set && (instruction.code & row.mask) == row.match) return &row;
  return nullptr;
}

bool isKnown(const RegisterTracker& tracker, unsigned reg) {
  return reg < 32 && ((tracker.known >> reg) & 1) != 0;
}

void setRegister(RegisterTracker* tracker, unsigned reg, uint32_t value) {
  if (reg == 0 || reg >= 32) return;
  tracker->value[reg] = value;
  tracker->known |= 1u << reg;
}

void clearRegister(RegisterTracker* tracker, unsigned reg) {
  if (reg < 32) tracker->known &= ~(1u << reg);
}

// What a call leaves: the registers its callee keeps ($s0-$s7, $gp, $sp, $fp).
constexpr uint32_t kCalleeSaved = 0xFF0000u | 1u << 28 | 1u << 29 | 1u << 30;

// After a flow has taken effect (its delay slot run): a jump or a return leaves no straight
// line, a call keeps only what its callee keeps, a branch's fall-through goes on.
void takeFlow(RegisterTracker* tracker, const RowFlow& flow) {
  switch (flow.kind) {
  case Flow::kNone:
  case Flow::kBranch: break;
  case Flow::kCall:
  case Flow::kIndirectCall: tracker->known &= kCalleeSaved; break;
  case Flow::kJump:
  case Flow::kReturn:
  case Flow::kIndirectJump: tracker->known = 0; break;
  }
}

// The address `row` completes, and what it leaves in its register.
bool buildWith(RegisterTracker* tracker, const BuildRow& row, uint32_t code, uint32_t* formed) {
  const unsigned target = (code >> row.targetShift) & 31;
  const unsigned source = (code >> row.sourceShift) & 31;
  const uint32_t immediate = code & 0xFFFF;
  if (row.builds == Builds::kUpper) {
    setRegister(tracker, target, immediate << 16);
    return false;
  }
  if (!isKnown(*tracker, source)) {
    clearRegister(tracker, target);
    return false;
  }
  const uint32_t base = tracker->value[source];
  *formed = row.builds == Builds::kAdd ? base + static_cast<uint32_t>(signExtend(immediate, 16))
                                       : base | immediate;
  setRegister(tracker, target, *formed);
  return true;
}

// MIPS16e's decoder does not say which register an instruction writes: what a PC-relative load
// puts in its rx (bits 10-8 of its last halfword) holds for the next instruction alone.
bool formMips16Address(RegisterTracker* tracker, const Instruction& instruction, bool hasLiteral,
                       uint32_t literal, uint32_t* formed) {
  bool completes = false;
  if (!instruction.loads && instruction.base != kNoRegister &&
      isKnown(*tracker, instruction.base)) {
    *formed = tracker->value[instruction.base] + static_cast<uint32_t>(instruction.offset);
    completes = true;
  }
  tracker->known = 0;
  if (!instruction.loads || !hasLiteral) return completes;
  setRegister(tracker, kCompressedRegisters[(instruction.code >> 8) & 7], literal);
  *formed = literal;
  return true;
}

constexpr uint8_t kSp = 29;
constexpr uint8_t kGp = 28;
constexpr uint32_t kMicroMipsPairs = 0x08; // POOL32B: lwp, lwm and their stores

// microMIPS' decoder does not say which register an instruction writes either. A load or store
// off a tracked register forgets the register its rt field names (the loaded one or, for a
// store, one that it only reads); a branch and a nop write none; anything else may write any.
void forgetMicroMipsWrites(RegisterTracker* tracker, const Instruction& instruction) {
  const uint32_t code = instruction.code;
  if (instruction.flow.kind == Flow::kBranch || code == 0x0C00 || code == 0) return;
  const bool memory =
      instruction.base != kNoRegister && instruction.base != kSp && instruction.base != kGp;
  if (memory && instruction.length == 4 && code >> 26 != kMicroMipsPairs) {
    clearRegister(tracker, (code >> 21) & 31);
    return;
  }
  if (memory && instruction.length == 2) {
    constexpr uint8_t kStored[8] = {0, 17, 2, 3, 4, 5, 6, 7};
    clearRegister(tracker, kCompressedRegisters[(code >> 7) & 7]);
    clearRegister(tracker, kStored[(code >> 7) & 7]);
    return;
  }
  tracker->known = 0;
}

bool formAddress(RegisterTracker* tracker, InstructionSet set, const Instruction& instruction,
                 bool hasLiteral, uint32_t literal, uint32_t* formed) {
  if (set == InstructionSet::kMips16e)
    return formMips16Address(tracker, instruction, hasLiteral, literal, formed);
  if (const BuildRow* row = buildRowOf(set, instruction))
    return buildWith(tracker, *row, instruction.code, formed);
  bool completes = false;
  if (instruction.base != kNoRegister && isKnown(*tracker, instruction.base)) {
    *formed = tracker->value[instruction.base] + static_cast<uint32_t>(instruction.offset);
    completes = true;
  }
  clearRegister(tracker, instruction.writes);
  if (set == InstructionSet::kMicroMips) forgetMicroMipsWrites(tracker, instruction);
  return completes;
}

} // namespace

void forgetRegisters(RegisterTracker* tracker) {
  tracker->known = 0;
  tracker->pending = kNoFlow;
  tracker->inDelaySlot = false;
}

bool trackInstruction(RegisterTracker* tracker, InstructionSet set, const Instruction& instruction,
                      bool hasLiteral, uint32_t literal, uint32_t* formed) {
  const bool completes = formAddress(tracker, set, instruction, hasLiteral, literal, formed);
  if (tracker->inDelaySlot) {
    takeFlow(tracker, tracker->pending);
    tracker->inDelaySlot = false;
  }
  if (instruction.flow.delaySlot) {
    tracker->pending = instruction.flow;
    tracker->inDelaySlot = true;
  } else {
    takeFlow(tracker, instruction.flow);
  }
  return completes;
}
