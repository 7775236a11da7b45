// MIPS16e as a PIC32MX runs it (a MIPS32r2 core with the MIPS16e ASE, without MIPS16e2): the
// 16-bit instructions, the EXTEND-prefixed 32-bit forms and JAL/JALX.
#pragma once

#include <cstdint>

#include "isa/instruction.h"

// The instruction at `address`. length: 2 or 4 bytes; 0 when it needs a second halfword that
// `halves` lacks. code: the 16-bit instruction, or first << 16 | second for a 32-bit one.
// flow/target: a branch or jump whose target gets a label (the target instruction's even
// address, modulo 2^32), a jalx's flow going into the other set, its target MIPS32 code;
// loads/literal: a PC-relative load of the aligned word at `literal`.
Instruction decodeMips16(uint32_t address, const CodeHalves& halves);

// The finding of a 16-bit instruction's row and flow, which both passes ask of nearly every
// instruction: kept inline, so that the first pass, which reads only the flow, the target and
// a load's literal, pays for no more.
namespace mips16 {

// The row of every 16-bit instruction, found once when the program is built, in parts of
// kShortRowPartSize instructions.
constexpr uint32_t kShortRowPartBits = 13;
constexpr uint32_t kShortRowPartSize = 1u << kShortRowPartBits;

struct ShortRowPart {
  uint8_t row[kShortRowPartSize];
};

extern const ShortRowPart* const kShortRowParts[(1u << 16) >> kShortRowPartBits];

inline uint8_t shortRowOf(uint16_t op) {
  return kShortRowParts[op >> kShortRowPartBits]->row[op & (kShortRowPartSize - 1)];
}

// A row's flow, and whether its instruction leads to a target or loads a literal.
struct RowFlows {
  RowFlow flow;
  bool reaches;
};

struct Flows {
  RowFlows row[kNoRow + 1];
};

extern const Flows kFlows;

// The target or the literal of `instruction` at `address`, whose row reaches one.
void findReach(uint32_t address, Instruction* instruction);

// JAL, JALX and an EXTEND pair: 32 bits.
constexpr bool isWide(uint16_t first) {
  const uint32_t major = first >> 11;
  return major == 3 || major == 30;
}

// The first pass's decoding of a 32-bit instruction.
Instruction decodeWideFlow(uint32_t address, const CodeHalves& halves);

} // namespace mips16

// The same as far as the first pass asks: the length, code, row, flow and target, and a load's
// literal; no register written and no address formed.
[[gnu::always_inline]] inline Instruction decodeMips16Flow(uint32_t address,
                                                           const CodeHalves& halves) {
  if (mips16::isWide(halves.first)) return mips16::decodeWideFlow(address, halves);
  Instruction instruction = noInstruction(halves.first, 2);
  instruction.row = mips16::shortRowOf(halves.first);
  const mips16::RowFlows& row = mips16::kFlows.row[instruction.row];
  instruction.flow = row.flow;
  if (row.reaches) mips16::findReach(address, &instruction);
  return instruction;
}

// The text of a decoded instruction at `text`, not terminated; returns where it ends: the
// mnemonic and, when it has operands, a tab and the operands. A branch or jump ends with its
// target, behind which the line's writer puts the label. At most kInstructionSize - 12
// characters.
char* formatMips16(char* text, uint32_t address, const Instruction& instruction);
