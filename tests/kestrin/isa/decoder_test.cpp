// Words and their exact listing lines: every group of the decoder, the number forms, targets and
// labels, data lines, and the limits of the text and label buffers.
#include "isa/decoder.h"
#include "isa/decoders.h"
#include "isa/textwriters.h"
#include "listing/lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t encodeR(uint32_t opcode, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt,
                           uint32_t funct) {
  return opcode << 26 | rs << 21 | rt << 16 | rd << 11 | shamt << 6 | funct;
}

constexpr uint32_t encodeI(uint32_t opcode, uint32_t rs, uint32_t rt, uint32_t immediate) {
  return opcode << 26 | rs << 21 | rt << 16 | (immediate & 0xFFFF);
}

// A table is 5 MiB: too large for the stack.
std::unique_ptr<AddressTable> emptyTable() {
  return std::make_unique<AddressTable>();
}

std::unique_ptr<AddressTable> tableOf(const std::vector<uint32_t>& targets) {
  auto table = emptyTable();
  for (uint32_t target : targets)
    insertAddressInTable(table.get(), target);
  sortAddressTable(table.get());
  return table;
}

template <typename Print> std::string captured(Print print) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  print(out);
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string codeLine(uint32_t address, uint32_t word, const AddressTable* table) {
  return captured([&](FILE* out) { printInstruction(out, address, word, table); });
}

std::string dataLine(uint32_t address, uint32_t word) {
  return captured([&](FILE* out) { printData(out, address, word); });
}

std::string halfDataLine(uint32_t address, uint16_t half) {
  char line[kLineSize];
  return std::string(line, formatHalfData(line, address, half));
}

constexpr uint32_t kAt = 0x9D001000; // the address of every word below

struct Case {
  uint32_t word;
  const char* text;
};

void expectTexts(const std::vector<Case>& cases) {
  const auto table = emptyTable();
  for (const Case& c : cases) {
    char expected[128];
    snprintf(expected, sizeof expected, "0x%08X\t0x%08X\t%s\n", kAt, c.word, c.text);
    EXPECT_EQ(codeLine(kAt, c.word, table.get()), expected) << std::hex << "word 0x" << c.word;
  }
}

TEST(SplitMIPSCode, FillsEveryField) {
  // 000011 00101 00110 00111 01000 001001, target and immediate overlapping them.
  MipsFields fields;
  memset(&fields, 0xA5, sizeof fields);
  splitMIPSCode(0x0CA63A09, &fields);
  EXPECT_EQ(fields.opcode, 3u);
  EXPECT_EQ(fields.rs, 5u);
  EXPECT_EQ(fields.rt, 6u);
  EXPECT_EQ(fields.rd, 7u);
  EXPECT_EQ(fields.shamt, 8u);
  EXPECT_EQ(fields.funct, 9u);
  EXPECT_EQ(fields.immediate, 0x3A09u);
  EXPECT_EQ(fields.target, 0x00A63A09u);

  splitMIPSCode(0xFFFFFFFF, &fields);
  EXPECT_EQ(fields.opcode, 63u);
  EXPECT_EQ(fields.rs + fields.rt + fields.rd + fields.shamt, 4 * 31u);
  EXPECT_EQ(fields.funct, 63u);
  EXPECT_EQ(fields.immediate, 0xFFFFu);
  EXPECT_EQ(fields.target, 0x03FFFFFFu);
}

TEST(Decoder, ListsOpcodeZero) {
  expectTexts({
      {0x00000000, "nop"},
      {0x000007C0, "nop"}, // only bits 10-6 set
      {0x00000040, "nop"}, // ssnop
      {0x000000C0, "nop"}, // ehb
      {0x00000002, "srl \t$zero,$zero,0"},
      {0x00000143, "sra \t$zero,$zero,5"},
      {0x00200000, "sll \t$zero,$zero,0"}, // rs is not 0, so no nop
      {encodeR(0, 0, 9, 8, 4, 0), "sll \t$t0,$t1,4"},
      {encodeR(0, 5, 9, 8, 4, 0), "sll \t$t0,$t1,4"}, // rs is never shown
      {encodeR(0, 1, 9, 8, 31, 2), "srl \t$t0,$t1,31"},
      {encodeR(0, 10, 9, 8, 0, 4), "sllv \t$t0,$t1,$t2"},
      {encodeR(0, 10, 9, 8, 0, 6), "srlv \t$t0,$t1,$t2"},
      {encodeR(0, 10, 9, 8, 0, 7), "srav \t$t0,$t1,$t2"},
      {0x03E00008, "jr\t$ra"},
      {encodeR(0, 25, 0, 31, 0, 9), "jalr\t$t9"},
      {encodeR(0, 25, 0, 2, 0, 9), "jalr\t$t9"}, // the link register is not shown
      {encodeR(0, 4, 5, 2, 0, 10), "movz \t$v0,$a0,$a1"},
      {encodeR(0, 4, 5, 2, 0, 11), "movn \t$v0,$a0,$a1"},
      {0x0000000C | 0x123 << 6, "syscall"},
      {0x0000000D | 0xFFFFF << 6, "break"},
      {encodeR(0, 0, 0, 2, 0, 16), "mfhi\t$v0"},
      {encodeR(0, 4, 0, 0, 0, 17), "mthi\t$a0"},
      {encodeR(0, 0, 0, 3, 0, 18), "mflo\t$v1"},
      {encodeR(0, 6, 0, 0, 0, 19), "mtlo\t$a2"},
      {encodeR(0, 4, 5, 0, 0, 24), "mult\t$a0,$a1"},
      {encodeR(0, 4, 5, 0, 0, 25), "multu\t$a0,$a1"},
      {encodeR(0, 4, 5, 0, 0, 26), "div\t$a0,$a1"},
      {encodeR(0, 4, 5, 0, 0, 27), "divu\t$a0,$a1"},
      // A DSP accumulator other than 0: in rs for mfhi and mflo, in rd for the others.
      {0x00201012, "mflo\t$v0,$ac1"},
      {0x00401012, "mflo\t$v0,$ac2"},
      {encodeR(0, 3, 0, 2, 0, 16), "mfhi\t$v0,$ac3"},
      {encodeR(0, 4, 0, 2, 0, 16), "mfhi\t$v0"}, // only the low two bits of rs
      {encodeR(0, 4, 0, 2, 0, 17), "mthi\t$a0,$ac2"},
      {encodeR(0, 6, 0, 1, 0, 19), "mtlo\t$a2,$ac1"},
      {encodeR(0, 4, 5, 1, 0, 24), "mult\t$ac1,$a0,$a1"},
      {encodeR(0, 4, 5, 3, 0, 25), "multu\t$ac3,$a0,$a1"},
      {encodeR(0, 4, 5, 4, 0, 24), "mult\t$a0,$a1"}, // only the low two bits of rd
      {encodeR(0, 4, 5, 1, 0, 26), "div\t$a0,$a1"},  // no accumulator
      {encodeR(0, 4, 5, 2, 0, 27), "divu\t$a0,$a1"},
      {encodeR(0, 4, 5, 2, 0, 32), "add \t$v0,$a0,$a1"},
      {encodeR(0, 4, 5, 2, 0, 33), "addu \t$v0,$a0,$a1"},
      {encodeR(0, 4, 5, 2, 0, 34), "sub \t$v0,$a0,$a1"},
      {encodeR(0, 4, 5, 2, 0, 35), "subu \t$v0,$a0,$a1"},
      {encodeR(0, 4, 5, 2, 0, 36), "and \t$v0,$a0,$a1"},
      {encodeR(0, 29, 0, 30, 0, 37), "or \t$fp,$sp,$zero"},
      {encodeR(0, 4, 5, 2, 0, 38), "xor \t$v0,$a0,$a1"},
      {encodeR(0, 4, 5, 2, 0, 39), "nor \t$v0,$a0,$a1"},
      {encodeR(0, 16, 23, 24, 0, 42), "slt \t$t8,$s0,$s7"},
      {encodeR(0, 26, 27, 28, 0, 43), "sltu \t$gp,$k0,$k1"},
      {encodeR(0, 4, 5, 0, 0, 48), "tge\t$a0,$a1, 0"},
      {encodeR(0, 4, 5, 1, 0, 49), "tgeu\t$a0,$a1, 20"},
      {encodeR(0, 4, 5, 0, 10, 50), "tlt\t$a0,$a1, A"},
      {encodeR(0, 4, 5, 3, 1, 51), "tltu\t$a0,$a1, 61"},
      {encodeR(0, 4, 5, 0, 7, 52), "teq\t$a0,$a1, 7"},
      {encodeR(0, 4, 5, 31, 31, 54), "tne\t$a0,$a1, 3FF"},
  });
}

TEST(Decoder, ListsUndecodedFunctsAsUnknown) {
  for (uint32_t funct : {1,  5,  14, 15, 20, 21, 22, 23, 28, 29, 30, 31, 40, 41,
                         44, 45, 46, 47, 53, 55, 56, 57, 58, 59, 60, 61, 62, 63})
    expectTexts({{encodeR(0, 4, 5, 6, 7, funct), "???"}});
}

TEST(Decoder, ListsBranchesAndJumpsWithTheirTargets) {
  // No label: the target text ends in a blank.
  expectTexts({
      {encodeI(1, 4, 0, 4), "bltz\t$a0,0x9D001014 "},
      {encodeI(1, 4, 1, 4), "bgez\t$a0,0x9D001014 "},
      {encodeI(1, 4, 16, 4), "bltzal\t$a0,0x9D001014 "},
      {encodeI(1, 0, 17, 4), "bgezal\t$zero,0x9D001014 "},
      {0x08000400, "j\t0x90001000 "},
      {0x0F400000, "jal\t0x9D000000 "},
      {0x77F002B3, "jalx\t0x9FC00ACC "}, // into MIPS16e or microMIPS code
      {0x74000400, "jalx\t0x90001000 "},
      {encodeI(4, 8, 9, 0xFFFF), "beq\t$t0,$t1,0x9D001000 "}, // its own address
      {encodeI(5, 4, 0, 0x8000), "bne\t$a0,$zero,0x9CFE1004 "},
      {encodeI(20, 0, 0, 0x7FFF), "beql\t$zero,$zero,0x9D021000 "},
      {encodeI(21, 2, 3, 0), "bnel\t$v0,$v1,0x9D001004 "},
      {encodeI(6, 4, 5, 2), "blez\t$a0,0x9D00100C "}, // rt is not examined
      {encodeI(7, 4, 0, 2), "bgtz\t$a0,0x9D00100C "},
      {encodeI(22, 4, 31, 2), "blezl\t$a0,0x9D00100C "},
      {encodeI(23, 4, 0, 0xFFFE), "bgtzl\t$a0,0x9D000FFC "},
  });
  for (uint32_t rt : {2, 3, 8, 9, 10, 11, 12, 14, 18, 19, 31})
    expectTexts({{encodeI(1, 4, rt, 4), "???"}}); // bltzl, bgezl, traps, branch-likely links
}

TEST(Decoder, ListsImmediatesBothWays) {
  expectTexts({
      {encodeI(8, 9, 8, 0xFFFF), "addi\t$t0,$t1,0xFFFF (-1)"},
      {encodeI(9, 0, 0, 0x8000), "addiu\t$zero,$zero,0x8000 (-32768)"},
      {encodeI(10, 4, 2, 0x7FFF), "slti\t$v0,$a0,0x7FFF (32767)"},
      {encodeI(11, 4, 2, 0), "sltiu\t$v0,$a0,0x0000 (0)"},
      {encodeI(12, 9, 8, 0xFF00), "andi\t$t0,$t1,0xFF00"},
      {encodeI(13, 9, 8, 0x0001), "ori\t$t0,$t1,0x0001"},
      {encodeI(14, 9, 8, 0xFFFF), "xori\t$t0,$t1,0xFFFF"},
      {encodeI(15, 3, 1, 0x9D00), "lui\t$at,0x9D00"}, // rs is not examined
  });
}

TEST(Decoder, ListsLoadAndStoreOffsetsInThreeForms) {
  expectTexts({
      {encodeI(35, 29, 31, 9), "lw\t$ra,9($sp)"},
      {encodeI(35, 29, 31, 0), "lw\t$ra,0($sp)"},
      {encodeI(35, 29, 31, 0xFFF7), "lw\t$ra,-9($sp)"},
      {encodeI(35, 29, 31, 10), "lw\t$ra,0xA($sp)"},
      {encodeI(35, 29, 31, 0xFFF6), "lw\t$ra,-0xA($sp)"},
      {encodeI(35, 29, 31, 0x8000), "lw\t$ra,-0x8000($sp)"},
      {encodeI(35, 29, 31, 0x7FFF), "lw\t$ra,0x7FFF($sp)"},
      {encodeI(32, 4, 2, 1), "lb\t$v0,1($a0)"},
      {encodeI(33, 4, 2, 2), "lh\t$v0,2($a0)"},
      {encodeI(34, 4, 2, 3), "lwl\t$v0,3($a0)"},
      {encodeI(36, 4, 2, 0x10), "lbu\t$v0,0x10($a0)"},
      {encodeI(37, 4, 2, 0xFFF0), "lhu\t$v0,-0x10($a0)"},
      {encodeI(38, 4, 2, 0), "lwr\t$v0,0($a0)"},
      {encodeI(40, 4, 2, 0), "sb\t$v0,0($a0)"},
      {encodeI(41, 4, 2, 0), "sh\t$v0,0($a0)"},
      {encodeI(42, 4, 2, 0), "swl\t$v0,0($a0)"},
      {encodeI(43, 30, 28, 0x7FF0), "sw\t$gp,0x7FF0($fp)"},
      {encodeI(46, 4, 2, 0), "swr\t$v0,0($a0)"},
      {encodeI(48, 4, 2, 9), "lwc0\t$v0,9($a0)"},
      {encodeI(49, 4, 2, 10), "lwc1\t$v0,0xA($a0)"},
      {encodeI(50, 4, 2, 0xFFF7), "lwc2\t$v0,-9($a0)"},
      {encodeI(51, 4, 2, 0xFFF6), "lwc3\t$v0,-0xA($a0)"},
      {encodeI(56, 4, 2, 0), "swc0\t$v0,0($a0)"},
      {encodeI(57, 4, 2, 0x8000), "swc1\t$v0,-0x8000($a0)"},
      {encodeI(58, 4, 2, 0x7FFF), "swc2\t$v0,0x7FFF($a0)"},
      {encodeI(59, 4, 2, 1), "swc3\t$v0,1($a0)"},
      {encodeI(53, 5, 4, 0x10), "ldc1\t$a0,0x10($a1)"},
      {encodeI(53, 29, 0, 0xFFF8), "ldc1\t$zero,-8($sp)"},
      {encodeI(61, 5, 4, 0x10), "sdc1\t$a0,0x10($a1)"},
      {encodeI(61, 29, 31, 0x8000), "sdc1\t$ra,-0x8000($sp)"},
  });
}

TEST(Decoder, ListsUndecodedOpcodesAsUnknown) {
  for (uint32_t opcode : {24, 25, 26, 27, 30, 39, 44, 45, 47, 52, 54, 55, 60, 62, 63})
    expectTexts({{opcode << 26 | 0x01234567, "???"}});
}

TEST(Decoder, ListsTheCoprocessorGroup) {
  expectTexts({
      {0x42000018, "eret"},
      {encodeR(16, 0, 8, 12, 0, 24), "eret"}, // funct 24 wins over rs
      {encodeR(18, 4, 8, 12, 3, 24), "eret"},
      {0x40086000, "mfc0\t$t0,$12"},
      {encodeR(16, 0, 8, 12, 0, 1), "mfc0\t$t0,$12,1"},
      {encodeR(18, 0, 31, 31, 0, 7), "mfc2\t$ra,$31,7"},
      {encodeR(16, 4, 8, 12, 0, 0), "mtc0\t$t0,$12"},
      {encodeR(16, 4, 8, 12, 0, 0x0F), "mtc0\t$t0,$12,7"}, // sel is the low three bits
      {encodeR(17, 2, 8, 31, 0, 0), "cfc1\t$8,$31"},
      {encodeR(18, 6, 8, 31, 0, 0), "ctc2\t$8,$31"},
      {encodeI(17, 8, 0, 3), "bc1f"},
      {encodeI(17, 8, 1, 3), "bc1t"},
      {encodeI(18, 8, 3, 3), "bc2t"},
      {encodeI(16, 8, 2, 3), "bc0f"},
      {encodeR(16, 10, 8, 29, 0, 0), "rdpgpr\t$sp,$t0"},
      {encodeR(16, 14, 8, 29, 0, 0), "wrpgpr\t$sp,$t0"},
      {encodeR(19, 14, 8, 29, 0, 0), "wrpgpr\t$sp,$t0"}, // any coprocessor number
      {0x41606000, "di"},
      {0x41686000, "di\t$t0"},
      {0x41606020, "ei"},
      {0x41686020, "ei\t$t0"},
      {encodeR(19, 11, 0, 12, 0, 0), "di"},
      {encodeR(16, 11, 0, 12, 0, 1), "???"},
      {encodeR(16, 11, 0, 11, 0, 0), "???"}, // only the Status register
      {0x42000020, "cop0"},                  // wait
      {0x42000002, "cop0"},                  // tlbwi
      {encodeR(18, 17, 5, 6, 7, 8), "cop2"},
  });
  for (uint32_t rs : {1, 3, 5, 7, 9, 12, 13, 15, 18, 19, 20, 24, 28, 31})
    expectTexts({{encodeR(16, rs, 8, 12, 0, 0), "???"}, {encodeR(17, rs, 8, 12, 0, 0), "???"}});
}

TEST(Decoder, ListsSpecial2AndSpecial3) {
  expectTexts({
      {encodeR(28, 4, 5, 0, 0, 0), "madd\t$a0,$a1"},
      {encodeR(28, 4, 5, 0, 0, 1), "maddu\t$a0,$a1"},
      {encodeR(28, 4, 5, 2, 0, 2), "mul\t$v0,$a0,$a1"},
      {encodeR(28, 4, 5, 0, 0, 4), "msub\t$a0,$a1"},
      {encodeR(28, 4, 5, 0, 0, 5), "msubu\t$a0,$a1"},
      {encodeR(28, 4, 5, 1, 0, 0), "madd\t$ac1,$a0,$a1"},
      {encodeR(28, 4, 5, 2, 0, 1), "maddu\t$ac2,$a0,$a1"},
      {encodeR(28, 4, 5, 3, 0, 4), "msub\t$ac3,$a0,$a1"},
      {encodeR(28, 4, 5, 1, 0, 5), "msubu\t$ac1,$a0,$a1"},
      {encodeR(28, 4, 5, 4, 0, 0), "madd\t$a0,$a1"}, // only the low two bits of rd
      {encodeR(28, 4, 2, 2, 0, 32), "clz\t$v0,$a0"},
      {encodeR(28, 4, 2, 2, 0, 33), "clo\t$v0,$a0"},
      {encodeR(28, 4, 5, 2, 0, 3), "???"},
      {encodeR(28, 0, 0, 0, 0, 63), "???"}, // sdbbp
      {encodeR(31, 9, 8, 4, 3, 0), "ext\t$t0,$t1,3,5"},
      {encodeR(31, 9, 8, 11, 4, 4), "ins\t$t0,$t1,4,8"},
      {encodeR(31, 9, 8, 4, 5, 4), "ins\t$t0,$t1,5,0"},
      {encodeR(31, 9, 8, 2, 5, 4), "ins\t$t0,$t1,5,-2"}, // msb below lsb
      {encodeR(31, 0, 4, 2, 16, 32), "seb\t$v0,$a0"},
      {encodeR(31, 0, 4, 2, 24, 32), "seh\t$v0,$a0"},
      {encodeR(31, 0, 4, 2, 2, 32), "wsbh\t$v0,$a0"},
      {encodeR(31, 0, 4, 2, 0, 32), "???"},
      {encodeR(31, 0, 4, 2, 0, 1), "???"},
      {encodeR(31, 0, 4, 2, 0, 59), "???"}, // rdhwr
  });
}

TEST(Decoder, WrapsTargetsAndKeepsJumpsInTheNextWordsRegion) {
  const auto table = emptyTable();
  EXPECT_EQ(codeLine(0x00000000, encodeI(4, 0, 0, 0x8000), table.get()),
            "0x00000000\t0x10008000\tbeq\t$zero,$zero,0xFFFE0004 \n");
  EXPECT_EQ(codeLine(0xFFFFFFFC, encodeI(4, 0, 0, 0), table.get()),
            "0xFFFFFFFC\t0x10000000\tbeq\t$zero,$zero,0x00000000 \n");
  EXPECT_EQ(codeLine(0x9FFFFFFC, 0x08000004, table.get()),
            "0x9FFFFFFC\t0x08000004\tj\t0xA0000010 \n");
  EXPECT_EQ(codeLine(0x9FFFFFF8, 0x0FFFFFFF, table.get()),
            "0x9FFFFFF8\t0x0FFFFFFF\tjal\t0x9FFFFFFC \n");
}

TEST(Decoder, LabelsTargetsAndTheLinesAtThem) {
  // Sorted: 0x00000010 @L0, 0x9D000000 @L1, 0x9D000008 @L2, 0xBFC00000 @L3.
  const auto table = tableOf({0xBFC00000, 0x9D000008, 0x00000010, 0x9D000000});
  const struct {
    uint32_t address;
    uint32_t word;
    const char* line;
  } cases[] = {
      {0x9D000000, encodeI(4, 0, 0, 1),
       "0x9D000000@L1\t0x10000001\tbeq\t$zero,$zero,0x9D000008 @L2\n"},
      {0x9D000008, encodeI(5, 8, 0, 0xFFFF),
       "0x9D000008@L2\t0x1500FFFF\tbne\t$t0,$zero,0x9D000008 @L2\n"},
      {0x9D000004, 0x0F400000, "0x9D000004\t0x0F400000\tjal\t0x9D000000 @L1\n"},
      {0x9D000014, 0x77400002, "0x9D000014\t0x77400002\tjalx\t0x9D000008 @L2\n"},
      {0x9D00000C, encodeI(1, 4, 17, 0xFFFC),
       "0x9D00000C\t0x0491FFFC\tbgezal\t$a0,0x9D000000 @L1\n"},
      {0x9D000010, encodeI(1, 4, 0, 4), "0x9D000010\t0x04800004\tbltz\t$a0,0x9D000024 \n"},
      {0xBFC00000, 0x00000000, "0xBFC00000@L3\t0x00000000\tnop\n"},
      {0x00000010, 0x03E00008, "0x00000010@L0\t0x03E00008\tjr\t$ra\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codeLine(c.address, c.word, table.get()), c.line);
}

TEST(PrintData, ShowsPrintableBytesFromTheLeastSignificantUp) {
  const auto table = tableOf({0x9D000000});
  EXPECT_EQ(dataLine(0x9D000000, 0x44434241), "0x9D000000\t0x44434241\tABCD\n"); // never a label
  EXPECT_EQ(dataLine(0x9D000004, 0x7F7E201F), "0x9D000004\t0x7F7E201F\t. ~\x7F\n");
  EXPECT_EQ(dataLine(0x9D000008, 0xFF80A000), "0x9D000008\t0xFF80A000\t....\n");
  EXPECT_EQ(dataLine(0x9D00000C, 0x00000041), "0x9D00000C\t0x00000041\tA...\n");
  // A halfword that belongs to no instruction: its two bytes, the lower first.
  EXPECT_EQ(halfDataLine(0x9D000004, 0x4241), "0x9D000004\t0x4241\tAB\n");
  EXPECT_EQ(halfDataLine(0x9D000002, 0x7F1F), "0x9D000002\t0x7F1F\t.\x7F\n");
  EXPECT_EQ(halfDataLine(0x9D000000, 0x2080), "0x9D000000\t0x2080\t. \n");
}

// The most targets a table holds, the last of them the target of a branch-likely with two
// "zero" operands: the longest label and with it the longest texts.
class LongestLabel : public testing::Test {
protected:
  static constexpr uint32_t kLastTarget = 0xFFFFFFFC;
  void SetUp() override {
    table = emptyTable();
    for (uint32_t i = 0; i + 1 < kMaxTargets; ++i)
      insertAddressInTable(table.get(), 4 * i);
    insertAddressInTable(table.get(), kLastTarget);
    sortAddressTable(table.get());
    ASSERT_EQ(targetCount(table.get()), kMaxTargets);
    ASSERT_FALSE(table->overflowed);
  }
  std::unique_ptr<AddressTable> table;
};

TEST_F(LongestLabel, FitsTheLabelBuffer) {
  char label[kLabelSize + 6];
  memset(label, '#', sizeof label);
  getLabel(table.get(), kLastTarget, label);
  EXPECT_STREQ(label, "@L1048574");
  EXPECT_EQ(strlen(label) + 1, kLabelSize);
  for (size_t i = kLabelSize; i < sizeof label; ++i)
    EXPECT_EQ(label[i], '#') << i;
}

TEST_F(LongestLabel, FitsTheInstructionBufferInEveryForm) {
  const uint32_t at = kLastTarget - 4;
  EXPECT_EQ(codeLine(at, encodeI(20, 0, 0, 0), table.get()),
            "0xFFFFFFF8\t0x50000000\tbeql\t$zero,$zero,0xFFFFFFFC @L1048574\n");
  EXPECT_EQ(codeLine(kLastTarget, encodeI(23, 0, 0, 0xFFFF), table.get()),
            "0xFFFFFFFC@L1048574\t0x5C00FFFF\tbgtzl\t$zero,0xFFFFFFFC @L1048574\n");

  // Every form with its widest operands, and random words, each from an address whose branch
  // or jump lands on the last target: the text must end well inside the buffer.
  std::vector<std::pair<uint32_t, uint32_t>> words; // address, word
  for (uint32_t opcode = 0; opcode < 64; ++opcode) {
    words.push_back({at, encodeI(opcode, 0, 0, 0x8000)});
    for (uint32_t rt = 0; rt < 32; ++rt)
      words.push_back({at, encodeI(opcode, 0, rt, 0)});
    for (uint32_t funct = 0; funct < 64; ++funct) {
      words.push_back({at, encodeR(opcode, 0, 0, 31, 31, funct)});
      words.push_back({at, encodeR(opcode, 31, 31, 31, 31, funct)});
    }
  }
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i)
    words.push_back({static_cast<uint32_t>(random()) & ~3u, static_cast<uint32_t>(random())});
  words.push_back({0xEFFFFFF8, 0x0BFFFFFF}); // j to 0xFFFFFFFC
  for (const auto& [address, word] : words) {
    MipsFields fields;
    splitMIPSCode(word, &fields);
    char text[kInstructionSize + 16];
    memset(text, '#', sizeof text);
    if (fields.opcode == 0)
      processRtype(text, &fields);
    else
      processIJtypes(text, &fields, address, table.get());
    // A text cut by the buffer would be exactly kInstructionSize - 1 characters long.
    EXPECT_LT(strlen(text) + 1, kInstructionSize) << std::hex << word << ": " << text;
    for (size_t i = kInstructionSize; i < sizeof text; ++i)
      ASSERT_EQ(text[i], '#') << std::hex << word;
  }
}

// The one question both passes ask, in every set: how the instruction changes the flow (with or
// without a delay slot, into the other set or not), where to, the register it writes and the
// address it forms from a register and an offset.
struct ShapeCase {
  const char* name;
  InstructionSet set;
  uint16_t first;
  uint16_t second; // with the first, a word's halves: low first
  Flow flow;
  bool delaySlot;
  bool exchanges;
  uint32_t target; // at 0x9D000100
  uint8_t writes;
  uint8_t base;
  int32_t offset;
  uint8_t length;
};

constexpr InstructionSet kMips32 = InstructionSet::kMips32;
constexpr InstructionSet kMips16e = InstructionSet::kMips16e;
constexpr InstructionSet kMicroMips = InstructionSet::kMicroMips;
constexpr uint8_t kNone = kNoRegister;

const ShapeCase kShapeCases[] = {
    // name                set         first   second  flow                delay  exch   target
    // writes base offset length
    {"addu", kMips32, 0x1021, 0x0085, Flow::kNone, false, false, 0, 2, kNone, 0, 4},
    {"lw", kMips32, 0xFFF8, 0x8FBF, Flow::kNone, false, false, 0, 31, 29, -8, 4},
    {"sw", kMips32, 0x0010, 0xAFA4, Flow::kNone, false, false, 0, kNone, 29, 16, 4},
    {"beq", kMips32, 0x0003, 0x1109, Flow::kBranch, true, false, 0x9D000110, kNone, kNone, 0, 4},
    {"bgezal", kMips32, 0xFFFF, 0x0411, Flow::kBranch, true, false, 0x9D000100, 31, kNone, 0, 4},
    {"j", kMips32, 0x0040, 0x0B40, Flow::kJump, true, false, 0x9D000100, kNone, kNone, 0, 4},
    {"jal", kMips32, 0x0040, 0x0F40, Flow::kCall, true, false, 0x9D000100, 31, kNone, 0, 4},
    {"jalx", kMips32, 0x0040, 0x7740, Flow::kCall, true, true, 0x9D000100, 31, kNone, 0, 4},
    {"jr $ra", kMips32, 0x0008, 0x03E0, Flow::kReturn, true, false, 0, kNone, kNone, 0, 4},
    {"jr $t9", kMips32, 0x0008, 0x0320, Flow::kIndirectJump, true, false, 0, kNone, kNone, 0, 4},
    {"jalr", kMips32, 0xF809, 0x0320, Flow::kIndirectCall, true, false, 0, 31, kNone, 0, 4},
    {"eret", kMips32, 0x0018, 0x4200, Flow::kReturn, false, false, 0, kNone, kNone, 0, 4},
    {"bc1f: no target", kMips32, 0x0004, 0x4500, Flow::kNone, false, false, 0, kNone, kNone, 0, 4},
    {"MIPS16e b", kMips16e, 0x1002, 0, Flow::kJump, false, false, 0x9D000106, kNone, kNone, 0, 2},
    {"MIPS16e beqz", kMips16e, 0x2202, 0, Flow::kBranch, false, false, 0x9D000106, kNone, kNone, 0,
     2},
    {"MIPS16e jal", kMips16e, 0x181A, 0x0040, Flow::kCall, true, false, 0x9D000100, 31, kNone, 0,
     4},
    {"MIPS16e jalx", kMips16e, 0x1C1A, 0x0040, Flow::kCall, true, true, 0x9D000100, 31, kNone, 0,
     4},
    {"MIPS16e jr $ra", kMips16e, 0xE820, 0, Flow::kReturn, true, false, 0, kNone, kNone, 0, 2},
    {"MIPS16e jrc $ra", kMips16e, 0xE8A0, 0, Flow::kReturn, false, false, 0, kNone, kNone, 0, 2},
    {"MIPS16e jalr", kMips16e, 0xEA40, 0, Flow::kIndirectCall, true, false, 0, 31, kNone, 0, 2},
    {"MIPS16e lw", kMips16e, 0x9C41, 0, Flow::kNone, false, false, 0, kNone, 4, 4, 2},
    {"MIPS16e lw sp", kMips16e, 0x9202, 0, Flow::kNone, false, false, 0, kNone, 29, 8, 2},
    {"microMIPS b16", kMicroMips, 0xCC02, 0, Flow::kJump, true, false, 0x9D000106, kNone, kNone, 0,
     2},
    {"microMIPS beqzc", kMicroMips, 0x40E2, 0x0002, Flow::kBranch, false, false, 0x9D000108, kNone,
     kNone, 0, 4},
    {"microMIPS jalx", kMicroMips, 0xF340, 0x0040, Flow::kCall, true, true, 0x9D000100, 31, kNone,
     0, 4},
    {"microMIPS jr16 $ra", kMicroMips, 0x459F, 0, Flow::kReturn, true, false, 0, kNone, kNone, 0,
     2},
    {"microMIPS jrc $t9", kMicroMips, 0x45B9, 0, Flow::kIndirectJump, false, false, 0, kNone, kNone,
     0, 2},
    {"microMIPS jraddiusp", kMicroMips, 0x4705, 0, Flow::kReturn, false, false, 0, kNone, kNone, 0,
     2},
    {"microMIPS lw16", kMicroMips, 0x6A12, 0, Flow::kNone, false, false, 0, kNone, 17, 8, 2},
    {"microMIPS lw32", kMicroMips, 0xFC5D, 0xFFF0, Flow::kNone, false, false, 0, kNone, 29, -16, 4},
};

TEST(OneDecoder, SaysHowEverySetsInstructionsChangeTheFlowAndWhatTheyForm) {
  for (const ShapeCase& c : kShapeCases) {
    SCOPED_TRACE(c.name);
    // A MIPS32 word's halves stand low first in memory; a compressed set's in code order.
    const bool word = c.set == kMips32;
    const CodeHalves halves{c.first, c.second, true};
    const Instruction instruction = decodeInstruction(c.set, 0x9D000100, halves);
    EXPECT_EQ(instruction.length, c.length);
    EXPECT_NE(instruction.row, kNoRow);
    EXPECT_EQ(static_cast<int>(instruction.flow.kind), static_cast<int>(c.flow));
    EXPECT_EQ(instruction.flow.delaySlot, c.delaySlot);
    EXPECT_EQ(instruction.exchanges(), c.exchanges);
    EXPECT_EQ(instruction.hasTarget(), c.target != 0);
    if (c.target != 0) {
      EXPECT_EQ(instruction.target, c.target) << std::hex << instruction.target;
    }
    if (c.writes != kNone || word) {
      EXPECT_EQ(instruction.writes, c.writes);
    }
    EXPECT_EQ(instruction.base, c.base);
    if (c.base != kNone) {
      EXPECT_EQ(instruction.offset, c.offset);
    }
  }
}

// The first pass's decoding gives what the full one gives of the length, code, row, flow,
// target and literal, for every first halfword of each set with second halfwords of several
// kinds, and forms no address; its text is the full one's, as the second pass prints it
// without names.
TEST(OneDecoder, FirstPassDecodingAgreesWithTheFullOne) {
  const uint16_t seconds[] = {0x0000, 0x0040, 0x7FFF, 0x8000, 0xFFFF};
  for (InstructionSet set : {kMips32, kMips16e, kMicroMips})
    for (uint32_t first = 0; first < 0x10000; ++first)
      for (uint16_t second : seconds)
        for (bool hasSecond : {true, false}) {
          if (!hasSecond && second != 0) continue;
          const uint32_t address = 0x9D000100 + (first & 0xE) * 0x1000;
          const CodeHalves halves{static_cast<uint16_t>(first), second, hasSecond};
          const Instruction full = decodeInstruction(set, address, halves);
          const Instruction flow = decodeFlow(set, address, halves);
          SCOPED_TRACE(testing::Message() << static_cast<int>(set) << std::hex << " " << first
                                          << " " << second << " " << hasSecond);
          ASSERT_EQ(flow.length, full.length);
          ASSERT_EQ(flow.code, full.code);
          ASSERT_EQ(flow.row, full.row);
          ASSERT_EQ(static_cast<int>(flow.flow.kind), static_cast<int>(full.flow.kind));
          ASSERT_EQ(flow.flow.delaySlot, full.flow.delaySlot);
          ASSERT_EQ(flow.exchanges(), full.exchanges());
          ASSERT_EQ(flow.target, full.target);
          ASSERT_EQ(flow.loads, full.loads);
          ASSERT_EQ(flow.literal, full.literal);
          if (set != kMips32) {
            ASSERT_EQ(flow.writes, kNoRegister);
            ASSERT_EQ(flow.base, kNoRegister);
          }
          char flowText[kInstructionSize];
          char fullText[kInstructionSize];
          ASSERT_EQ(std::string(flowText, formatInstructionText(flowText, set, address, flow)),
                    std::string(fullText, formatInstructionText(fullText, set, address, full)));
        }
}

// Decimal numbers as printf writes them, at either side of every change in their length.
TEST(TextWriters, WriteDecimalsAsPrintfDoes) {
  std::vector<uint32_t> values{0, 4294967295u};
  for (uint32_t power = 1; power <= 1000000000u; power *= 10)
    for (uint32_t value : {power - 1, power, power + 1})
      values.push_back(value);
  for (unsigned bit = 0; bit < 32; ++bit)
    for (uint32_t value : {(1u << bit) - 1, 1u << bit})
      values.push_back(value);
  for (uint32_t value : values) {
    char expected[16];
    char text[16];
    snprintf(expected, sizeof expected, "%u", value);
    *putUnsigned(text, value) = '\0';
    EXPECT_STREQ(text, expected);
    const int negative = -static_cast<int>(value & 0x7FFFFFFF);
    snprintf(expected, sizeof expected, "%d", negative);
    *putSigned(text, negative) = '\0';
    EXPECT_STREQ(text, expected);
  }
  char text[16];
  snprintf(text, sizeof text, "%d", INT32_MIN);
  char written[16];
  *putSigned(written, INT32_MIN) = '\0';
  EXPECT_STREQ(written, text);
}

} // namespace
