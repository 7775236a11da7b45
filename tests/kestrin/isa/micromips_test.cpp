// The microMIPS decoder: exact texts of each form, every encoding against GNU objdump
// (-m mips:micromips) in one normal form, real PIC32MM and PIC32MZ programs against objdump of
// their ELF, and the bounds of the text.
#include "isa/decoder.h"
#include "isa/micromips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hexhalfwords.h"
#include "objdumpform.h"
#include "oracle.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

Instruction decodeAt(uint32_t address, uint16_t first, uint16_t second = 0, bool hasSecond = true) {
  return decodeMicroMips(address, CodeHalves{first, second, hasSecond});
}

std::string textOf(uint32_t address, const Instruction& instruction) {
  char text[kInstructionSize];
  return std::string(text, formatMicroMips(text, address, instruction));
}

// ---- Exact texts ---------------------------------------------------------------------------

constexpr uint32_t kAt = 0x9D001000; // the address of every case but those that say otherwise

struct Case {
  uint16_t first;
  uint16_t second; // unused by a 16-bit instruction
  const char* text;
  uint32_t target; // 0: no branch or jump
  uint32_t address = kAt;
};

const Case kCases[] = {
    // 16-bit: the 3-bit register subsets and their scaled offsets
    {0x0523, 0, "subu\t$v0,$s1,$v0", 0},              // rd 9-7, rt 6-4, rs 3-1
    {0x07FE, 0, "addu\t$a3,$a3,$a3", 0},              //
    {0x0C00, 0, "nop", 0},                            // move $zero,$zero
    {0x0FFF, 0, "move\t$ra,$ra", 0},                  //
    {0x2410, 0, "sll\t$s0,$s1,8", 0},                 // amount 0 shifts by 8
    {0x27FF, 0, "srl\t$a3,$a3,7", 0},                 //
    {0x0BFF, 0, "lbu\t$a3,-1($a3)", 0},               // offset 15 is -1
    {0x2BFF, 0, "lhu\t$a3,30($a3)", 0},               // in halfwords
    {0x6BFF, 0, "lw\t$a3,60($a3)", 0},                // in words
    {0x8810, 0, "sb\t$zero,0($s1)", 0},               // the store subset has $zero for $s0
    {0x8BFF, 0, "sb\t$a3,15($a3)", 0},                // offset 15 is 15
    {0xA923, 0, "sh\t$v0,6($v0)", 0},                 //
    {0xE880, 0, "sw\t$s1,0($s0)", 0},                 //
    {0x4BFF, 0, "lw\t$ra,124($sp)", 0},               // LWSP16
    {0xC923, 0, "sw\t$t1,12($sp)", 0},                // SWSP16
    {0x6440, 0, "lw\t$s0,-256($gp)", 0},              // LWGP16
    {0x2C0E, 0, "andi\t$s0,$s0,0x8000", 0},           // immediates from a table
    {0x2C00, 0, "andi\t$s0,$s0,0x0080", 0},           //
    {0x4401, 0, "not\t$s0,$s1", 0},                   //
    {0x4441, 0, "xor\t$s0,$s0,$s1", 0},               //
    {0x44C8, 0, "or\t$s1,$s1,$s0", 0},                //
    {0x4501, 0, "lwm\t$s0,$ra,4($sp)", 0},            //
    {0x457F, 0, "swm\t$s0-$s3,$ra,60($sp)", 0},       //
    {0x459F, 0, "jr\t$ra", 0},                        //
    {0x45A1, 0, "jrc\t$at", 0},                       //
    {0x45C8, 0, "jalr\t$t0", 0},                      //
    {0x45E1, 0, "jalrs\t$at", 0},                     //
    {0x4610, 0, "mfhi\t$s0", 0},                      //
    {0x4650, 0, "mflo\t$s0", 0},                      //
    {0x468F, 0, "break", 0},                          // codes not shown
    {0x46C3, 0, "sdbbp", 0},                          //
    {0x4705, 0, "jraddiusp\t0x0014 (20)", 0},         //
    {0x4C1E, 0, "addiu\t$zero,$zero,0xFFFF (-1)", 0}, // ADDIUS5
    {0x4C01, 0, "addiu\t$sp,$sp,0x0400 (1024)", 0},   // ADDIUSP: 0 is 256 words
    {0x4C03, 0, "addiu\t$sp,$sp,0x0404 (1028)", 0},   //
    {0x4FFD, 0, "addiu\t$sp,$sp,0xFBF8 (-1032)", 0},  //   510 is -258
    {0x4FFF, 0, "addiu\t$sp,$sp,0xFBFC (-1028)", 0},  //
    {0x4E01, 0, "addiu\t$sp,$sp,0xFC00 (-1024)", 0},  //
    {0x4DFF, 0, "addiu\t$sp,$sp,0x03FC (1020)", 0},   //
    {0x6C02, 0, "addiu\t$s0,$s0,0x0004 (4)", 0},      // ADDIUR2
    {0x6C0E, 0, "addiu\t$s0,$s0,0xFFFF (-1)", 0},     //
    {0x6FFF, 0, "addiu\t$a3,$sp,0x00FC (252)", 0},    // ADDIUR1SP
    {0x8402, 0, "movep\t$a1,$a2,$s1,$zero", 0},       //
    {0x87FE, 0, "movep\t$a0,$a3,$s4,$s4", 0},         //
    {0x85C8, 0, "movep\t$a0,$s5,$s0,$s0", 0},         //
    {0xEC7F, 0, "li\t$s0,0xFFFF (-1)", 0},            //
    {0xEC7E, 0, "li\t$s0,0x007E (126)", 0},           //
    {0x8CFF, 0, "beqz\t$s1,0x9D001000", 0x9D001000},  // offset -1: its own address
    {0xAC40, 0, "bnez\t$s0,0x9D000F82", 0x9D000F82},  //
    {0xCE00, 0, "b\t0x9D000C02", 0x9D000C02},         //
    {0xCDFF, 0, "b\t0x9D001400", 0x9D001400},         //
    {0xA400, 0, "???", 0},                            // reserved major opcodes
    {0xC7FF, 0, "???", 0},                            //
    {0xE400, 0, "???", 0},                            //
    {0x4620, 0, "???", 0},                            // POOL16C
    {0x8401, 0, "???", 0},                            // POOL16F with bit 0 set
    // 32-bit
    {0x0000, 0x0000, "nop", 0},                                   //
    {0x0000, 0x0800, "ssnop", 0},                                 //
    {0x0000, 0x1800, "ehb", 0},                                   //
    {0x0000, 0x2800, "pause", 0},                                 //
    {0x0000, 0x1000, "sll\t$zero,$zero,2", 0},                    //
    {0x0129, 0x8800, "sll\t$t1,$t1,17", 0},                       //
    {0x00A6, 0xF8C0, "rotr\t$a1,$a2,31", 0},                      //
    {0x00A6, 0x00D0, "rotrv\t$zero,$a1,$a2", 0},                  //
    {0x0009, 0x5910, "add\t$t3,$t1,$zero", 0},                    //
    {0x0128, 0x0B90, "sltu\t$at,$t0,$t1", 0},                     //
    {0x00A6, 0x0118, "lwxs\t$zero,$a1($a2)", 0},                  //
    {0x012A, 0x498C, "ins\t$t1,$t2,6,4", 0},                      //
    {0x035A, 0x04EC, "ext\t$k0,$k0,19,1", 0},                     //
    {0x00A6, 0x0007, "break", 0},                                 //
    {0x00A6, 0xF03C, "teq\t$a2,$a1, F", 0},                       // the code like MIPS32 traps
    {0x034C, 0x00FC, "mfc0\t$k0,$12", 0},                         //
    {0x012C, 0x12FC, "mtc0\t$t1,$12,2", 0},                       // select 2
    {0x0006, 0x0F3C, "jr\t$a2", 0},                               //
    {0x03E6, 0x0F3C, "jalr\t$a2", 0},                             // link $ra not shown
    {0x00A6, 0x1F3C, "jalr.hb\t$a1,$a2", 0},                      //
    {0x00A6, 0x6B3C, "rdhwr\t$a1,$6", 0},                         //
    {0x00A6, 0xBB3C, "divu\t$a2,$a1", 0},                         //
    {0x0006, 0x0D7C, "mfhi\t$a2", 0},                             //
    {0x0000, 0x477C, "di", 0},                                    //
    {0x0005, 0x577C, "ei\t$a1", 0},                               //
    {0x0000, 0x6B7C, "sync", 0},                                  //
    {0x000A, 0x6B7C, "sync\t0xA", 0},                             //
    {0x0000, 0xF37C, "eret", 0},                                  //
    {0x039C, 0xF17C, "wrpgpr\t$gp,$gp", 0},                       //
    {0x0000, 0x937C, "wait", 0},                                  //
    {0x3140, 0xFFFF, "addiu\t$t2,$zero,0xFFFF (-1)", 0},          //
    {0x514A, 0x1000, "ori\t$t2,$t2,0x1000", 0},                   //
    {0x41BA, 0x9D00, "lui\t$k0,0x9D00", 0},                       //
    {0xF808, 0x000C, "sw\t$zero,12($t0)", 0},                     //
    {0xFD48, 0x8000, "lw\t$t2,-32768($t0)", 0},                   //
    {0x23A6, 0x1000, "lwp\t$sp,0($a2)", 0},                       //
    {0x2206, 0x5004, "lwm\t$ra,4($a2)", 0},                       //
    {0x2126, 0x5FFF, "lwm\t$s0-$s7,$fp,-1($a2)", 0},              //
    {0x22BD, 0xD008, "swm\t$s0-$s4,$ra,8($sp)", 0},               //
    {0x2006, 0x5000, "???", 0},                                   // an empty list
    {0x2146, 0x5000, "???", 0},                                   // ten saved registers
    {0x20A6, 0x6FFF, "cache\t0x5,-1($a2)", 0},                    //
    {0x60A6, 0x2800, "pref\t0x5,-2048($a2)", 0},                  //
    {0x60A6, 0xB7FF, "sc\t$a1,2047($a2)", 0},                     //
    {0x4106, 0x8000, "tlti\t$a2,0x8000 (-32768)", 0},             //
    {0x4206, 0x0010, "synci\t16($a2)", 0},                        //
    {0x7BFF, 0xFFFF, "addiu\t$a3,$pc,0xFFFFFFFC (-4)", 0},        // ADDIUPC
    {0x7920, 0x0000, "addiu\t$v0,$pc,0x00800000 (8388608)", 0},   //
    {0x941A, 0x0007, "beq\t$k0,$zero,0x9D001012", 0x9D001012},    //
    {0xB401, 0xFFF2, "bne\t$at,$zero,0x9D000FE8", 0x9D000FE8},    //
    {0x40E6, 0xFFFE, "beqzc\t$a2,0x9D001000", 0x9D001000},        //
    {0x4226, 0x0010, "bltzals\t$a2,0x9D001024", 0x9D001024},      //
    {0xF7E0, 0x0004, "jal\t0xBFC00008", 0xBFC00008, 0xBFC00000},  // in 128 MB
    {0x7400, 0x0000, "jals\t0x98000000", 0x98000000},             //
    {0xD7FF, 0xFFFF, "j\t0x9FFFFFFE", 0x9FFFFFFE},                //
    {0xF3F0, 0x0006, "jalx\t0x9FC00018", 0x9FC00018, 0x9FC00008}, // the PIC32MZ reset pair
    {0xF3FF, 0xFFFF, "jalx\t0x9FFFFFFC", 0x9FFFFFFC},             // in 256 MB, in words
    {0x5400, 0x0000, "???", 0},                                   // floating point
    {0x7C00, 0x0000, "???", 0},                                   // reserved
    {0x5C00, 0x0000, "???", 0},                                   // 64-bit
    {0x00A6, 0x00CD, "???", 0},                                   // DSP addu.qb
    {0x4280, 0x0010, "???", 0},                                   // bc2f
};

TEST(MicroMips, WritesEachFormAsDocumented) {
  for (const Case& c : kCases) {
    const bool wide = ((c.first >> 10) & 7) == 0 || ((c.first >> 10) & 7) > 3;
    const Instruction instruction = decodeAt(c.address, c.first, c.second);
    const uint32_t code = wide ? static_cast<uint32_t>(c.first) << 16 | c.second : c.first;
    SCOPED_TRACE(testing::Message() << std::hex << code);
    EXPECT_EQ(instruction.code, code);
    EXPECT_EQ(instruction.length, wide ? 4 : 2);
    EXPECT_EQ(textOf(c.address, instruction), c.text);
    EXPECT_EQ(instruction.hasTarget(), c.target != 0);
    EXPECT_EQ(instruction.target, c.target);
    EXPECT_EQ(instruction.exchanges(), std::string(c.text).rfind("jalx", 0) == 0);
    EXPECT_FALSE(instruction.loads);
  }
}

TEST(MicroMips, LengthComesFromTheMajorOpcode) {
  for (uint32_t major = 0; major < 64; ++major) {
    const bool narrow = (major & 7) >= 1 && (major & 7) <= 3;
    const uint16_t first = static_cast<uint16_t>(major << 10 | 0x155);
    EXPECT_EQ(decodeAt(kAt, first, 0x1234).length, narrow ? 2 : 4) << major;
    // Without its second halfword a 32-bit instruction is none.
    const Instruction cut = decodeAt(kAt, first, 0, false);
    EXPECT_EQ(cut.length, narrow ? 2 : 0) << major;
    if (!narrow) {
      EXPECT_EQ(cut.code, first);
      EXPECT_FALSE(cut.hasTarget());
    }
  }
}

TEST(MicroMips, BranchTargetsWrapModuloTwoToThe32) {
  EXPECT_EQ(decodeAt(0xFFFFFFFE, 0xCC00).target, 0x00000000u);         // b16 +0
  EXPECT_EQ(decodeAt(0x00000000, 0xCE00).target, 0xFFFFFC02u);         // b16 -512
  EXPECT_EQ(decodeAt(0xFFFFFFFC, 0x9400, 0x0002).target, 0x00000004u); // beq +2
  EXPECT_EQ(decodeAt(0x07FFFFFC, 0xD400, 0x0000).target, 0x08000000u); // j: the delay slot's
  EXPECT_EQ(decodeAt(0x0FFFFFFC, 0xF000, 0x0000).target, 0x10000000u); // jalx: likewise
  EXPECT_EQ(decodeAt(0x0FFFFFF8, 0xF000, 0x0001).target, 0x00000004u); //   region
}

// Every first halfword, with second halfwords that fill every field, stays within the text
// limit; the sanitizer build checks that nothing is written beyond it.
TEST(MicroMips, EveryEncodingFitsTheText) {
  constexpr size_t kLimit = kInstructionSize - 12;
  std::mt19937 random(7);
  size_t longest = 0;
  for (uint32_t first = 0; first <= 0xFFFF; ++first) {
    for (uint16_t second :
         {0x0000u, 0xFFFFu, 0x8000u, 0x7FFFu, 0x5A5Au, static_cast<unsigned>(random() & 0xFFFF)}) {
      const uint32_t address = random() & ~1u;
      const Instruction instruction = decodeAt(address, static_cast<uint16_t>(first), second);
      ASSERT_NE(instruction.length, 0);
      std::unique_ptr<char[]> text(new char[kLimit]);
      const size_t length =
          static_cast<size_t>(formatMicroMips(text.get(), address, instruction) - text.get());
      ASSERT_LE(length, kLimit) << std::hex << instruction.code;
      longest = std::max(longest, length);
      if (instruction.hasTarget()) {
        EXPECT_EQ(instruction.target & 1, 0u) << std::hex << first;
      }
    }
  }
  printf("longest text: %zu characters\n", longest);
}

// ---- One normal form for both texts --------------------------------------------------------

void addOperand(const std::string& raw, bool bareHex, std::vector<std::string>* operands) {
  std::string text = trim(raw);
  // "0x0010 (16)": the signed reading.
  const size_t paren = text.find(" (");
  if (paren != std::string::npos && text.back() == ')')
    text = text.substr(paren + 2, text.size() - paren - 3);
  // "offset(base)" is two operands.
  const size_t open = text.find('(');
  if (open != std::string::npos && open > 0 && text.back() == ')') {
    addOperand(text.substr(0, open), false, operands);
    addOperand(text.substr(open + 1, text.size() - open - 2), false, operands);
    return;
  }
  // "s0-s3" is each register of the range.
  const size_t dash = text.find('-');
  if (dash != std::string::npos && dash > 0) {
    const int from = registerNumber(text.substr(0, dash));
    const int to = registerNumber(text.substr(dash + 1));
    if (from >= 0 && to >= from) {
      for (int number = from; number <= to; ++number)
        operands->push_back("r" + std::to_string(number));
      return;
    }
  }
  const int number = registerNumber(text);
  long long value = 0;
  if (number >= 0)
    operands->push_back("r" + std::to_string(number));
  else if (parseNumber(text, bareHex, &value))
    operands->push_back("#" + std::to_string(value));
  else
    operands->push_back(text);
}

std::vector<std::string> splitOperands(const std::string& text, bool lastBareHex) {
  std::vector<std::string> operands;
  if (trim(text).empty()) return operands;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const bool last = comma == std::string::npos;
    addOperand(text.substr(start, last ? std::string::npos : comma - start), last && lastBareHex,
               &operands);
    if (last) return operands;
    start = comma + 1;
  }
}

bool isOneOf(const std::string& text, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (text == name) return true;
  return false;
}

bool isTrap(const std::string& mnemonic) {
  return isOneOf(mnemonic, {"teq", "tge", "tgeu", "tlt", "tltu", "tne"});
}

// A decoded instruction as the tests compare it: the target apart from the other operands.
struct Compared {
  uint32_t code = 0;
  unsigned length = 0;
  std::string text; // as printed, for messages
  Normal normal;
  bool branches = false;
  uint32_t target = 0; // even
};

// Ours: the trap code is hexadecimal without "0x"; nop and its kin are the shifts and the move
// of $zero that they are.
Compared normaliseOurs(const Instruction& instruction, const std::string& text) {
  Compared ours;
  ours.code = instruction.code;
  ours.length = instruction.length;
  ours.text = text;
  ours.branches = instruction.hasTarget();
  ours.target = instruction.target;
  const size_t tab = text.find('\t');
  ours.normal.mnemonic = text.substr(0, tab);
  if (ours.normal.mnemonic == "???") return ours;
  if (tab != std::string::npos)
    ours.normal.operands = splitOperands(text.substr(tab + 1), isTrap(ours.normal.mnemonic));
  if (instruction.hasTarget()) ours.normal.operands.pop_back();
  std::string& mnemonic = ours.normal.mnemonic;
  if (isOneOf(mnemonic, {"nop", "ssnop", "ehb", "pause"})) {
    const bool narrow = instruction.length == 2;
    mnemonic = narrow ? "move" : "sll";
    ours.normal.operands = {"r0", "r0"};
    if (!narrow)
      ours.normal.operands.push_back("#" + std::to_string((instruction.code >> 11) & 31));
  }
  return ours;
}

// objdump's: it names some encodings by an alias even with "no-aliases", leaves out a trap
// code of 0 and adds a $zero to div; codes of break, syscall, sdbbp and wait are dropped, as we
// do not show them.
Normal normaliseTheirs(const std::string& mnemonic, const std::string& operandText,
                       unsigned length) {
  Normal result;
  // A reserved register list of lwm and swm is "UNKNOWN" or nothing at all.
  if (mnemonic == ".word" || mnemonic == ".short" || mnemonic.empty() ||
      operandText.find("UNKNOWN") != std::string::npos || operandText.rfind(',', 0) == 0)
    return result;
  result.mnemonic = mnemonic;
  result.operands = splitOperands(operandText, false);
  std::string& name = result.mnemonic;
  std::vector<std::string>& operands = result.operands;
  if (isOneOf(name, {"neg", "negu"}) && length == 4) {
    name = name == "neg" ? "sub" : "subu";
    operands.insert(operands.begin() + 1, "r0");
  }
  if (name == "not" && length == 4) {
    name = "nor";
    operands.push_back("r0");
  }
  if (name == "dli") {
    name = "ori";
    operands.insert(operands.begin() + 1, "r0");
  }
  if (name == "ror" || name == "rorv") name = name == "ror" ? "rotr" : "rotrv";
  if (isOneOf(name, {"div", "divu"}) && operands.size() == 3 && operands[0] == "r0")
    operands.erase(operands.begin());
  if (isOneOf(name, {"break", "syscall", "sdbbp", "wait"})) operands.clear();
  if (isTrap(name) && operands.size() == 2) operands.push_back("#0");
  // A size below 1 (msb below lsb) modulo 2^32.
  if (name == "ins" && operands.size() == 4) {
    const long long size = std::stoll(operands[3].substr(1));
    if (size > INT32_MAX) operands[3] = "#" + std::to_string(size - (1ll << 32));
  }
  return result;
}

// ---- What we leave undecoded on purpose ----------------------------------------------------

uint32_t majorOf(uint32_t code) {
  return code >> 26;
}
uint32_t pool32bc(uint32_t code) {
  return (code >> 12) & 0xF; // POOL32B and POOL32C function
}
uint32_t pool32i(uint32_t code) {
  return (code >> 21) & 0x1F;
}

bool isFloatingPoint(uint32_t code) {
  const uint32_t major = majorOf(code);
  if (major == 0x15 || major == 0x26 || major == 0x27 || major == 0x2E || major == 0x2F)
    return true;                               // POOL32F, LWC1, SWC1, LDC1, SDC1
  return major == 0x10 && pool32i(code) >= 28; // bc1f, bc1t and the bc1any branches
}

bool is64BitOrMsa(uint32_t code) {
  const uint32_t major = majorOf(code);
  if (major == 0x16 || major == 0x17 || major == 0x36 || major == 0x37) return true;
  const uint32_t function = pool32bc(code);
  if (major == 0x08) return function == 4 || function == 7 || function == 0xC || function == 0xF;
  if (major == 0x18) return function == 4 || function == 5 || function == 7 || function >= 0xC;
  return major == 0 && (code & 0x73F) == 0x020; // lsa
}

bool isCoprocessor2(uint32_t code) {
  const uint32_t major = majorOf(code);
  const uint32_t function = pool32bc(code);
  if (major == 0x08) return function == 0 || function == 2 || function == 8 || function == 0xA;
  if (major == 0x10) return pool32i(code) == 20 || pool32i(code) == 21; // bc2f, bc2t
  return major == 0 && ((code & 7) == 2 || (code & 0x0FFF) == 0x0D3C);  // cop2, m[ft][h]c2...
}

bool isEva(uint32_t code) {
  return majorOf(code) == 0x18 && (pool32bc(code) == 6 || pool32bc(code) == 0xA);
}

bool isMcuAse(uint32_t code) {
  const uint32_t function = pool32bc(code);
  return (majorOf(code) == 0x08 && (function == 3 || function == 0xB)) || // aset, aclr
         code == 0x0000D37C;                                              // iret
}

bool isVirtualizationOrXpa(uint32_t code) {
  if (majorOf(code) != 0) return false;
  const uint32_t moves = code & 0xC7FF; // mfgc0, mtgc0 and their high halves; mfhc0, mthc0
  if (moves == 0x04FC || moves == 0x06FC || moves == 0x04F4 || moves == 0x06F4) return true;
  if (moves == 0x00F4 || moves == 0x02F4) return true;
  const uint32_t second = code & 0xFFFF; // tlbg*, hypcall
  return second == 0x017C || second == 0x117C || second == 0x217C || second == 0x317C ||
         second == 0x417C || second == 0x517C || second == 0xC37C;
}

// The DSP ASE fills POOL32A and POOL32AXF; objdump names its instructions by their format
// suffix, an accumulator operand, or one of these names.
bool isDsp(const Normal& theirs, const std::string& operandText, uint32_t code) {
  const std::string& name = theirs.mnemonic;
  const size_t dot = name.find('.');
  if (dot != std::string::npos) {
    const std::string suffix = name.substr(dot + 1);
    if (suffix != "hb") return true;
  }
  if (operandText.find("$ac") != std::string::npos) return true;
  if (majorOf(code) == 0x10 && (pool32i(code) == 26 || pool32i(code) == 27)) return true;
  return isOneOf(name, {"shilo",  "shilov",  "mthlip", "wrdsp",  "rddsp", "extp",  "extpv",
                        "extpdp", "extpdpv", "insv",   "bitrev", "lbux",  "lhx",   "lwx",
                        "append", "prepend", "balign", "modsub", "addsc", "addwc", "extr_r.w"});
}

// A 32-bit word that we list as "???" with objdump's reading of it.
struct Undecoded {
  uint32_t code;
  const Normal& theirs;
  const std::string& operandText;
};

const AcceptedDifference<Undecoded> kUndecoded[] = {
    {"floating point (no FPU on a PIC32MM)",
     [](const Undecoded& u) { return isFloatingPoint(u.code); }},
    {"64-bit and MSA", [](const Undecoded& u) { return is64BitOrMsa(u.code); }},
    {"coprocessor 2", [](const Undecoded& u) { return isCoprocessor2(u.code); }},
    {"EVA", [](const Undecoded& u) { return isEva(u.code); }},
    {"MCU ASE", [](const Undecoded& u) { return isMcuAse(u.code); }},
    {"virtualization and XPA", [](const Undecoded& u) { return isVirtualizationOrXpa(u.code); }},
    {"DSP ASE", [](const Undecoded& u) { return isDsp(u.theirs, u.operandText, u.code); }},
};

// Why objdump decodes what we list as "???"; nullptr when we should have decoded it.
const char* whyUndecoded(uint32_t code, unsigned length, const Normal& theirs,
                         const std::string& operandText) {
  if (length == 2) return nullptr;
  return acceptedReason(kUndecoded, Undecoded{code, theirs, operandText});
}

// ---- Comparing -----------------------------------------------------------------------------

using Theirs = ObjdumpLine;

// The last operand as a target: hexadecimal, "0x" or bare (from an ELF), 64 bits wide when
// negative, with the instruction-set bit set.
uint32_t targetOf(const std::string& operands) {
  const size_t comma = operands.rfind(',');
  std::string text = trim(operands.substr(comma == std::string::npos ? 0 : comma + 1));
  if (text.rfind("0x", 0) == 0) text = text.substr(2);
  return static_cast<uint32_t>(strtoull(text.c_str(), nullptr, 16)) & ~1u;
}

using Outcome = OracleOutcome;

std::string where(uint32_t address, const Compared& ours) {
  return whereOf(address, ours.code, ours.length);
}

void compareOne(uint32_t address, const Compared& ours, const Theirs* theirs, Outcome* outcome) {
  ++outcome->compared;
  if (theirs == nullptr || theirs->code != ours.code) {
    outcome->unexpected.push_back(where(address, ours) + "objdump does not list this code");
    return;
  }
  const Normal normal = normaliseTheirs(theirs->mnemonic, theirs->operands, ours.length);
  Normal theirsWithoutTarget = normal;
  uint32_t target = 0;
  if (ours.branches && !theirsWithoutTarget.operands.empty()) {
    target = targetOf(theirs->operands);
    theirsWithoutTarget.operands.pop_back();
  }
  if (ours.normal.mnemonic == "???") {
    if (normal.mnemonic.empty()) {
      ++outcome->agreed;
      return;
    }
    const char* why = whyUndecoded(ours.code, ours.length, normal, theirs->operands);
    if (why != nullptr) {
      outcome->accept(why);
      return;
    }
  } else if (ours.normal == theirsWithoutTarget && (!ours.branches || ours.target == target)) {
    ++outcome->agreed;
    return;
  }
  char targets[64] = "";
  if (ours.branches)
    snprintf(targets, sizeof targets, " (targets 0x%08X, 0x%08X)", ours.target, target);
  outcome->unexpected.push_back(where(address, ours) + "kestrin \"" + ours.text + "\" (" +
                                show(ours.normal) + "), objdump \"" + theirs->mnemonic + "\t" +
                                theirs->operands + "\" (" + show(theirsWithoutTarget) + ")" +
                                targets);
}

// How many instructions differ: the unexpected ones, and those that we leave undecoded on
// purpose too.
size_t differing(const Outcome& outcome) {
  size_t count = outcome.unexpected.size();
  for (const auto& entry : outcome.accepted)
    count += entry.second;
  return count;
}

// Our decoding of `halves` from `base` on, walking by our lengths.
std::vector<std::pair<uint32_t, Compared>> decodeAll(const std::vector<uint16_t>& halves,
                                                     uint32_t base) {
  std::vector<std::pair<uint32_t, Compared>> decoded;
  for (const KestrinLine& line :
       kestrinLines(InstructionSet::kMicroMips, base, bytesOfHalfwords(halves)))
    decoded.emplace_back(line.address, normaliseOurs(line.instruction, line.text));
  return decoded;
}

// objdump's microMIPS lines of `halves` put at `base`.
std::map<uint32_t, Theirs> objdumpOfHalves(const std::vector<uint16_t>& halves, uint32_t base) {
  return objdumpOf(InstructionSet::kMicroMips, base, bytesOfHalfwords(halves));
}

Outcome compareHalves(const std::vector<uint16_t>& halves, uint32_t base) {
  const std::map<uint32_t, Theirs> theirs = objdumpOfHalves(halves, base);
  Outcome outcome;
  for (const auto& [address, ours] : decodeAll(halves, base)) {
    const auto found = theirs.find(address);
    compareOne(address, ours, found == theirs.end() ? nullptr : &found->second, &outcome);
  }
  return outcome;
}
class MicroMipsObjdump : public testing::Test {
protected:
  void SetUp() override { SKIP_WITHOUT_OBJDUMP(InstructionSet::kMicroMips); }
};

// Every 16-bit encoding, one after another.
TEST_F(MicroMipsObjdump, AgreesOnEvery16BitEncoding) {
  std::vector<uint16_t> halves;
  for (uint32_t first = 0; first <= 0xFFFF; ++first)
    if (((first >> 10) & 7) >= 1 && ((first >> 10) & 7) <= 3)
      halves.push_back(static_cast<uint16_t>(first));
  expectAgreement("16-bit encodings", compareHalves(halves, 0x9D000000));
}

void addWide(std::vector<uint16_t>* halves, uint32_t code) {
  halves->push_back(static_cast<uint16_t>(code >> 16));
  halves->push_back(static_cast<uint16_t>(code));
}

// The fields rt and rs: zero, a few, all ones.
const uint32_t kRegisterFields[] = {0x000, 0x0A6, 0x3E0, 0x01F, 0x3FF, 0x0C5};

// Each pool by every value of its minor fields, the other majors with fields at their bounds.
std::vector<uint16_t> wideEncodings() {
  std::vector<uint16_t> halves;
  std::mt19937 random(20240611);
  for (uint32_t major = 0; major < 64; ++major) {
    if ((major & 7) >= 1 && (major & 7) <= 3) continue;
    const bool pool32a = major == 0;
    for (uint32_t fields : kRegisterFields) {
      const uint32_t first = major << 10 | fields;
      if (pool32a) {
        for (uint32_t second = 0; second <= 0xFFFF; ++second)
          addWide(&halves, first << 16 | second);
        continue;
      }
      for (uint32_t second : {0x0000u, 0x0001u, 0x0FFFu, 0x7FFFu, 0x8000u, 0xFFFFu})
        for (uint32_t function = 0; function < 16; ++function)
          addWide(&halves, first << 16 | (function << 12) | (second & 0x0FFF));
      for (int i = 0; i < 64; ++i)
        addWide(&halves, first << 16 | (random() & 0xFFFF));
    }
    for (int i = 0; i < 512; ++i)
      addWide(&halves, major << 26 | (random() & 0x03FFFFFF));
  }
  for (uint32_t minor = 0; minor < 32; ++minor) // POOL32I
    for (uint32_t rs : {0u, 6u, 31u})
      for (uint32_t offset : {0x0000u, 0x0001u, 0x7FFFu, 0x8000u, 0xFFFFu})
        addWide(&halves, 0x10u << 26 | minor << 21 | rs << 16 | offset);
  for (uint32_t list = 0; list < 32; ++list) // LWM32, SWM32
    for (uint32_t function : {5u, 0xDu})
      addWide(&halves, 0x08u << 26 | list << 21 | 29u << 16 | function << 12 | 0x804u);
  return halves;
}

TEST_F(MicroMipsObjdump, AgreesOnEvery32BitGroup) {
  expectAgreement("32-bit encodings", compareHalves(wideEncodings(), 0x9D000000));
}

// Random halfwords, each decoder walking them by its own lengths.
TEST_F(MicroMipsObjdump, AgreesOnRandomHalfwords) {
  std::mt19937 random(1234567);
  std::vector<uint16_t> halves;
  for (int i = 0; i < 200000; ++i)
    halves.push_back(static_cast<uint16_t>(random()));
  expectAgreement("random halfwords", compareHalves(halves, 0x9D000000));
}

// Jumps next to the ends of their regions, and branches across address zero.
TEST_F(MicroMipsObjdump, AgreesOnTargetsAtRegionEnds) {
  std::vector<uint16_t> halves;
  for (uint32_t code : {0xD4000000u, 0xD7FFFFFFu, 0xF4000001u, 0x74000000u, 0xF0000000u,
                        0xF3FFFFFFu, 0x94007FFFu, 0x94008000u, 0x4000FFFFu})
    addWide(&halves, code);
  halves.push_back(0xCE00);
  halves.push_back(0xCDFF);
  for (uint32_t base : {0x07FFFFE4u, 0x0FFFFFE4u, 0xFFFFFFE4u}) {
    char what[48];
    snprintf(what, sizeof what, "region ends from 0x%08X", base);
    expectAgreement(what, compareHalves(halves, base));
  }
}

// ---- Real programs ---------------------------------------------------------------------------

struct Range {
  uint32_t begin;
  uint32_t end;
  std::string name;
};

// The microMIPS code of an ELF as its symbols mark it: each function by its size, and a label
// outside every function (the PIC32MZ reset pair) up to the next symbol of its section.
std::vector<Range> microMipsRanges(const std::string& elf) {
  const std::vector<ReadelfSymbol> all = readelfSymbolTable(elf);
  std::vector<Range> ranges;
  for (const ReadelfSymbol& symbol : all)
    if (symbol.isa == ReadelfIsa::kMicroMips && symbol.type == "FUNC" && symbol.size > 0)
      ranges.push_back({symbol.value, symbol.value + symbol.size, symbol.name});
  for (const ReadelfSymbol& symbol : all) {
    if (symbol.isa != ReadelfIsa::kMicroMips || symbol.type != "NOTYPE") continue;
    bool inside = false;
    for (const Range& range : ranges)
      inside = inside || (symbol.value >= range.begin && symbol.value < range.end);
    if (inside) continue;
    uint32_t next = UINT32_MAX;
    for (const ReadelfSymbol& other : all)
      if (other.section == symbol.section && other.value > symbol.value && other.type != "SECTION")
        next = std::min(next, other.value);
    if (next != UINT32_MAX) ranges.push_back({symbol.value, next, symbol.name});
  }
  return ranges;
}

TEST_F(MicroMipsObjdump, AgreesOnTheMicroMipsFunctionsOfRealPrograms) {
  REQUIRE_FIXTURES();
  SKIP_WITHOUT_READELF();
  for (const ElfFixture& program : kElfFixtures) {
    const std::vector<Range> ranges = microMipsRanges(program.file(".elf"));
    // A core runs MIPS16e code or microMIPS code, never both.
    if (program.mips16eFunctions > 0) {
      EXPECT_TRUE(ranges.empty()) << program.folder;
      continue;
    }
    ASSERT_FALSE(ranges.empty()) << program.folder;
    // By physical address, as the symbols' kseg0 or kseg1 addresses are looked up.
    const std::map<uint32_t, uint16_t> hex = hexHalfwordsOf(program.file(".hex"), 0x1FFFFFFF);
    const std::map<uint32_t, Theirs> theirs =
        objdumpOfElf(program.file(".elf"), InstructionSet::kMicroMips);
    Outcome outcome;
    size_t instructions = 0;
    size_t inData = 0;  // where objdump lists data words, such as a jump table
    size_t misread = 0; // functions that objdump of the ELF does not list as code
    for (const Range& range : ranges) {
      std::vector<uint16_t> halves;
      for (uint32_t address = range.begin; address < range.end; address += 2) {
        const auto found = hex.find(address & 0x1FFFFFFF);
        ASSERT_NE(found, hex.end()) << range.name << " is not in the HEX file";
        halves.push_back(found->second);
      }
      // A stray odd label can put objdump out of step for a whole function; then the
      // function's own bytes are the oracle's input.
      std::map<uint32_t, Theirs> own;
      if (theirs.count(range.begin) == 0) {
        own = objdumpOfHalves(halves, range.begin);
        ++misread;
      }
      const std::map<uint32_t, Theirs>& oracle = own.empty() ? theirs : own;
      std::set<uint32_t> starts;
      for (const auto& [address, ours] : decodeAll(halves, range.begin)) {
        starts.insert(address);
        const auto found = oracle.find(address);
        if (found == oracle.end()) {
          ++inData;
          continue;
        }
        compareOne(address, ours, &found->second, &outcome);
        ++instructions;
      }
      for (auto it = oracle.lower_bound(range.begin); it != oracle.end() && it->first < range.end;
           ++it) {
        if (starts.count(it->first) != 0) continue;
        char text[80];
        snprintf(text, sizeof text, "0x%08X: objdump lists an instruction here, kestrin does not",
                 it->first);
        outcome.unexpected.push_back(text);
        ++instructions;
      }
    }
    printf("%s: %zu functions and labels, %zu instructions; %zu of kestrin's are in data that "
           "objdump lists as words; %zu functions objdump of the ELF does not list as code\n",
           program.folder, ranges.size(), instructions, inData, misread);
    // At least 99.5% agree.
    printOutcome(program.folder, outcome);
    EXPECT_LE(differing(outcome) * 200, instructions) << program.folder;
  }
}

} // namespace
