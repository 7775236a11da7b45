// What one instruction is, in any of the three sets, as both passes ask it: how long it is,
// the code the listing shows, the row of its set's table that it matched, how it changes the
// flow and where to, the register it writes and the address it forms. The first pass asks only
// for the length, code, row, flow, target and literal, and so does the text of a line; the
// register written and the address formed are for the names of -n.
#pragma once

#include <cstdint>

enum class InstructionSet : uint8_t { kMips32, kMips16e, kMicroMips };

// The longest text of an instruction with a seven-digit label fits, and so does the block of
// table text (see textwriters.h) stored from any place where such a text begins.
constexpr unsigned kInstructionSize = 50;

// How an instruction changes the flow. Only a branch, a jump and a call have a target.
enum class Flow : uint8_t {
  kNone,
  kBranch,       // conditional, to the target
  kJump,         // to the target
  kCall,         // to the target, the return address linked
  kReturn,       // to the return address
  kIndirectJump, // to a register's address
  kIndirectCall, // to a register's address, the return address linked
};

// What a row of a set's table says of the flow.
struct RowFlow {
  Flow kind;
  bool delaySlot; // the instruction after it runs before the flow changes
  bool exchanges; // into the other instruction set (jalx)
};

// The flows that the sets' rows name; "compact" ones have no delay slot.
constexpr RowFlow kNoFlow{Flow::kNone, false, false};
constexpr RowFlow kBranch{Flow::kBranch, true, false};
constexpr RowFlow kCompactBranch{Flow::kBranch, false, false};
constexpr RowFlow kJump{Flow::kJump, true, false};
constexpr RowFlow kCompactJump{Flow::kJump, false, false};
constexpr RowFlow kCall{Flow::kCall, true, false};
constexpr RowFlow kExchange{Flow::kCall, true, true}; // jalx
constexpr RowFlow kReturn{Flow::kReturn, true, false};
constexpr RowFlow kCompactReturn{Flow::kReturn, false, false};
constexpr RowFlow kJumpRegister{Flow::kIndirectJump, true, false};
constexpr RowFlow kCompactJumpRegister{Flow::kIndirectJump, false, false};
constexpr RowFlow kCallRegister{Flow::kIndirectCall, true, false};
constexpr RowFlow kCompactCallRegister{Flow::kIndirectCall, false, false};

// The registers that a call leaves as they were, a bit each: those its callee saves ($s0-$s7,
// $gp, $sp, $fp). Not $k0/$k1, which an interrupt may change at any time.
constexpr uint32_t kKeptAcrossCall = 0xFF0000u | 1u << 28 | 1u << 29 | 1u << 30;

// A register number that no instruction names: for no register written, no address formed.
constexpr uint8_t kNoRegister = 0xFF;

// An Instruction's row where the code has none: it is "???".
constexpr uint8_t kNoRow = 255;

struct Instruction {
  uint32_t code;   // as listed: a word, or a 16-bit instruction, or two halfwords, the first high
  uint32_t target; // where a branch, jump or call leads, modulo 2^32
  int32_t offset;  // added to `base`
  uint32_t literal;
  uint8_t length; // in bytes; 0 when the bytes make no instruction
  uint8_t row;    // of its set's table, or kNoRow
  RowFlow flow;
  uint8_t writes; // the register it writes, or kNoRegister (compressed sets: $ra of a call only)
  uint8_t base;   // the register of the address it forms (with `offset`), or kNoRegister
  bool loads;     // a PC-relative load of the word at `literal`

  // A branch or jump whose target gets a label.
  bool hasTarget() const {
    return flow.kind == Flow::kBranch || flow.kind == Flow::kJump || flow.kind == Flow::kCall;
  }
  bool exchanges() const { return flow.exchanges; }
};

// The bytes at an address that make no instruction (a second halfword missing), or the code
// that a set's tables hold no row for.
constexpr Instruction noInstruction(uint32_t code, uint8_t length) {
  return {code, 0, 0, 0, length, kNoRow, kNoFlow, kNoRegister, kNoRegister, false};
}

// The registers that the 3-bit fields of MIPS16e and of microMIPS name, by encoding: $s0, $s1,
// $v0-$a3 (microMIPS took MIPS16e's).
constexpr uint8_t kCompressedRegisters[8] = {16, 17, 2, 3, 4, 5, 6, 7};

// The `width`-bit two's complement value in the low bits of `value`.
constexpr int signExtend(uint32_t value, unsigned width) {
  const uint32_t sign = 1u << (width - 1);
  return static_cast<int>((value ^ sign) - sign);
}

// The halfwords from an instruction's address on; a decoder reads the second only when the
// first says the instruction has one.
struct CodeHalves {
  uint16_t first;
  uint16_t second;
  bool hasSecond;
};
