// The MIPS16e decoder: exact texts of every form, its lengths, targets and literals, the size
// limit over every first halfword, and GNU objdump as the oracle over every 16-bit
// instruction, every instruction after EXTEND, JAL/JALX, random halfwords and the MIPS16e
// functions of a real PIC32MX program.
#include "isa/decoder.h"
#include "isa/mips16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hexhalfwords.h"
#include "objdumpform.h"
#include "oracle.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

std::string textOf(uint32_t address, const Instruction& instruction) {
  char text[kInstructionSize];
  return std::string(text, formatMips16(text, address, instruction));
}

Instruction decodeAt(uint32_t address, uint16_t first, uint16_t second = 0, bool hasSecond = true) {
  return decodeMips16(address, CodeHalves{first, second, hasSecond});
}

// ---- Exact texts ------------------------------------------------------------------------------

struct TextCase {
  uint32_t address;
  uint16_t first;
  uint16_t second; // read only when the first makes a 32-bit instruction
  const char* text;
};

constexpr uint32_t kAt = 0x9D001000;

const TextCase kTextCases[] = {
    // Immediates of the stack and PC forms, 16-bit and extended.
    {kAt, 0x02DB, 0, "addiu\t$v0,$sp,0x036C (876)"},
    {kAt, 0xF7FF, 0x001F, "addiu\t$s0,$sp,0xFFFF (-1)"},
    {kAt, 0x0A10, 0, "la\t$v0,0x9D001040"},
    {kAt + 2, 0x0A10, 0, "la\t$v0,0x9D001040"}, // from the word the addition stands in
    {kAt, 0xF050, 0x0A10, "la\t$v0,0x9CFF9050"},
    {kAt, 0x63FC, 0, "addiu\t$sp,0xFFE0 (-32)"},
    {kAt, 0x6380, 0, "addiu\t$sp,0xFC00 (-1024)"},
    {kAt, 0x637F, 0, "addiu\t$sp,0x03F8 (1016)"},
    {kAt, 0xF010, 0x6300, "addiu\t$sp,0x8000 (-32768)"},
    // RRI-A: four bits, extended to fifteen.
    {kAt, 0x4002, 0, "addiu\t$s0,$s0,0x0002 (2)"},
    {kAt, 0x4028, 0, "addiu\t$s1,$s0,0xFFF8 (-8)"},
    {kAt, 0xF7FF, 0x476F, "addiu\t$v1,$a3,0xFFFF (-1)"},
    {kAt, 0xF007, 0x4000, "addiu\t$s0,$s0,0x3800 (14336)"},
    {kAt, 0xF00F, 0x4000, "addiu\t$s0,$s0,0xF800 (-2048)"},
    {kAt, 0xF010, 0x4000, "addiu\t$s0,$s0,0x0010 (16)"},
    // One register and an immediate.
    {kAt, 0x4AFF, 0, "addiu\t$v0,0xFFFF (-1)"},
    {kAt, 0xF050, 0x4A10, "addiu\t$v0,0x8050 (-32688)"},
    {kAt, 0x52FF, 0, "slti\t$v0,0x00FF (255)"},
    {kAt, 0xF7FF, 0x521F, "slti\t$v0,0xFFFF (-1)"},
    {kAt, 0x5A01, 0, "sltiu\t$v0,0x0001 (1)"},
    {kAt, 0x6B02, 0, "li\t$v1,0x0002"},
    {kAt, 0xF7FF, 0x6B1F, "li\t$v1,0xFFFF"},
    {kAt, 0x7501, 0, "cmpi\t$a1,0x0001"},
    {kAt, 0xF100, 0x77F0, "cmpi\t$a3,0x0110"},
    {kAt, 0xF7FF, 0x77FF, "cmpi\t$a3,0xFFFF"},
    // Shifts: 0 means 8 in the 16-bit form.
    {kAt, 0x3000, 0, "sll\t$s0,$s0,8"},
    {kAt, 0x3284, 0, "sll\t$v0,$a0,1"},
    {kAt, 0x335E, 0, "srl\t$v1,$v0,7"},
    {kAt, 0x37FB, 0, "sra\t$a3,$a3,6"},
    {kAt, 0xF7C0, 0x3016, "srl\t$s0,$s0,31"},
    {kAt, 0xF000, 0x3000, "sll\t$s0,$s0,0"},
    // Loads and stores: offsets in bytes, in decimal.
    {kAt, 0x9A60, 0, "lw\t$v1,0($v0)"},
    {kAt, 0x9FFF, 0, "lw\t$a3,124($a3)"},
    {kAt, 0x8FFF, 0, "lh\t$a3,62($a3)"},
    {kAt, 0x83FF, 0, "lb\t$a3,31($v1)"},
    {kAt, 0xA0A1, 0, "lbu\t$a1,1($s0)"},
    {kAt, 0xADA2, 0, "lhu\t$a1,4($a1)"},
    {kAt, 0xC35F, 0, "sb\t$v0,31($v1)"},
    {kAt, 0xCF41, 0, "sh\t$v0,2($a3)"},
    {kAt, 0xDB81, 0, "sw\t$a0,4($v1)"},
    {kAt, 0xF002, 0x9DA0, "lw\t$a1,4096($a1)"},
    {kAt, 0xF050, 0xC058, "sb\t$v0,-32680($s0)"},
    {kAt, 0xF7FF, 0xDB9F, "sw\t$a0,-1($v1)"},
    {kAt, 0x9204, 0, "lw\t$v0,16($sp)"},
    {kAt, 0xD7FF, 0, "sw\t$a3,1020($sp)"},
    {kAt, 0xF7FF, 0x971F, "lw\t$a3,-1($sp)"},
    {kAt, 0x6204, 0, "sw\t$ra,16($sp)"},
    {kAt, 0xF010, 0x6200, "sw\t$ra,-32768($sp)"},
    // PC-relative loads show their offset from the masked PC.
    {0x9FC00ACC, 0xB248, 0, "lw\t$v0,288($pc)"},
    {kAt, 0xF050, 0xB248, "lw\t$v0,-32696($pc)"},
    // Branches and jumps end in their target.
    {0x9D100008, 0x17CD, 0, "b\t0x9D0FFFA4"},
    {0x9D10000A, 0xF7FF, 0x17FF, "b\t0x9D10000C"},
    {0x9D10000E, 0x2203, 0, "beqz\t$v0,0x9D100016"},
    {0x9D100010, 0xF001, 0x2200, "beqz\t$v0,0x9D101014"},
    {0x9D100000, 0x2D80, 0, "bnez\t$a1,0x9D0FFF02"},
    {0x9FC00BAE, 0x6106, 0, "btnez\t0x9FC00BBC"},
    {0x9D100000, 0x60FF, 0, "bteqz\t0x9D100000"},
    {0x9FC00B52, 0x1A1F, 0x01C7, "jal\t0x9FC0071C"},
    {0x9FC00B58, 0x1E1F, 0x02D8, "jalx\t0x9FC00B60"},
    {0x8FFFFFFC, 0x1800, 0x0000, "jal\t0x90000000"},
    {0x8FFFFFF8, 0x1FFF, 0xFFFF, "jalx\t0x8FFFFFFC"},
    // SAVE and RESTORE: arguments, frame size, ra, statics s0-s7 and fp, static a-registers.
    {kAt, 0x64E3, 0, "save\t24,$ra,$s0"},
    {kAt, 0x64C0, 0, "save\t128,$ra"},
    {kAt, 0x6480, 0, "save\t128"},
    {kAt, 0x6410, 0, "restore\t128,$s1"},
    {kAt, 0x6473, 0, "restore\t24,$ra,$s0-s1"},
    {kAt, 0xF000, 0x6400, "restore\t0"},
    {kAt, 0xF123, 0x64F3, "save\t280,$ra,$s0-s2,$a1-a3"},
    {kAt, 0xF005, 0x64E3, "save\t$a0,24,$ra,$s0,$a3"},
    {kAt, 0xF00E, 0x64E3, "save\t$a0-a3,24,$ra,$s0"},
    {kAt, 0xF00B, 0x64E3, "save\t24,$ra,$s0,$a0-a3"},
    {kAt, 0xF70A, 0x64FF, "save\t$a0-a1,120,$ra,$s0-fp,$a2-a3"},
    {kAt, 0xF7FA, 0x64EF, "save\t$a0-a1,2040,$ra,$s0,$s2-fp,$a2-a3"},
    {kAt, 0xF60D, 0x64D0, "save\t$a0-a2,0,$ra,$s1-s7,$a3"},
    {kAt, 0xF70A, 0x647F, "restore\t120,$ra,$s0-fp,$a2-a3"},
    {kAt, 0xF40D, 0x6441, "restore\t8,$ra,$s2-s5,$a3"},
    {kAt, 0xF40D, 0x6461, "restore\t8,$ra,$s0,$s2-s5,$a3"},
    {kAt, 0xF7FF, 0x64E3, "???"}, // aregs 15 is reserved
    // Moves between the 3-bit registers and all 32.
    {kAt, 0x6500, 0, "nop"},
    {kAt, 0x6501, 0, "move\t$zero,$s1"},
    {kAt, 0x6508, 0, "move\t$t0,$s0"},
    {kAt, 0x65F0, 0, "move\t$s7,$s0"},
    {kAt, 0x65FF, 0, "move\t$ra,$a3"},
    {kAt, 0x671C, 0, "move\t$s0,$gp"},
    {kAt, 0x671E, 0, "move\t$s0,$fp"},
    {kAt, 0x6758, 0, "move\t$v0,$t8"},
    // Register operations.
    {kAt, 0xE3E1, 0, "addu\t$s0,$v1,$a3"},
    {kAt, 0xE3FD, 0, "addu\t$a3,$v1,$a3"},
    {kAt, 0xE293, 0, "subu\t$a0,$v0,$a0"},
    {kAt, 0xEA6C, 0, "and\t$v0,$v1"},
    {kAt, 0xEDAF, 0, "not\t$a1,$a1"},
    {kAt, 0xED0B, 0, "neg\t$a1,$s0"},
    {kAt, 0xEC6D, 0, "or\t$a0,$v1"},
    {kAt, 0xEC6E, 0, "xor\t$a0,$v1"},
    {kAt, 0xEC6A, 0, "cmp\t$a0,$v1"},
    {kAt, 0xEC62, 0, "slt\t$a0,$v1"},
    {kAt, 0xEC63, 0, "sltu\t$a0,$v1"},
    {kAt, 0xED64, 0, "sllv\t$v1,$a1"},
    {kAt, 0xED66, 0, "srlv\t$v1,$a1"},
    {kAt, 0xED67, 0, "srav\t$v1,$a1"},
    {kAt, 0xEA78, 0, "mult\t$v0,$v1"},
    {kAt, 0xEA79, 0, "multu\t$v0,$v1"},
    {kAt, 0xEA7A, 0, "div\t$v0,$v1"},
    {kAt, 0xEA7B, 0, "divu\t$v0,$v1"},
    {kAt, 0xEA10, 0, "mfhi\t$v0"},
    {kAt, 0xEA12, 0, "mflo\t$v0"},
    {kAt, 0xEA11, 0, "zeb\t$v0"},
    {kAt, 0xEA31, 0, "zeh\t$v0"},
    {kAt, 0xEA91, 0, "seb\t$v0"},
    {kAt, 0xEAB1, 0, "seh\t$v0"},
    {kAt, 0xEA00, 0, "jr\t$v0"},
    {kAt, 0xE820, 0, "jr\t$ra"},
    {kAt, 0xEA40, 0, "jalr\t$v0"},
    {kAt, 0xEA80, 0, "jrc\t$v0"},
    {kAt, 0xE8A0, 0, "jrc\t$ra"},
    {kAt, 0xEAC0, 0, "jalrc\t$v0"},
    {kAt, 0xE805, 0, "break"},
    {kAt, 0xEFE5, 0, "break"},
    {kAt, 0xE821, 0, "sdbbp"},
    // Outside the decoded set.
    {kAt, 0xEA30, 0, "???"},      // mfhi with ry set
    {kAt, 0xE920, 0, "???"},      // jr ra with rx set
    {kAt, 0xE860, 0, "???"},      // J(AL)R(C) with ry 3
    {kAt, 0xEA51, 0, "???"},      // zew (MIPS64)
    {kAt, 0xE809, 0, "???"},      // the first MIPS16's entry
    {kAt, 0xE815, 0, "???"},      // RR 21
    {kAt, 0x6600, 0, "???"},      // I8 6
    {kAt, 0x3801, 0, "???"},      // ld
    {kAt, 0x3001, 0, "???"},      // dsll
    {kAt, 0x4010, 0, "???"},      // daddiu
    {kAt, 0xE000, 0, "???"},      // daddu
    {kAt, 0xF800, 0, "???"},      // I64
    {kAt, 0xF000, 0x6500, "???"}, // EXTEND before a move
    {kAt, 0xF000, 0xE801, "???"}, // EXTEND before RR
    {kAt, 0xF000, 0xE001, "???"}, // EXTEND before RRR (an application-specific macro)
    {kAt, 0xF000, 0x1800, "???"}, // EXTEND before JAL
    {kAt, 0xF000, 0xF000, "???"}, // EXTEND before EXTEND
};

TEST(Mips16Text, EveryFormAsListed) {
  for (const TextCase& c : kTextCases) {
    const Instruction instruction = decodeAt(c.address, c.first, c.second);
    EXPECT_EQ(textOf(c.address, instruction), c.text)
        << std::hex << c.address << ": " << c.first << " " << c.second;
  }
}

// ---- Lengths, targets and literals -------------------------------------------------------------

TEST(Mips16Decode, LengthFromTheFirstHalfword) {
  EXPECT_EQ(decodeAt(kAt, 0x6500, 0xF000).length, 2);
  EXPECT_EQ(decodeAt(kAt, 0x6500, 0, false).length, 2);
  EXPECT_EQ(decodeAt(kAt, 0x6500, 0xF000).code, 0x6500u);
  for (uint16_t first : {0xF000, 0xF7FF, 0x1800, 0x1FFF}) {
    const Instruction whole = decodeAt(kAt, first, 0x1234);
    EXPECT_EQ(whole.length, 4) << std::hex << first;
    EXPECT_EQ(whole.code, static_cast<uint32_t>(first) << 16 | 0x1234);
    const Instruction cut = decodeAt(kAt, first, 0, false);
    EXPECT_EQ(cut.length, 0) << std::hex << first;
    EXPECT_FALSE(cut.hasTarget());
  }
}

struct FlowCase {
  uint32_t address;
  uint16_t first;
  uint16_t second;
  bool branches;
  bool exchanges;
  uint32_t target;
};

const FlowCase kFlowCases[] = {
    {0x9D100008, 0x17CD, 0, true, false, 0x9D0FFFA4},      // b: address + 2 + offset
    {0x9D10000A, 0xF7FF, 0x17FF, true, false, 0x9D10000C}, // extended: address + 4 + offset
    {0x9D100000, 0x1400, 0, true, false, 0x9D0FF802},      // the lowest 16-bit b
    {0x9D100000, 0xF000, 0x1000, true, false, 0x9D100004},
    {0x9D100000, 0xF010, 0x1000, true, false, 0x9D0F0004}, // -65536
    {0xFFFFFFFE, 0x1000, 0, true, false, 0x00000000},      // modulo 2^32
    {0x9D100000, 0x2000, 0, true, false, 0x9D100002},      // beqz
    {0x9D100000, 0x2B80, 0, true, false, 0x9D0FFF02},      // bnez
    {0x9D100000, 0xF7FF, 0x2B1F, true, false, 0x9D100002},
    {0x9D100000, 0x607F, 0, true, false, 0x9D100100}, // bteqz
    {0x9D100000, 0xF000, 0x6101, true, false, 0x9D100006},
    {0x9FC00B52, 0x1A1F, 0x01C7, true, false, 0x9FC0071C}, // jal
    {0x9FC00B58, 0x1E1F, 0x02D8, true, true, 0x9FC00B60},  // jalx
    {0x8FFFFFFC, 0x1800, 0x0000, true, false, 0x90000000}, // the delay slot's region
    {0x9D100000, 0xE8A0, 0, false, false, 0},              // jrc ra: no target
    {0x9D100000, 0xEA40, 0, false, false, 0},              // jalr
    {0x9D100000, 0xF000, 0x1800, false, false, 0},         // EXTEND before JAL
};

TEST(Mips16Decode, BranchAndJumpTargets) {
  for (const FlowCase& c : kFlowCases) {
    const Instruction instruction = decodeAt(c.address, c.first, c.second);
    EXPECT_EQ(instruction.hasTarget(), c.branches) << std::hex << c.first << " " << c.second;
    EXPECT_EQ(instruction.exchanges(), c.exchanges) << std::hex << c.first << " " << c.second;
    EXPECT_EQ(instruction.target, c.target) << std::hex << c.first;
    EXPECT_FALSE(instruction.loads);
  }
}

struct LiteralCase {
  uint32_t address;
  uint16_t first;
  uint16_t second;
  bool loads;
  uint32_t literal;
};

const LiteralCase kLiteralCases[] = {
    {0x9FC00ACC, 0xB248, 0, true, 0x9FC00BEC},      // base: the aligned address itself
    {0x9FC00ACE, 0xB248, 0, true, 0x9FC00BEC},      // base: bits 1-0 cleared
    {0x9FC00ACE, 0xB2FF, 0, true, 0x9FC00EC8},      // the farthest, 1020
    {0x9FC00ACE, 0xB200, 0, true, 0x9FC00ACC},      // offset 0: a word behind the load
    {0x9FC00ACE, 0xF050, 0xB248, true, 0x9FBF8B14}, // extended: base from EXTEND's address
    {0x9FC00AC0, 0xF7FF, 0xB21C, true, 0x9FC00ABC}, // -4
    {0x9FC00AC0, 0xF7FF, 0xB21F, false, 0},         // -1: unaligned, nothing read
    {0x9FC00AC0, 0xF000, 0xB202, false, 0},         // 2
    {0x9FC00AC0, 0x0A10, 0, false, 0},              // addiu $pc: no load
    {0x9FC00AC0, 0xF050, 0x0A10, false, 0},
    {0x9FC00AC0, 0x9204, 0, false, 0}, // lw from sp
};

TEST(Mips16Decode, PcRelativeLoadsNameTheirWord) {
  for (const LiteralCase& c : kLiteralCases) {
    const Instruction instruction = decodeAt(c.address, c.first, c.second);
    EXPECT_EQ(instruction.loads, c.loads) << std::hex << c.address << " " << c.first;
    EXPECT_EQ(instruction.literal, c.literal) << std::hex << c.address;
    EXPECT_FALSE(instruction.hasTarget());
  }
}

// Every first halfword with second halfwords that reach every extended form's widest text.
TEST(Mips16Bounds, EveryFirstHalfwordFitsTheText) {
  const uint16_t seconds[] = {0x0000, 0xFFFF, 0x64EF, 0x64FF, 0x647F, 0x4F6F, 0x0AFF, 0x80FF};
  size_t longest = 0;
  for (uint32_t first = 0; first <= 0xFFFF; ++first) {
    for (uint16_t second : seconds) {
      for (uint32_t address : {0x9D000000u, 0xFFFFFFFEu}) {
        const Instruction instruction =
            decodeAt(address, static_cast<uint16_t>(first), second, true);
        ASSERT_TRUE(instruction.length == 2 || instruction.length == 4);
        char text[kInstructionSize];
        const char* end = formatMips16(text, address, instruction);
        const size_t length = static_cast<size_t>(end - text);
        ASSERT_LE(length, kInstructionSize - 12)
            << std::hex << first << " " << second << ": " << std::string(text, length);
        longest = std::max(longest, length);
      }
    }
    const Instruction cut = decodeAt(0x9D000000, static_cast<uint16_t>(first), 0, false);
    const bool wide = (first >> 11) == 3 || (first >> 11) == 30;
    EXPECT_EQ(cut.length, wide ? 0 : 2) << std::hex << first;
  }
  EXPECT_EQ(longest, kInstructionSize - 12); // the widest SAVE fills it
}

// ---- GNU objdump as the oracle ------------------------------------------------------------------

using TheirLine = ObjdumpLine;
using TheirListing = ObjdumpListing;
using OurLine = KestrinLine;

// The differences of the walk itself, before any instruction is compared.
constexpr const char* kExtendAlone =
    "EXTEND before an instruction that takes none (objdump: extend alone)";
constexpr const char* kOutOfStep = "out of step behind an EXTEND listed alone";

TheirListing objdumpOf(const std::vector<uint16_t>& halfwords, uint32_t base) {
  return objdumpOf(InstructionSet::kMips16e, base, bytesOfHalfwords(halfwords));
}

// Our walk over `halfwords` from `base`, by the decoder's lengths.
std::vector<OurLine> ourWalk(const std::vector<uint16_t>& halfwords, uint32_t base) {
  return kestrinLines(InstructionSet::kMips16e, base, bytesOfHalfwords(halfwords));
}

// ---- One form for both texts: mnemonic, then registers as "r<n>" and numbers as "#<value>" -----

std::string registerToken(int number) {
  return "r" + std::to_string(number);
}

std::string numberToken(long long value) {
  return "#" + std::to_string(value);
}

// The order in which SAVE stores registers, in which both tools write runs: a0-a3, s0-s8.
const int kRunOrder[] = {4, 5, 6, 7, -1, 16, 17, 18, 19, 20, 21, 22, 23, 30};

// "s2-s8", "$s2-fp", "a0-a3", "$a1-a3" as the registers they name; false when it is no run.
bool expandRun(const std::string& text, std::vector<std::string>* operands) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  const int first = abiRegisterNumber(text.substr(0, dash));
  const int last = abiRegisterNumber(text.substr(dash + 1));
  if (first < 0 || last < 0) return false;
  bool inside = false;
  for (int number : kRunOrder) {
    if (number == first) inside = true;
    if (inside) operands->push_back(registerToken(number));
    if (number == last) return inside;
    if (number < 0) inside = false;
  }
  return false;
}

std::vector<std::string> splitOperands(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// One operand: a register, a run, offset(base), a number, "0x%04X (%d)" by its signed reading.
void addOperand(std::string text, bool bareHex, std::vector<std::string>* operands) {
  const size_t symbol = text.find(" <");
  if (symbol != std::string::npos) text = text.substr(0, symbol);
  const size_t paren = text.find(" (");
  if (paren != std::string::npos && text.back() == ')')
    text = text.substr(paren + 2, text.size() - paren - 3);
  const size_t open = text.find('(');
  if (open != std::string::npos && text.back() == ')') {
    addOperand(text.substr(0, open), false, operands);
    addOperand(text.substr(open + 1, text.size() - open - 2), false, operands);
    return;
  }
  long long value = 0;
  const int number = abiRegisterNumber(text);
  if (number >= 0)
    operands->push_back(registerToken(number));
  else if (expandRun(text, operands))
    return;
  else if (parseNumber(text, bareHex, &value))
    operands->push_back(numberToken(value));
  else
    operands->push_back(text);
}

bool isFlow(const std::string& mnemonic) {
  for (const char* name : {"b", "beqz", "bnez", "bteqz", "btnez", "jal", "jalx"})
    if (mnemonic == name) return true;
  return false;
}

// Our text, with the PC-relative operands made into the addresses they name from the PC at
// `pc`, as objdump shows them: lw's literal, and la's sum, which we write from the line's own
// address.
Normal normaliseOurs(const OurLine& line, uint32_t pc) {
  Normal normal;
  const size_t tab = line.text.find('\t');
  normal.mnemonic = line.text.substr(0, tab);
  if (normal.mnemonic == "???") return {};
  if (tab == std::string::npos) return normal;
  std::vector<std::string> parts = splitOperands(line.text.substr(tab + 1));
  const long long base = pc & ~3u;
  if (normal.mnemonic == "la" && parts.size() == 2) {
    addOperand(parts[0], false, &normal.operands);
    const long long sum = std::stoll(parts[1], nullptr, 16) - (line.address & ~3u) + base;
    normal.operands.push_back(numberToken(sum & 0xFFFFFFFF));
    return normal;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const size_t pc = part.find("($pc)");
    if (pc != std::string::npos) {
      normal.operands.push_back(numberToken(base + std::stoll(part.substr(0, pc))));
      continue;
    }
    if (part == "$pc") {
      long long value = 0;
      addOperand(parts.at(i + 1), false, &normal.operands);
      parseNumber(normal.operands.back().substr(1), false, &value);
      normal.operands.back() = numberToken((base + value) & 0xFFFFFFFF);
      normal.mnemonic = "la";
      break;
    }
    addOperand(part, false, &normal.operands);
  }
  return normal;
}

// objdump's text; it leaves out a register that repeats (neg, not, the shifts) and writes div
// and divu with $zero first.
Normal normaliseTheirs(const TheirLine& line) {
  Normal normal;
  if (line.mnemonic == ".short" || line.mnemonic == "extend" || line.mnemonic == ".word")
    return normal;
  normal.mnemonic = line.mnemonic;
  const std::vector<std::string> parts = splitOperands(line.operands);
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool address =
        (i + 1 == parts.size() && (isFlow(line.mnemonic) || line.mnemonic == "la")) ||
        (line.mnemonic == "lw" && i == 1 && parts[i].find('(') == std::string::npos);
    addOperand(parts[i], address, &normal.operands);
  }
  std::vector<std::string>& operands = normal.operands;
  if ((line.mnemonic == "neg" || line.mnemonic == "not") && operands.size() == 1)
    operands.push_back(operands[0]);
  if ((line.mnemonic == "sll" || line.mnemonic == "srl" || line.mnemonic == "sra") &&
      operands.size() == 2)
    operands.insert(operands.begin(), operands[0]);
  if ((line.mnemonic == "addu" || line.mnemonic == "subu") && operands.size() == 2)
    operands.insert(operands.begin(), operands[0]);
  if ((line.mnemonic == "div" || line.mnemonic == "divu") && operands.size() == 3 &&
      operands[0] == "r0")
    operands.erase(operands.begin());
  if (line.mnemonic == "la" && !operands.empty()) {
    long long value = 0;
    parseNumber(operands.back().substr(1), false, &value);
    operands.back() = numberToken(value & 0xFFFFFFFF);
  }
  return normal;
}

// ---- Encodings left "???" on purpose, and differences of text ----------------------------------

uint16_t firstOf(const OurLine& line) {
  return static_cast<uint16_t>(line.instruction.length == 4 ? line.instruction.code >> 16
                                                            : line.instruction.code);
}
uint16_t lastOf(const OurLine& line) {
  return static_cast<uint16_t>(line.instruction.code);
}
bool isExtended(const OurLine& line) {
  return line.instruction.length == 4 && firstOf(line) >> 11 == 30;
}

// RR function 9: the first MIPS16's ENTRY and EXIT, replaced in MIPS16e by SAVE and RESTORE.
bool isEntryOrExit(const OurLine& line) {
  return line.instruction.length == 2 && lastOf(line) >> 11 == 29 && (lastOf(line) & 0x1F) == 9;
}

// EXTEND before RRR: ASMACRO, an application-specific macro the PIC32MX's core does not have.
bool isApplicationMacro(const OurLine& line) {
  return isExtended(line) && lastOf(line) >> 11 == 28;
}

// Extended SAVE and RESTORE with aregs 15, which the ASE reserves.
bool isReservedAregs(const OurLine& line) {
  return isExtended(line) && (lastOf(line) & 0xFF00) == 0x6400 && (firstOf(line) & 0xF) == 15;
}

// EXTEND before an instruction that takes none: JAL, EXTEND, RR, the moves, I8 6 and the MIPS64
// encodings. objdump lists the EXTEND alone.
bool isLoneExtend(const OurLine& line) {
  if (!isExtended(line)) return false;
  const uint16_t op = lastOf(line);
  switch (op >> 11) {
  case 3:
  case 7:
  case 15:
  case 23:
  case 29:
  case 30:
  case 31: return true;
  case 6: return (op & 3) == 1;         // dsll
  case 8: return (op & 0x10) != 0;      // daddiu
  case 12: return ((op >> 8) & 7) >= 5; // the moves, 6
  default: return false;
  }
}

// Halfwords by address.
using Memory = std::map<uint32_t, uint16_t>;

Memory memoryOf(const std::vector<uint16_t>& halfwords, uint32_t base) {
  Memory memory;
  for (size_t i = 0; i < halfwords.size(); ++i)
    memory[base + static_cast<uint32_t>(2 * i)] = halfwords[i];
  return memory;
}

// The address of the jump whose delay slot `address` is, by the halfwords before it: JAL or
// JALX four bytes before, JR or JALR two bytes before; 0 when there is none.
uint32_t jumpBefore(const Memory& memory, uint32_t address) {
  const auto jal = memory.find(address - 4);
  if (jal != memory.end() && jal->second >> 11 == 3) return address - 4;
  const auto jr = memory.find(address - 2);
  const bool isJr = jr != memory.end() && jr->second >> 11 == 29 && (jr->second & 0x1F) == 0 &&
                    ((jr->second >> 5) & 7) <= 2;
  return isJr ? address - 2 : 0;
}

struct Compared {
  const OurLine& line;
  uint32_t jumpBefore; // the JAL(X), JR or JALR right before it, whose delay slot it is; or 0
  Normal ours;
  Normal theirs;
};

const AcceptedDifference<Compared> kAcceptedDifferences[] = {
    {"PC-relative in a delay slot, whose base is the jump's address (we see one instruction)",
     [](const Compared& c) {
       return c.jumpBefore != 0 && c.line.instruction.length == 2 &&
              normaliseOurs(c.line, c.jumpBefore) == c.theirs;
     }},
    {"the first MIPS16's entry and exit",
     [](const Compared& c) { return c.ours.mnemonic.empty() && isEntryOrExit(c.line); }},
    {"asmacro, the application-specific macros",
     [](const Compared& c) { return c.ours.mnemonic.empty() && isApplicationMacro(c.line); }},
    {"save and restore with the reserved aregs 15",
     [](const Compared& c) { return c.ours.mnemonic.empty() && isReservedAregs(c.line); }},
    {"break and sdbbp without their code",
     [](const Compared& c) {
       return (c.ours.mnemonic == "break" || c.ours.mnemonic == "sdbbp") &&
              c.ours.mnemonic == c.theirs.mnemonic && c.ours.operands.empty();
     }},
    {"restore without the argument registers, which it does not load",
     [](const Compared& c) {
       if (c.ours.mnemonic != "restore" || c.theirs.mnemonic != "restore") return false;
       std::vector<std::string> rest = c.theirs.operands;
       while (!rest.empty() && rest[0][0] == 'r')
         rest.erase(rest.begin());
       return rest == c.ours.operands;
     }},
};

using Outcome = OracleOutcome;

std::string where(const OurLine& line) {
  return whereOf(line.address, line.instruction.code, line.instruction.length);
}

// Literals and targets agree with the text the test compared with objdump.
void checkFields(const OurLine& line, const Normal& ours, Outcome* outcome) {
  const Instruction& in = line.instruction;
  if (isFlow(ours.mnemonic) != in.hasTarget())
    outcome->unexpected.push_back(where(line) + "branches does not match " + line.text);
  if (in.hasTarget() && ours.operands.back() != numberToken(in.target))
    outcome->unexpected.push_back(where(line) + "target differs from the text " + line.text);
  const bool pcLoad = line.text.find("($pc)") != std::string::npos;
  const long long address = pcLoad ? std::stoll(ours.operands.back().substr(1)) : 0;
  if (in.loads != (pcLoad && address % 4 == 0) || (in.loads && in.literal != address))
    outcome->unexpected.push_back(where(line) + "literal does not match " + line.text);
}

// Compares our walk with objdump's line by line; an EXTEND that objdump lists alone may put it
// out of step with us until the next address where both have a line.
Outcome compare(const std::vector<OurLine>& ours, const TheirListing& theirs,
                const Memory& memory) {
  Outcome outcome;
  bool outOfStep = false;
  for (const OurLine& line : ours) {
    ++outcome.compared;
    const auto found = theirs.find(line.address);
    if (found == theirs.end()) {
      if (outOfStep)
        outcome.accept(kOutOfStep);
      else
        outcome.unexpected.push_back(where(line) + "objdump has no line here");
      continue;
    }
    outOfStep = false;
    const TheirLine& their = found->second;
    if (their.mnemonic == "extend" && their.length == 2 && isLoneExtend(line) &&
        their.code == firstOf(line) && line.text == "???") {
      outcome.accept(kExtendAlone);
      outOfStep = true;
      continue;
    }
    if (their.length != line.instruction.length || their.code != line.instruction.code) {
      outcome.unexpected.push_back(where(line) +
                                   "objdump reads another code here: " + their.mnemonic);
      continue;
    }
    const Compared c{line, jumpBefore(memory, line.address), normaliseOurs(line, line.address),
                     normaliseTheirs(their)};
    checkFields(line, c.ours, &outcome);
    const bool sameTarget =
        !isFlow(c.ours.mnemonic) ||
        (!c.theirs.operands.empty() && c.ours.operands.back() == c.theirs.operands.back());
    if (c.ours.mnemonic == c.theirs.mnemonic && sameTarget) ++outcome.sameInstruction;
    if (c.ours == c.theirs) {
      ++outcome.agreed;
      continue;
    }
    const char* reason = acceptedReason(kAcceptedDifferences, c);
    if (reason != nullptr)
      outcome.accept(reason);
    else
      outcome.unexpected.push_back(where(line) + "kestrin \"" + line.text + "\" (" + show(c.ours) +
                                   "), objdump \"" + their.mnemonic + "\t" + their.operands +
                                   "\" (" + show(c.theirs) + ")");
  }
  return outcome;
}

void compareWithObjdump(const std::string& what, const std::vector<uint16_t>& halfwords,
                        uint32_t base) {
  expectAgreement(what, compare(ourWalk(halfwords, base), objdumpOf(halfwords, base),
                                memoryOf(halfwords, base)));
}

class Mips16Objdump : public testing::Test {
protected:
  void SetUp() override { SKIP_WITHOUT_OBJDUMP(InstructionSet::kMips16e); }
};

bool isWide(uint32_t halfword) {
  return halfword >> 11 == 3 || halfword >> 11 == 30;
}

TEST_F(Mips16Objdump, AgreesOnEverySixteenBitInstruction) {
  std::vector<uint16_t> halfwords;
  for (uint32_t h = 0; h <= 0xFFFF; ++h)
    if (!isWide(h)) halfwords.push_back(static_cast<uint16_t>(h));
  compareWithObjdump("every 16-bit halfword", halfwords, 0x9D000000);
}

// EXTEND's bits in patterns that set and clear each of its fields, before every halfword that
// is not itself the start of a 32-bit instruction.
TEST_F(Mips16Objdump, AgreesOnEveryInstructionAfterExtend) {
  std::vector<uint16_t> halfwords;
  for (uint16_t extend : {0xF000, 0xF7FF, 0xF555, 0xF2AA, 0xF01F, 0xF7E0})
    for (uint32_t h = 0; h <= 0xFFFF; ++h)
      if (!isWide(h)) {
        halfwords.push_back(extend);
        halfwords.push_back(static_cast<uint16_t>(h));
      }
  compareWithObjdump("EXTEND before every halfword", halfwords, 0x9D000000);
}

// Every xsregs, frame size and aregs with every 16-bit SAVE and RESTORE.
TEST_F(Mips16Objdump, AgreesOnEverySaveAndRestore) {
  std::vector<uint16_t> halfwords;
  for (uint32_t extend = 0; extend < 0x800; extend += 0x10 + 1)
    for (uint32_t low = 0; low < 0x100; ++low) {
      halfwords.push_back(static_cast<uint16_t>(0xF000 | extend));
      halfwords.push_back(static_cast<uint16_t>(0x6400 | low));
    }
  for (uint32_t aregs = 0; aregs < 16; ++aregs)
    for (uint32_t xsregs = 0; xsregs < 8; ++xsregs)
      for (uint32_t low : {0x00u, 0xFFu, 0x7Fu, 0xA5u, 0x5Au}) {
        halfwords.push_back(static_cast<uint16_t>(0xF000 | xsregs << 8 | 0xF0 | aregs));
        halfwords.push_back(static_cast<uint16_t>(0x6400 | low));
      }
  compareWithObjdump("extended SAVE and RESTORE", halfwords, 0x9D000000);
}

// JAL and JALX with every first halfword, across the boundary of two 256 MB regions.
TEST_F(Mips16Objdump, AgreesOnJalAndJalx) {
  std::vector<uint16_t> halfwords;
  std::mt19937 random(16);
  for (uint32_t first = 0x1800; first < 0x2000; ++first)
    for (uint16_t second : {uint16_t{0}, uint16_t{0xFFFF}, static_cast<uint16_t>(random())}) {
      halfwords.push_back(static_cast<uint16_t>(first));
      halfwords.push_back(second);
    }
  compareWithObjdump("JAL and JALX", halfwords, 0x9FFFC000);
}

// EXTEND before JAL or EXTEND: one 32-bit "???" for us, an EXTEND alone for objdump.
TEST_F(Mips16Objdump, ExtendBeforeAWideInstructionIsReserved) {
  const uint16_t seconds[] = {0x1800, 0x1C00, 0x1FFF, 0xF000, 0xF7FF};
  std::vector<uint16_t> halfwords;
  for (uint16_t second : seconds)
    halfwords.insert(halfwords.end(), {0xF123, second, 0x6500, 0x6500, 0x6500});
  const std::vector<OurLine> ours = ourWalk(halfwords, 0x9D000000);
  for (size_t i = 0; i < std::size(seconds); ++i) {
    const uint32_t address = 0x9D000000 + static_cast<uint32_t>(10 * i);
    size_t found = 0;
    while (found < ours.size() && ours[found].address != address)
      ++found;
    ASSERT_LT(found, ours.size()) << std::hex << address;
    EXPECT_EQ(ours[found].text, "???");
    EXPECT_EQ(ours[found].instruction.length, 4);
  }
  const Outcome outcome =
      compare(ours, objdumpOf(halfwords, 0x9D000000), memoryOf(halfwords, 0x9D000000));
  expectAgreement("EXTEND before JAL and EXTEND", outcome);
  const auto alone = outcome.accepted.find(kExtendAlone);
  ASSERT_NE(alone, outcome.accepted.end());
  EXPECT_EQ(alone->second, std::size(seconds));
}

TEST_F(Mips16Objdump, AgreesOnRandomHalfwords) {
  std::vector<uint16_t> halfwords;
  std::mt19937 random(20240611);
  for (int i = 0; i < 200000; ++i)
    halfwords.push_back(static_cast<uint16_t>(random()));
  compareWithObjdump("random halfwords", halfwords, 0x9D000000);
}

// ---- A real program: the MIPS16e functions of a PIC32MX boot loader -------------------------

struct Function {
  std::string name;
  uint32_t address;
  uint32_t size;
};

// The FUNC symbols that readelf flags [MIPS16].
std::vector<Function> mips16Functions(const std::string& elf) {
  std::vector<Function> functions;
  for (const ReadelfSymbol& symbol : readelfSymbolTable(elf))
    if (symbol.type == "FUNC" && symbol.isa == ReadelfIsa::kMips16)
      functions.push_back({symbol.name, symbol.value, symbol.size});
  return functions;
}

TEST(Mips16RealProgram, AgreesWithObjdumpOnTheMips16Functions) {
  const std::string folder = std::string(TEST_DATA_DIR "/fixtures") + "/chipkit-mx7-usb";
  REQUIRE_FIXTURES();
  for (const char* tool : {kObjdump, kReadelf})
    if (findOnPath(tool).empty())
      GTEST_SKIP() << tool << " is not installed (Debian package binutils-mipsel-linux-gnu)";
  const std::vector<Function> functions = mips16Functions(folder + "/MX7-USB.elf");
  EXPECT_EQ(functions.size(), 14u);
  const Memory memory = hexHalfwordsOf(folder + "/MX7-USB.hex", 0xFFFFFFFF); // by kseg0 address
  const TheirListing theirs = objdumpOfElf(folder + "/MX7-USB.elf", InstructionSet::kMips16e);

  Outcome all;
  for (const Function& function : functions) {
    std::vector<uint16_t> halfwords;
    for (uint32_t a = function.address; a < function.address + function.size; a += 2) {
      const auto found = memory.find(a);
      ASSERT_NE(found, memory.end()) << function.name << " at " << std::hex << a;
      halfwords.push_back(found->second);
    }
    all.add(compare(ourWalk(halfwords, function.address), theirs, memory), function.name + ": ");
  }
  expectAgreement("the MIPS16e functions of MX7-USB.elf", all);
  EXPECT_GE(all.sameInstruction * 1000, all.compared * 995);
}

} // namespace
