// The register tracker over the decoder's and operationOf's answers, and the few register fields
// it reads itself.
#include "naming/tracker.h"

#include <initializer_list>

#include "isa/operations.h"

namespace {

bool isKnown(const RegisterTracker& tracker, unsigned reg) {
  return reg < 32 && ((tracker.known >> reg) & 1) != 0;
}

// The stack pointer's addresses name no object: it is never tracked.
constexpr unsigned kStackPointer = 29;

void setRegister(RegisterTracker* tracker, unsigned reg, uint32_t value) {
  if (reg == 0 || reg == kStackPointer || reg >= 32) return;
  tracker->value[reg] = value;
  tracker->known |= 1u << reg;
}

void clearRegister(RegisterTracker* tracker, unsigned reg) {
  if (reg < 32) tracker->known &= ~(1u << reg);
}

// After a flow has taken effect (its delay slot run): a jump or a return leaves no straight
// line, a call keeps only what its callee keeps, a branch's fall-through goes on.
void takeFlow(RegisterTracker* tracker, const RowFlow& flow) {
  switch (flow.kind) {
  case Flow::kNone:
  case Flow::kBranch: break;
  case Flow::kCall:
  case Flow::kIndirectCall: tracker->known &= kKeptAcrossCall; break;
  case Flow::kJump:
  case Flow::kReturn:
  case Flow::kIndirectJump: tracker->known = 0; break;
  }
}

// What an instruction does toward an address: lui, addiu or ori, in MIPS32 or as microMIPS'
// 32-bit forms; else kOther. A MIPS32 lui with a register in its rs field, which the decoder
// still lists as lui, is no compiler's and starts nothing.
Operation addressOperation(InstructionSet set, const Instruction& instruction) {
  if (set == InstructionSet::kMips16e || instruction.length != 4) return {Op::kOther, 0, 0, 0, 0};
  const Operation op = operationOf(set, 0, instruction);
  const bool builds =
      op.op == Op::kSetAddress || op.op == Op::kAddAddress || op.op == Op::kOrAddress;
  if (!builds || (set == InstructionSet::kMips32 && op.op == Op::kSetAddress &&
                  (instruction.code >> 21 & 31) != 0))
    return {Op::kOther, 0, 0, 0, 0};
  return op;
}

// The address that `op`, one of addressOperation's, completes, and what it leaves in its
// register.
bool buildWith(RegisterTracker* tracker, const Operation& op, uint32_t* formed) {
  if (op.op == Op::kSetAddress) {
    setRegister(tracker, op.target, op.immediate);
    return false;
  }
  if (!isKnown(*tracker, op.a)) {
    clearRegister(tracker, op.target);
    return false;
  }
  const uint32_t base = tracker->value[op.a];
  *formed = op.op == Op::kAddAddress ? base + op.immediate : base | op.immediate;
  setRegister(tracker, op.target, *formed);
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

// microMIPS' decoder does not say which register an instruction writes: its major opcode
// tells where the written register's field lies. An opcode missing here may write any.
enum class Field : uint8_t {
  kNone,      // writes no register (a store, a branch, a nop)
  kLow3,      // a 3-bit register at bits 9-7
  kLow5,      // a 5-bit register at bits 9-5
  kLow3At1,   // a 3-bit register at bits 3-1 (addu16, subu16)
  kPair,      // movep: two of $a0-$a3, $s5, $s6
  kHigh5,     // a 32-bit instruction's rt at bits 25-21
  kThreeHigh, // POOL32A: any of bits 25-21, 20-16 and 15-11
};

struct WrittenField {
  uint8_t length; // of the instruction
  uint8_t major;  // its top six bits
  Field field;
};

constexpr WrittenField kMicroMipsWrites[] = {
    {2, 0x01, Field::kLow3At1},   // addu16, subu16
    {2, 0x02, Field::kLow3},      // lbu16
    {2, 0x03, Field::kLow5},      // move16
    {2, 0x09, Field::kLow3},      // sll16, srl16
    {2, 0x0A, Field::kLow3},      // lhu16
    {2, 0x0B, Field::kLow3},      // andi16
    {2, 0x12, Field::kLow5},      // lwsp16
    {2, 0x13, Field::kLow5},      // addius5 (addiusp writes $sp, never tracked)
    {2, 0x19, Field::kLow3},      // lwgp
    {2, 0x1A, Field::kLow3},      // lw16
    {2, 0x1B, Field::kLow3},      // addiur2, addiur1sp
    {2, 0x21, Field::kPair},      // movep
    {2, 0x22, Field::kNone},      // sb16
    {2, 0x23, Field::kNone},      // beqz16
    {2, 0x2A, Field::kNone},      // sh16
    {2, 0x2B, Field::kNone},      // bnez16
    {2, 0x32, Field::kNone},      // swsp16
    {2, 0x33, Field::kNone},      // b16
    {2, 0x3A, Field::kNone},      // sw16
    {2, 0x3B, Field::kLow3},      // li16
    {4, 0x00, Field::kThreeHigh}, // POOL32A: register operations, shifts, ins, ext, mfc0
    {4, 0x04, Field::kHigh5},     // addi32
    {4, 0x05, Field::kHigh5},     // lbu32
    {4, 0x06, Field::kNone},      // sb32
    {4, 0x07, Field::kHigh5},     // lb32
    {4, 0x0D, Field::kHigh5},     // lhu32
    {4, 0x0E, Field::kNone},      // sh32
    {4, 0x0F, Field::kHigh5},     // lh32
    {4, 0x1C, Field::kHigh5},     // xori32
    {4, 0x24, Field::kHigh5},     // slti32
    {4, 0x25, Field::kNone},      // beq32
    {4, 0x2C, Field::kHigh5},     // sltiu32
    {4, 0x2D, Field::kNone},      // bne32
    {4, 0x34, Field::kHigh5},     // andi32
    {4, 0x3E, Field::kNone},      // sw32
    {4, 0x3F, Field::kHigh5},     // lw32
};

void clearField(RegisterTracker* tracker, uint32_t code, Field field) {
  switch (field) {
  case Field::kNone: break;
  case Field::kLow3: clearRegister(tracker, kCompressedRegisters[(code >> 7) & 7]); break;
  case Field::kLow5: clearRegister(tracker, (code >> 5) & 31); break;
  case Field::kLow3At1: clearRegister(tracker, kCompressedRegisters[(code >> 1) & 7]); break;
  case Field::kPair:
    for (const unsigned reg : {4u, 5u, 6u, 7u, 21u, 22u})
      clearRegister(tracker, reg);
    break;
  case Field::kHigh5: clearRegister(tracker, (code >> 21) & 31); break;
  case Field::kThreeHigh:
    for (const unsigned shift : {21u, 16u, 11u})
      clearRegister(tracker, (code >> shift) & 31);
    break;
  }
}

void forgetMicroMipsWrites(RegisterTracker* tracker, const Instruction& instruction) {
  const uint32_t code = instruction.code;
  if (instruction.flow.kind == Flow::kBranch || code == 0x0C00 || code == 0) return;
  const uint32_t major = instruction.length == 2 ? code >> 10 : code >> 26;
  for (const WrittenField& row : kMicroMipsWrites)
    if (row.length == instruction.length && row.major == major)
      return clearField(tracker, code, row.field);
  tracker->known = 0;
}

bool formAddress(RegisterTracker* tracker, InstructionSet set, const Instruction& instruction,
                 const Operation& op, bool hasLiteral, uint32_t literal, uint32_t* formed) {
  if (set == InstructionSet::kMips16e)
    return formMips16Address(tracker, instruction, hasLiteral, literal, formed);
  if (op.op != Op::kOther) return buildWith(tracker, op, formed);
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
  // Most lines meet registers of which nothing is known, and start nothing.
  const Operation op = addressOperation(set, instruction);
  const bool starts = instruction.loads || op.op == Op::kSetAddress;
  const bool completes = (tracker->known != 0 || starts) &&
                         formAddress(tracker, set, instruction, op, hasLiteral, literal, formed);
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
