// What one instruction is, as both passes ask it: how long it is, the code the listing shows and
// where it branches. The first pass collects the targets from this answer and the second pass
// prints from the same answer, so which instructions branch is decided here alone.
#pragma once

#include <cstdint>

enum class InstructionSet : uint8_t { kMips32, kMips16e, kMicroMips };

struct Instruction {
  uint32_t code;   // as listed: a word, or a 16-bit instruction, or two halfwords, the first high
  uint8_t length;  // in bytes
  bool branches;   // a branch or jump whose target gets a label
  bool exchanges;  // a jump into the other instruction set (jalx)
  bool loads;      // a PC-relative load of the word at `literal`
  uint32_t target; // where it branches, modulo 2^32
  uint32_t literal;
  uint8_t row; // a table decoder's note, for its printer: the row it found the code in
};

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

// Where a MIPS32 branch or jump at `address` leads, modulo 2^32.
uint32_t branchTarget(uint32_t address, uint16_t immediate);
uint32_t jumpTarget(uint32_t address, uint32_t target);

// The MIPS32 word at `address`.
Instruction decodeMips32(uint32_t address, uint32_t word);
Instruction decodeMips32(uint32_t address, const MipsFields& fields, uint32_t word);
