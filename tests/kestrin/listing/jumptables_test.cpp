// Jump tables after compressed code's table jumps: which instruction runs the scanner takes for
// one and the table it finds, the ELF's labels that mark one, and small programs listed with
// their tables as data lines and the code after a table decoded from its end; MIPS32's tables
// stay a word an instruction.
#include "listing/jumptables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "listing/listing.h"
#include "listingpasses.h"
#include "testsupport.h"

namespace {

constexpr InstructionSet kMips32 = InstructionSet::kMips32;
constexpr InstructionSet kMips16e = InstructionSet::kMips16e;
constexpr InstructionSet kMicroMips = InstructionSet::kMicroMips;

// One instruction: its code as the decoders give it (two halfwords: the first high).
struct Step {
  uint32_t code;
  uint8_t length;
};

struct ScanCase {
  const char* name;
  InstructionSet set;
  uint32_t address; // of the first step; the steps follow each other
  std::vector<Step> steps;
  bool found; // at the last step
  JumpTable table;
};

// microMIPS as XC32 compiles a switch: the range check, a branch and its delay slot, the table's
// address, the indexed load and the jump.
const std::vector<Step> kMicroMipsSwitch = {
    {0xB0620035, 4}, // sltiu $v1,$v0,53
    {0x940301B2, 4}, // beqz $v1,...
    {0x0C00, 2},     // nop
    {0x41A49D00, 4}, // lui $a0,0x9D00
    {0x30840018, 4}, // addiu $a0,$a0,0x18
    {0x00441118, 4}, // lwxs $v0,$v0($a0)
    {0x45A2, 2},     // jrc $v0
};

std::vector<Step> replaced(std::vector<Step> steps, size_t at, Step step) {
  steps[at] = step;
  return steps;
}

const ScanCase kScanCases[] = {
    {"microMIPS lwxs and jrc", kMicroMips, 0x9D000000, kMicroMipsSwitch, true, {0x9D000018, 212}},
    {"microMIPS without the range check",
     kMicroMips,
     0x9D000000,
     replaced(kMicroMipsSwitch, 0, {0x30620035, 4}), // addiu $v1,$v0,53
     false,
     {}},
    {"microMIPS jump through another register",
     kMicroMips,
     0x9D000000,
     replaced(kMicroMipsSwitch, 6, {0x45A3, 2}), // jrc $v1
     false,
     {}},
    {"microMIPS table before the jump",
     kMicroMips,
     0x9D000000,
     replaced(kMicroMipsSwitch, 4, {0x30840000, 4}), // addiu $a0,$a0,0
     false,
     {}},
    {"microMIPS table far after the jump",
     kMicroMips,
     0x9D000000,
     replaced(kMicroMipsSwitch, 4, {0x30840100, 4}),
     false,
     {}},
    {"microMIPS address register written again",
     kMicroMips,
     0x9D000000,
     replaced(kMicroMipsSwitch, 4, {0x30850018, 4}), // addiu $a0,$a1,0x18
     false,
     {}},
    {"microMIPS lw16 after addu16",
     kMicroMips,
     0x9D000000,
     {{0xB0620004, 4}, // sltiu $v1,$v0,4
      {0x41A49D00, 4}, // lui $a0,0x9D00
      {0x30840014, 4}, // addiu $a0,$a0,0x14
      {0x0544, 2},     // addu $v0,$v0,$a0
      {0x6920, 2},     // lw $v0,0($v0)
      {0x45A2, 2}},    // jrc $v0
     true,
     {0x9D000014, 16}},
    {"MIPS16e halfword offsets from la",
     kMips16e,
     0x9FC00C2E,
     {{0x5D07, 2},  // sltiu $a1,7
      {0x6045, 2},  // bteqz
      {0x0E04, 2},  // la $a2,0x9FC00C40
      {0x35A4, 2},  // sll $a1,$a1,1
      {0xE6B5, 2},  // addu $a1,$a2,$a1
      {0x8DA0, 2},  // lh $a1,0($a1)
      {0xE5D9, 2},  // addu $a2,$a1,$a2
      {0xEE80, 2}}, // jrc $a2
     true,
     {0x9FC00C40, 14}},
    {"MIPS16e words through lw are no offsets",
     kMips16e,
     0x9FC00C2E,
     {{0x5D07, 2},  // sltiu $a1,7
      {0x0E04, 2},  // la $a2,0x9FC00C40
      {0xE6B5, 2},  // addu $a1,$a2,$a1
      {0x9DA0, 2},  // lw $a1,0($a1)
      {0xE5D9, 2},  // addu $a2,$a1,$a2
      {0xEE80, 2}}, // jrc $a2
     false,
     {}},
    {"MIPS32 keeps its words instructions",
     kMips32,
     0x9D000AA0,
     {{0x2C430006, 4},  // sltiu $v1,$v0,6
      {0x10600026, 4},  // beqz $v1,...
      {0x00000000, 4},  // nop
      {0x00021880, 4},  // sll $v1,$v0,2
      {0x3C029D00, 4},  // lui $v0,0x9D00
      {0x24420AC8, 4},  // addiu $v0,$v0,0x0AC8
      {0x00621021, 4},  // addu $v0,$v1,$v0
      {0x8C420000, 4},  // lw $v0,0($v0)
      {0x00400008, 4}}, // jr $v0
     false,
     {}},
};

TEST(JumpTables, FoundFromTheInstructionsBeforeTheJump) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    JumpTableScanner scanner{};
    uint32_t address = c.address;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Instruction instruction{};
      instruction.code = c.steps[i].code;
      instruction.length = c.steps[i].length;
      JumpTable table{};
      const bool found = scanJumpTable(&scanner, c.set, address, instruction, &table);
      const bool last = i + 1 == c.steps.size();
      EXPECT_EQ(found, last && c.found) << "step " << i;
      if (found) {
        EXPECT_EQ(table.start, c.table.start);
        EXPECT_EQ(table.size, c.table.size);
      }
      address += c.steps[i].length;
    }
  }
}

TEST(JumpTables, AGapInTheAddressesStartsAnewRun) {
  JumpTableScanner scanner{};
  uint32_t address = 0x9D000000;
  JumpTable table{};
  for (size_t i = 0; i < kMicroMipsSwitch.size(); ++i) {
    if (i == 3) address += 2; // the lui elsewhere
    Instruction instruction{};
    instruction.code = kMicroMipsSwitch[i].code;
    instruction.length = kMicroMipsSwitch[i].length;
    EXPECT_FALSE(scanJumpTable(&scanner, kMicroMips, address, instruction, &table)) << i;
    address += instruction.length;
  }
}

// Programs --------------------------------------------------------------------------------

// The words of a run of halfwords, the first in the low half of each word.
std::vector<uint32_t> wordsOfHalves(const std::vector<uint16_t>& halves) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i < halves.size(); i += 2)
    words.push_back(halves[i] | (i + 1 < halves.size() ? uint32_t{halves[i + 1]} << 16 : 0));
  return words;
}

// The ELF of a program of halfwords from 0x9D000000: one compressed function over them all and
// the labels given, its flash bytes the program's.
struct ElfOfProgram {
  ElfSymbols symbols;
  ElfSegments segments;
  std::vector<uint8_t> image;
};

struct Label {
  const char* name;
  uint32_t address;
  SymbolIsa isa;
};

const ElfOfProgram& elfOf(const std::vector<uint16_t>& halves, const std::vector<Label>& labels) {
  static ElfOfProgram elf; // large: static, as in the program
  elf.image.clear();
  for (const uint16_t half : halves) {
    elf.image.push_back(static_cast<uint8_t>(half));
    elf.image.push_back(static_cast<uint8_t>(half >> 8));
  }
  elf.symbols.count = 0;
  elf.symbols.symbol[elf.symbols.count++] = {0x9D000000,
                                             static_cast<uint32_t>(elf.image.size()),
                                             SymbolKind::kFunction,
                                             SymbolIsa::kMicroMips,
                                             false,
                                             "f"};
  for (const Label& label : labels) {
    ElfSymbol& symbol = elf.symbols.symbol[elf.symbols.count++];
    symbol = {label.address, 0, SymbolKind::kLabel, label.isa, true, ""};
    snprintf(symbol.name, sizeof symbol.name, "%s", label.name);
  }
  elf.segments.run = {{0x1D000000, static_cast<uint32_t>(elf.image.size()), 0, 0}};
  elf.segments.bytes = elf.image;
  return elf;
}

// The listing's lines, without its header, of `hex` with every address in `set`, and the jump
// tables of `elf` when given.
std::string listingOf(const std::string& hex, InstructionSet set,
                      const ElfOfProgram* elf = nullptr) {
  static ListingTables tables; // megabytes: static, as in the program
  static FirstPassFindings findings;
  clearListingTables(&tables);
  tables.regions.defaultSet = set;
  if (elf != nullptr) addElfJumpTables(elf->symbols, elf->segments, &tables.literals);
  return listedByBothPasses(tmpfileOf(hex), tables, &findings);
}

// A microMIPS switch of three entries: its range check, then the table's address, the load and
// the jump, the table at 0x9D000014 and the code after it.
const std::vector<uint16_t> kSwitchProgram = {0xB062, 0x0003,                 // sltiu $v1,$v0,3
                                              0x41A4, 0x9D00,                 // lui $a0,0x9D00
                                              0x3084, 0x0014,                 // addiu $a0,$a0,0x14
                                              0x0044, 0x1118,                 // lwxs $v0,$v0($a0)
                                              0x45A2,                         // jrc $v0
                                              0x0C00,                         // nop
                                              0x0021, 0x9D00, 0x0025, 0x9D00, // the table
                                              0x0021, 0x9D00,                 //
                                              0x45BF, 0x0C00, 0x45BF, 0x0C00};
const std::string kSwitchProgramCheck = "0x9D000000\t0xB0620003\tsltiu\t$v1,$v0,0x0003 (3)\n";
const std::string kSwitchProgramRest = "0x9D000004\t0x41A49D00\tlui\t$a0,0x9D00\n"
                                       "0x9D000008\t0x30840014\taddiu\t$a0,$a0,0x0014 (20)\n"
                                       "0x9D00000C\t0x00441118\tlwxs\t$v0,$v0($a0)\n"
                                       "0x9D000010\t0x45A2\tjrc\t$v0\n"
                                       "0x9D000012\t0x0C00\tnop\n"
                                       "0x9D000014\t0x9D000021\t!...\n"
                                       "0x9D000018\t0x9D000025\t%...\n"
                                       "0x9D00001C\t0x9D000021\t!...\n"
                                       "0x9D000020\t0x45BF\tjrc\t$ra\n"
                                       "0x9D000022\t0x0C00\tnop\n"
                                       "0x9D000024\t0x45BF\tjrc\t$ra\n"
                                       "0x9D000026\t0x0C00\tnop\n";

struct ProgramCase {
  const char* name;
  InstructionSet set;
  std::vector<uint16_t> halves; // from 0x9D000000
  std::string listing;
};

const ProgramCase kProgramCases[] = {
    {"microMIPS", kMicroMips, kSwitchProgram, kSwitchProgramCheck + kSwitchProgramRest},
    {"MIPS16e",
     kMips16e,
     {0x5D03,                 // sltiu $a1,3
      0x0E04,                 // la $a2,0x9D000010
      0x35A4,                 // sll $a1,$a1,1
      0xE6B5,                 // addu $a1,$a2,$a1
      0x8DA0,                 // lh $a1,0($a1)
      0xE5D9,                 // addu $a2,$a1,$a2
      0xEE80,                 // jrc $a2
      0x6500,                 // nop
      0x0006, 0xF00A, 0x0006, // offsets from the table, one an EXTEND's code
      0xE8A0, 0x6500, 0x6500},
     "0x9D000000\t0x5D03\tsltiu\t$a1,0x0003 (3)\n"
     "0x9D000002\t0x0E04\tla\t$a2,0x9D000010\n"
     "0x9D000004\t0x35A4\tsll\t$a1,$a1,1\n"
     "0x9D000006\t0xE6B5\taddu\t$a1,$a2,$a1\n"
     "0x9D000008\t0x8DA0\tlh\t$a1,0($a1)\n"
     "0x9D00000A\t0xE5D9\taddu\t$a2,$a1,$a2\n"
     "0x9D00000C\t0xEE80\tjrc\t$a2\n"
     "0x9D00000E\t0x6500\tnop\n"
     "0x9D000010\t0xF00A0006\t....\n"
     "0x9D000014\t0x0006\t..\n"
     "0x9D000016\t0xE8A0\tjrc\t$ra\n"
     "0x9D000018\t0x6500\tnop\n"
     "0x9D00001A\t0x6500\tnop\n"},
    {"MIPS32",
     kMips32,
     {0x0002, 0x2C43, // sltiu $v1,$v0,2
      0x1880, 0x0002, // sll $v1,$v0,2
      0x9D00, 0x3C02, // lui $v0,0x9D00
      0x0020, 0x2442, // addiu $v0,$v0,0x20
      0x1021, 0x0062, // addu $v0,$v1,$v0
      0x0000, 0x8C42, // lw $v0,0($v0)
      0x0008, 0x0040, // jr $v0
      0x0000, 0x0000, // nop
      0x0028, 0x9D00, 0x0028, 0x9D00, 0x0008, 0x03E0, 0x0000, 0x0000},
     "0x9D000000\t0x2C430002\tsltiu\t$v1,$v0,0x0002 (2)\n"
     "0x9D000004\t0x00021880\tsll \t$v1,$v0,2\n"
     "0x9D000008\t0x3C029D00\tlui\t$v0,0x9D00\n"
     "0x9D00000C\t0x24420020\taddiu\t$v0,$v0,0x0020 (32)\n"
     "0x9D000010\t0x00621021\taddu \t$v0,$v1,$v0\n"
     "0x9D000014\t0x8C420000\tlw\t$v0,0($v0)\n"
     "0x9D000018\t0x00400008\tjr\t$v0\n"
     "0x9D00001C\t0x00000000\tnop\n"
     "0x9D000020\t0x9D000028\t???\n" // MIPS32: every word an instruction, as always
     "0x9D000024\t0x9D000028\t???\n"
     "0x9D000028\t0x03E00008\tjr\t$ra\n"
     "0x9D00002C\t0x00000000\tnop\n"},
};

// The switch with no range check that the scanner sees: its ELF label alone marks the table.
std::vector<uint16_t> uncheckedSwitch() {
  std::vector<uint16_t> halves = kSwitchProgram;
  halves[0] = 0x3062; // addiu $v1,$v0,3
  return halves;
}
const std::string kUncheckedListing =
    "0x9D000000\t0x30620003\taddiu\t$v1,$v0,0x0003 (3)\n" + kSwitchProgramRest;

TEST(JumpTables, AnUnflaggedElfLabelBeforeAddressesOfItsFunctionMarksOne) {
  const std::string hex = hexFileOfWords(wordsOfHalves(uncheckedSwitch()), 0x1D000000);
  const ElfOfProgram& elf = elfOf(uncheckedSwitch(), {{".L5", 0x9D000014, SymbolIsa::kMips32}});
  EXPECT_EQ(listingOf(hex, kMicroMips, &elf), kUncheckedListing);
  EXPECT_NE(listingOf(hex, kMicroMips), kUncheckedListing) << "the code alone";
}

struct ElfLabelCase {
  const char* name;
  std::vector<Label> labels;
  std::vector<std::pair<unsigned, uint16_t>> changes; // halfword index, new value
  uint32_t marked;                                    // bytes from 0x9D000014
};

const ElfLabelCase kElfLabelCases[] = {
    {"the table", {{".L5", 0x9D000014, SymbolIsa::kMips32}}, {}, 12},
    {"up to the first word that is none",
     {{".L5", 0x9D000014, SymbolIsa::kMips32}},
     {{14, 0x0020}}, // 0x9D000020: no instruction-set bit
     8},
    {"one address is no table", {{".L5", 0x9D000014, SymbolIsa::kMips32}}, {{12, 0x0100}}, 0},
    {"addresses outside the function",
     {{".L5", 0x9D000014, SymbolIsa::kMips32}},
     {{10, 0x1021}, {12, 0x1025}, {14, 0x1021}},
     0},
    {"a flagged label", {{".L5", 0x9D000014, SymbolIsa::kMicroMips}}, {}, 0},
    {"a label of the program's own", {{"table", 0x9D000014, SymbolIsa::kMips32}}, {}, 0},
    {"a label off a word", {{".L5", 0x9D000016, SymbolIsa::kMips32}}, {}, 0},
};

TEST(JumpTables, OnlyAddressesOfTheLabelsOwnFunctionMakeATable) {
  for (const ElfLabelCase& c : kElfLabelCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> halves = uncheckedSwitch();
    for (const auto& [index, value] : c.changes)
      halves[index] = value;
    static LiteralTable literals;
    memset(&literals, 0, sizeof literals);
    const ElfOfProgram& elf = elfOf(halves, c.labels);
    addElfJumpTables(elf.symbols, elf.segments, &literals);
    for (uint32_t address = 0x9D000000; address < 0x9D000028; address += 2)
      EXPECT_EQ(isLiteral(literals, address),
                address >= 0x9D000014 && address < 0x9D000014 + c.marked)
          << std::hex << address;
  }
}

TEST(JumpTables, ListedAsDataWithTheCodeAfterThemFromTheirEnd) {
  for (const ProgramCase& c : kProgramCases) {
    SCOPED_TRACE(c.name);
    const std::string hex = hexFileOfWords(wordsOfHalves(c.halves), 0x1D000000);
    EXPECT_EQ(listingOf(hex, c.set), c.listing);
  }
}

} // namespace

// The tables found in the code are the first pass's own: the tables that the readers filled
// stay as they were, so that another listing with them finds only its own.
TEST(JumpTables, FoundByTheFirstPassApartFromTheReadersTables) {
  static ListingTables tables; // megabytes: static, as in the program
  static FirstPassFindings findings;
  clearListingTables(&tables);
  tables.regions.defaultSet = kMicroMips;
  FILE* input = tmpfileOf(hexFileOfWords(wordsOfHalves(kSwitchProgram), 0x1D000000));
  ASSERT_EQ(collectTargets(input, tables, &findings), FirstPass::kCollected);
  fclose(input);
  EXPECT_TRUE(isLiteral(findings.literals, 0x9D000014));
  EXPECT_FALSE(isLiteral(tables.literals, 0x9D000014)) << "the readers' table written";
}
