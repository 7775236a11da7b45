// MIPS32 instructions: their rows, one per instruction as the manual's opcode tables give it,
// what a word is when decoded from them, and its text printed from its row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isa/instruction.h"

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

// The decoding half of the MIPS32 rows, which both passes ask of every word: kept inline, so
// that a pass that reads only the flow and the target pays for no more.
namespace mips32 {

constexpr uint32_t bits(uint32_t word, unsigned high, unsigned low) {
  return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// The manual's opcode tables: the opcode picks an instruction or a group, and a group's field
// picks within it. A key names one table entry; its rows stand together.
constexpr uint32_t kSpecial = 0;
constexpr uint32_t kRegimm = 1;
constexpr uint32_t kSpecial2 = 28;
constexpr uint32_t kSpecial3 = 31;
constexpr uint32_t kBshfl = 32;     // SPECIAL3 funct of seb, seh and wsbh
constexpr uint32_t kEretFunct = 24; // a coprocessor's funct, whatever rs holds

constexpr uint32_t kSpecialKeys = 0;                   // by funct
constexpr uint32_t kRegimmKeys = kSpecialKeys + 64;    // by rt
constexpr uint32_t kCopKeys = kRegimmKeys + 32;        // by rs, and eret's of its own
constexpr uint32_t kSpecial2Keys = kCopKeys + 33;      // by funct
constexpr uint32_t kSpecial3Keys = kSpecial2Keys + 64; // by funct
constexpr uint32_t kBshflKeys = kSpecial3Keys + 64;    // by shamt
constexpr uint32_t kOpcodeKeys = kBshflKeys + 32;      // by opcode
constexpr uint32_t kKeys = kOpcodeKeys + 64;

constexpr uint32_t keyOf(uint32_t word) {
  const uint32_t opcode = word >> 26;
  switch (opcode) {
  case kSpecial: return kSpecialKeys + bits(word, 5, 0);
  case kRegimm: return kRegimmKeys + bits(word, 20, 16);
  case 16:
  case 17:
  case 18:
  case 19: return kCopKeys + (bits(word, 5, 0) == kEretFunct ? 32 : bits(word, 25, 21));
  case kSpecial2: return kSpecial2Keys + bits(word, 5, 0);
  case kSpecial3:
    if (bits(word, 5, 0) == kBshfl) return kBshflKeys + bits(word, 10, 6);
    return kSpecial3Keys + bits(word, 5, 0);
  default: return kOpcodeKeys + opcode;
  }
}

// The rows of one key: [begin, end), and the row that every word of the key matches when there
// is one such (most keys hold one row, whose mask is the fields that choose the key).
struct Span {
  uint8_t begin;
  uint8_t end;
  uint8_t row;    // that row, kNoRow for a key without rows, or kScanRows
  uint8_t unused; // a span is read in one load
};

constexpr uint8_t kScanRows = kNoRow - 1;

struct Index {
  Span spans[kKeys];
};

// What a row forms besides its flow.
enum class Formed : uint8_t { kNothing, kBranchTarget, kJumpTarget, kAddress };

// What decoding needs of each row, apart from its text. The written register is
// writesFixed | (word >> writesShift & writesMask): none, rt, rd or $ra.
struct Decoding {
  uint32_t match; // the bits of `mask` in the word
  uint32_t mask;
  RowFlow flow;
  Formed formed;
  uint8_t writesFixed;
  uint8_t writesShift;
  uint8_t writesMask;
};

constexpr size_t kRows = 107; // the rows of decoder.cpp's tables

struct Decodings {
  Decoding row[kRows];
};

extern const Index kIndex;
extern const Decodings kDecodings;

// The row that `word` matches, or kNoRow.
inline uint8_t findRow(uint32_t word) {
  const Span span = kIndex.spans[keyOf(word)];
  if (span.row != kScanRows) return span.row;
  for (unsigned i = span.begin; i < span.end; ++i)
    if ((word & kDecodings.row[i].mask) == kDecodings.row[i].match) return static_cast<uint8_t>(i);
  return kNoRow;
}

} // namespace mips32

// The MIPS32 word at `address`: its row, how it changes the flow and where to (a branch to the
// word after its delay slot plus its offset, a jump within the 256 MB region of its delay
// slot), the register it writes and the address it forms.
[[gnu::always_inline]] inline Instruction decodeMips32(uint32_t address, uint32_t word) {
  using mips32::bits;
  const uint8_t found = mips32::findRow(word);
  Instruction instruction = noInstruction(word, 4);
  if (found == kNoRow) return instruction;
  const mips32::Decoding& row = mips32::kDecodings.row[found];
  instruction.row = found;
  instruction.flow = row.flow;
  instruction.writes =
      static_cast<uint8_t>(row.writesFixed | ((word >> row.writesShift) & row.writesMask));
  switch (row.formed) {
  case mips32::Formed::kNothing: break;
  case mips32::Formed::kBranchTarget:
    instruction.target = address + 4 + (static_cast<uint32_t>(static_cast<int16_t>(word)) << 2);
    break;
  case mips32::Formed::kJumpTarget:
    instruction.target = ((address + 4) & 0xF0000000) + (bits(word, 25, 0) << 2);
    break;
  case mips32::Formed::kAddress:
    instruction.base = static_cast<uint8_t>(bits(word, 25, 21));
    instruction.offset = static_cast<int16_t>(word);
    break;
  }
  return instruction;
}

// Writes the text of a decoded word at `text`, not terminated, and returns where it ends. A
// branch or jump ends with its target, behind which the line's writer puts the label.
char* formatMips32(char* text, const Instruction& instruction);

// The text of a word with opcode 0, terminated, into a buffer of kInstructionSize characters.
void processRtype(char* text, const MipsFields* fields);
