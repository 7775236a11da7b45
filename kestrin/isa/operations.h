// What an instruction does to the registers, told apart as far as the scans of jump tables, of
// code reached through registers and of addresses named by -n ask.
#pragma once

#include <cstdint>

#include "isa/instruction.h"

// What an instruction does, as far as a table jump or an address built in code is concerned.
enum class Op : uint8_t {
  kOther,       // leaves the registers as they were
  kWrites,      // target: a value the scanner does not follow
  kSetAddress,  // target = immediate (lui, la)
  kAddAddress,  // target = a + immediate (addiu)
  kOrAddress,   // target = a | immediate (ori)
  kAdd,         // target = a + b (addu)
  kCopy,        // target = a (move)
  kLoadWord,    // target = word at a + immediate
  kLoadIndexed, // target = word at a + b * 4 (lwxs)
  kLoadHalf,    // target = halfword at a + immediate
  kBound,       // an unsigned range check against immediate (sltiu)
  kJump,        // a jump to the address in a
  kCall,        // a call of the address in a
};

struct Operation {
  Op op;
  uint8_t target;
  uint8_t a;
  uint8_t b;
  uint32_t immediate;
};

// What `instruction`, decoded from `set` at `address`, does to the registers.
Operation operationOf(InstructionSet set, uint32_t address, const Instruction& instruction);
