// microMIPS32 code as the PIC32MM, MZ and MK cores run it: the integer, control and privileged
// instructions of release 3 and 5, in 16 and 32 bits; no floating point, DSP, COP2 or 64-bit
// instructions, which are listed as "???".
#pragma once

#include <cstdint>

#include "isa/instruction.h"

// The finding of a row and a target, which both passes ask of every instruction: kept inline,
// so that the first pass, which reads only the flow and the target, pays for no more.
namespace micromips {

constexpr uint32_t bits(uint32_t code, unsigned high, unsigned low) {
  return (code >> low) & ((1u << (high - low + 1)) - 1);
}

// The manual's opcode tables: the major opcode picks an instruction or a pool, and a pool's
// minor field picks within it. A key names one table entry; its rows stand together.
constexpr uint32_t kPool32a = 0x00;   // major opcodes
constexpr uint32_t kPool32b = 0x08;   //
constexpr uint32_t kPool32i = 0x10;   //
constexpr uint32_t kPool32c = 0x18;   //
constexpr uint32_t kPool32axf = 0x3C; // POOL32A minor opcode

constexpr uint32_t kMajorKeys = 64;
constexpr uint32_t kPool32aKeys = kMajorKeys;          // by bits 5-0
constexpr uint32_t kPool32axfKeys = kPool32aKeys + 64; // by bits 10-6
constexpr uint32_t kPool32iKeys = kPool32axfKeys + 32; // by bits 25-21
constexpr uint32_t kPool32bKeys = kPool32iKeys + 32;   // by bits 15-12
constexpr uint32_t kPool32cKeys = kPool32bKeys + 16;   // by bits 15-12
constexpr uint32_t kWideKeys = kPool32cKeys + 16;

// Where a major opcode's keys begin and the field that picks among them (none but for a pool),
// so that a key is found without a jump by the major opcode.
struct PoolField {
  uint16_t keys;
  uint8_t shift;
  uint8_t mask;
};

struct PoolFields {
  PoolField major[kMajorKeys];
};

constexpr PoolFields makePoolFields() {
  PoolFields fields{};
  for (uint32_t major = 0; major < kMajorKeys; ++major)
    fields.major[major] = {static_cast<uint16_t>(major), 0, 0};
  fields.major[kPool32a] = {kPool32aKeys, 0, 0x3F};
  fields.major[kPool32i] = {kPool32iKeys, 21, 0x1F};
  fields.major[kPool32b] = {kPool32bKeys, 12, 0xF};
  fields.major[kPool32c] = {kPool32cKeys, 12, 0xF};
  return fields;
}

inline constexpr PoolFields kPoolFields = makePoolFields();

// 000000 ... xxxxx 111100, 000000 ... mmmmmm, 010000 mmmmm ..., 001000 ... mmmm ..., 011000 ...
constexpr uint32_t wideKey(uint32_t code) {
  const PoolField& field = kPoolFields.major[bits(code, 31, 26)];
  const uint32_t key = field.keys + ((code >> field.shift) & field.mask);
  return key == kPool32aKeys + kPool32axf ? kPool32axfKeys + bits(code, 10, 6) : key;
}

// The rows of one key: [begin, end), and the row that every code of the key matches when
// there is one such (most keys hold one row, whose mask is the fields that choose the key).
struct Span {
  uint8_t begin;
  uint8_t end;
  uint8_t row; // that row, kNoRow for a key without rows, or kScanRows
};

constexpr uint8_t kScanRows = kNoRow - 1;

template <uint32_t kKeys> struct Index { Span spans[kKeys]; };

// The row of every 16-bit code, found once when the program is built: both passes find a
// 16-bit instruction's row in one look.
struct NarrowRows {
  uint8_t row[1 << 16];
};

// Where a row's target lies: none, a 7-, 10- or 16-bit offset in halfwords, or a jump's index.
enum class Reach : uint8_t { kNone, kBranch7, kBranch10, kBranch16, kJump, kJumpExchange };

// What the first pass reads of a row; by the row, and no flow for kNoRow.
struct RowFlows {
  RowFlow flow;
  Reach reach;
};

struct Flows {
  RowFlows row[kNoRow + 1];
};

extern const Index<kWideKeys> kWideIndex;
extern const NarrowRows kNarrowRows;
extern const Flows kNarrowFlows;
extern const Flows kWideFlows;

// The row of a 32-bit code whose key holds rows to compare, or kNoRow.
uint8_t scanWideRows(uint32_t code);

// The length from the major opcode: those whose low three bits are 1, 2 or 3 take 16 bits.
constexpr bool isWide(uint16_t first) {
  const uint32_t low = bits(first, 12, 10);
  return low == 0 || low > 3;
}

// The row of the 16-bit or 32-bit table that the halfwords from `first` on make, or kNoRow.
// Both are looked up and one kept: a choice by the length, which follows no pattern in the
// code, would be a jump that the processor mostly fails to foresee.
inline uint8_t findRow(uint16_t first, uint16_t second, bool wide) {
  const uint32_t code = static_cast<uint32_t>(first) << 16 | second;
  const uint8_t row = wide ? kWideIndex.spans[wideKey(code)].row : kNarrowRows.row[first];
  return row != kScanRows ? row : scanWideRows(code);
}

// Where a branch or jump at `address` leads.
inline uint32_t targetOf(Reach reach, uint32_t address, uint32_t code) {
  const auto relative = [](uint32_t next, int halfwords) {
    return next + (static_cast<uint32_t>(halfwords) << 1);
  };
  switch (reach) {
  // 100011 sss iiiiiii
  case Reach::kBranch7: return relative(address + 2, signExtend(bits(code, 6, 0), 7));
  // 110011 iiiiiiiiii
  case Reach::kBranch10: return relative(address + 2, signExtend(bits(code, 9, 0), 10));
  // oooooo ttttt sssss iiiiiiiiiiiiiiii
  case Reach::kBranch16: return relative(address + 4, signExtend(bits(code, 15, 0), 16));
  // oooooo jjjjjjjjjjjjjjjjjjjjjjjjjj
  case Reach::kJump: return ((address + 4) & 0xF8000000) | bits(code, 25, 0) << 1;
  default: return ((address + 4) & 0xF0000000) | bits(code, 25, 0) << 2; // jalx
  }
}

} // namespace micromips

// The instruction at `address`. length: 2 or 4 bytes; 0 when it needs a second halfword that
// `halves` lacks. code: the 16-bit instruction, or first << 16 | second for a 32-bit one.
// A branch or jump with a target says so in `flow` and `target` (even, modulo 2^32); a jalx's
// flow goes into the other set, its target being MIPS32 code.
Instruction decodeMicroMips(uint32_t address, const CodeHalves& halves);

// The same as far as the first pass asks: the length, code, row, flow and target; no register
// written and no address formed.
[[gnu::always_inline]] inline Instruction decodeMicroMipsFlow(uint32_t address,
                                                              const CodeHalves& halves) {
  const bool wide = micromips::isWide(halves.first);
  if (!halves.hasSecond && wide) return noInstruction(halves.first, 0);
  const uint32_t code =
      wide ? static_cast<uint32_t>(halves.first) << 16 | halves.second : halves.first;
  Instruction instruction = noInstruction(code, wide ? 4 : 2);
  instruction.row = micromips::findRow(halves.first, halves.second, wide);
  const micromips::RowFlows& row =
      (wide ? micromips::kWideFlows : micromips::kNarrowFlows).row[instruction.row];
  instruction.flow = row.flow;
  if (instruction.hasTarget()) instruction.target = micromips::targetOf(row.reach, address, code);
  return instruction;
}

// The text of a decoded instruction at `text`, not terminated; returns where it ends: the
// mnemonic and, when it has operands, a tab and the operands. A branch or jump ends with its
// target as "0x%08X", behind which the line's writer puts the label. At most 38 characters.
char* formatMicroMips(char* text, uint32_t address, const Instruction& instruction);
