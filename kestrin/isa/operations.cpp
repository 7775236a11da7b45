// What an instruction does to the registers, for the scans that follow addresses built in code.
#include "isa/operations.h"

namespace {

uint32_t signed16(uint32_t value) {
  return static_cast<uint32_t>(signExtend(value & 0xFFFF, 16));
}

uint8_t compressedRegister(uint32_t field) {
  return kCompressedRegisters[field & 7];
}

// The major opcodes of the instructions that the two functions below tell apart, a bit each:
// most instructions are none of them, and are told so by one test.
constexpr uint64_t majorBit(uint32_t major) {
  return uint64_t{1} << major;
}
constexpr uint64_t kMicroMips16Majors =
    majorBit(0x01) | majorBit(0x03) | majorBit(0x11) | majorBit(0x1A);
constexpr uint64_t kMicroMips32Majors = majorBit(0x00) | majorBit(0x0C) | majorBit(0x10) |
                                        majorBit(0x14) | majorBit(0x2C) | majorBit(0x3F);

Operation microMips16Operation(uint32_t half) {
  if ((kMicroMips16Majors >> (half >> 10 & 0x3F) & 1) == 0) return {Op::kOther, 0, 0, 0, 0};
  switch (half >> 10) {
  case 0x01: { // addu16, subu16
    const uint8_t rd = compressedRegister(half >> 1);
    if ((half & 1) != 0) return {Op::kWrites, rd, 0, 0, 0};
    return {Op::kAdd, rd, compressedRegister(half >> 7), compressedRegister(half >> 4), 0};
  }
  case 0x03:
    return {Op::kCopy, static_cast<uint8_t>(half >> 5 & 31), static_cast<uint8_t>(half & 31), 0, 0};
  case 0x1A:
    return {Op::kLoadWord, compressedRegister(half >> 7), compressedRegister(half >> 4), 0,
            (half & 15) * 4};
  default: break;
  }
  // jrc and jr16.
  if ((half & 0xFFE0) == 0x45A0 || (half & 0xFFE0) == 0x4580)
    return {Op::kJump, 0, static_cast<uint8_t>(half & 31), 0, 0};
  // jalr16 and jalrs16.
  if ((half & 0xFFE0) == 0x45C0 || (half & 0xFFE0) == 0x45E0)
    return {Op::kCall, 0, static_cast<uint8_t>(half & 31), 0, 0};
  return {Op::kOther, 0, 0, 0, 0};
}

Operation microMips32Operation(uint32_t code) {
  const uint32_t first = code >> 16;
  const uint32_t second = code & 0xFFFF;
  const auto rt = static_cast<uint8_t>(first >> 5 & 31);
  const auto rs = static_cast<uint8_t>(first & 31);
  if ((kMicroMips32Majors >> (first >> 10 & 0x3F) & 1) == 0) return {Op::kOther, 0, 0, 0, 0};
  if (first >> 5 == 0x20D) return {Op::kSetAddress, rs, 0, 0, second << 16}; // lui
  switch (first >> 10) {
  case 0x00: { // POOL32A
    const auto rd = static_cast<uint8_t>(second >> 11);
    switch (second & 0x3FF) {
    case 0x150: return {Op::kAdd, rd, rs, rt, 0};
    case 0x118: return {Op::kLoadIndexed, rd, rs, rt, 0};
    default: break;
    }
    const bool jalr = (second & 0xAFFF) == 0x0F3C; // jalr, jalrs and their .hb
    if (jalr && rt == 0 && (second & 0x4000) == 0) return {Op::kJump, 0, rs, 0, 0};
    if (jalr && rt != 0) return {Op::kCall, 0, rs, 0, 0};
    return {Op::kOther, 0, 0, 0, 0};
  }
  case 0x0C: return {Op::kAddAddress, rt, rs, 0, signed16(second)};
  case 0x14: return {Op::kOrAddress, rt, rs, 0, second};
  case 0x2C: return {Op::kBound, 0, 0, 0, signed16(second)};
  case 0x3F: return {Op::kLoadWord, rt, rs, 0, signed16(second)};
  default: return {Op::kOther, 0, 0, 0, 0};
  }
}

// MIPS16e: an EXTEND before an instruction gives it a 16-bit immediate.
Operation mips16Operation(uint32_t address, const Instruction& instruction) {
  const bool extended = instruction.length == 4 && instruction.code >> 27 == 0x1E;
  if (instruction.length == 4 && !extended) return {Op::kOther, 0, 0, 0, 0}; // jal, jalx
  const uint32_t half = instruction.code & 0xFFFF;
  const uint32_t extend = instruction.code >> 16;
  const uint32_t wide = signed16((extend & 0x1F) << 11 | (extend >> 5 & 0x3F) << 5 | (half & 0x1F));
  const uint8_t rx = compressedRegister(half >> 8);
  const uint8_t ry = compressedRegister(half >> 5);
  switch (half >> 11) {
  case 0x01: // la: addiu rx, pc, immediate
    return {Op::kSetAddress, rx, 0, 0, (address & ~3u) + (extended ? wide : (half & 0xFF) * 4)};
  case 0x06: return {Op::kWrites, rx, 0, 0, 0};
  case 0x0B: return {Op::kBound, 0, 0, 0, extended ? wide : half & 0xFF};
  case 0x11: return {Op::kLoadHalf, ry, rx, 0, extended ? wide : (half & 31) * 2};
  case 0x13: return {Op::kLoadWord, ry, rx, 0, extended ? wide : (half & 31) * 4};
  case 0x1C: {
    const uint8_t rz = compressedRegister(half >> 2);
    if ((half & 3) == 1) return {Op::kAdd, rz, rx, ry, 0};
    return {Op::kWrites, rz, 0, 0, 0};
  }
  case 0x1D: // jr rx, jrc rx; jalr rx, jalrc rx
    if (!extended && (half & 0x1F) == 0 && ((half & 0xE0) == 0 || (half & 0xE0) == 0x80))
      return {Op::kJump, 0, rx, 0, 0};
    if (!extended && (half & 0x1F) == 0 && ((half & 0xE0) == 0x40 || (half & 0xE0) == 0xC0))
      return {Op::kCall, 0, rx, 0, 0};
    return {Op::kOther, 0, 0, 0, 0};
  default: return {Op::kOther, 0, 0, 0, 0};
  }
}

Operation mips32SpecialOperation(uint32_t word) {
  const auto rs = static_cast<uint8_t>(word >> 21 & 31);
  const auto rt = static_cast<uint8_t>(word >> 16 & 31);
  const auto rd = static_cast<uint8_t>(word >> 11 & 31);
  switch (word & 0x3F) {
  case 0x08: return {Op::kJump, 0, rs, 0, 0};
  case 0x09: return {Op::kCall, 0, rs, 0, 0};
  case 0x21: // addu, move
  case 0x25: // or, move
    if (rt == 0) return {Op::kCopy, rd, rs, 0, 0};
    if ((word & 0x3F) == 0x21) return {Op::kAdd, rd, rs, rt, 0};
    return {Op::kWrites, rd, 0, 0, 0};
  default: return {Op::kOther, 0, 0, 0, 0};
  }
}

Operation mips32Operation(uint32_t word) {
  const auto rs = static_cast<uint8_t>(word >> 21 & 31);
  const auto rt = static_cast<uint8_t>(word >> 16 & 31);
  switch (word >> 26) {
  case 0x00: return mips32SpecialOperation(word);
  case 0x09: return {Op::kAddAddress, rt, rs, 0, signed16(word)};
  case 0x0B: return {Op::kBound, 0, 0, 0, signed16(word)};
  case 0x0D: return {Op::kOrAddress, rt, rs, 0, word & 0xFFFF};
  case 0x0F: return {Op::kSetAddress, rt, 0, 0, word << 16};
  case 0x23: return {Op::kLoadWord, rt, rs, 0, signed16(word)};
  default: return {Op::kOther, 0, 0, 0, 0};
  }
}

} // namespace

Operation operationOf(InstructionSet set, uint32_t address, const Instruction& instruction) {
  switch (set) {
  case InstructionSet::kMips32: return mips32Operation(instruction.code);
  case InstructionSet::kMicroMips:
    return instruction.length == 2 ? microMips16Operation(instruction.code)
                                   : microMips32Operation(instruction.code);
  case InstructionSet::kMips16e: return mips16Operation(address, instruction);
  }
  return {Op::kOther, 0, 0, 0, 0};
}
