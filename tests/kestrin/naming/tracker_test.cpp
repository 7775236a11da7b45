// The register tracker's rules and the line namer's reading of labels, one sequence a row: which
// instructions complete an address that a lui began, in each instruction set, and what ends what is
// known (a label, a heading, a write of the register, a jump, a call's clobbers), the delay slot
// counted with its branch.
#include "naming/tracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "isa/decoders.h"
#include "listing/lines.h"
#include "naming/linenames.h"

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFF;
constexpr uint32_t kForget = 0xFFFFFFFE; // a label or a heading before the next instruction

// One step of a sequence: the code (16-bit compressed ones in the low half) and, for a MIPS16e
// PC-relative load, the literal word it reads.
struct Step {
  uint32_t code;
  uint8_t length;
  uint32_t literal = kNoAddress;
};

struct TrackCase {
  const char* name;
  InstructionSet set;
  std::vector<Step> steps;
  uint32_t formed; // by the last step, or kNoAddress
};

Instruction decodeStep(InstructionSet set, uint32_t address, const Step& step) {
  if (step.length == 2)
    return decodeInstruction(set, address, {static_cast<uint16_t>(step.code), 0, false});
  const uint16_t first =
      static_cast<uint16_t>(set == InstructionSet::kMips32 ? step.code : step.code >> 16);
  const uint16_t second =
      static_cast<uint16_t>(set == InstructionSet::kMips32 ? step.code >> 16 : step.code);
  return decodeInstruction(set, address, {first, second, true});
}

// The address the last step forms, after the steps before it.
uint32_t lastFormed(const TrackCase& c) {
  RegisterTracker tracker{};
  forgetRegisters(&tracker);
  uint32_t address = 0x9D000000;
  uint32_t formed = kNoAddress;
  for (const Step& step : c.steps) {
    if (step.code == kForget && step.length == 0) {
      forgetRegisters(&tracker);
      continue;
    }
    const Instruction instruction = decodeStep(c.set, address, step);
    uint32_t value = 0;
    formed = trackInstruction(&tracker, c.set, instruction, step.literal != kNoAddress,
                              step.literal, &value)
                 ? value
                 : kNoAddress;
    address += step.length;
  }
  return formed;
}

constexpr InstructionSet kMips32 = InstructionSet::kMips32;
constexpr InstructionSet kMicroMips = InstructionSet::kMicroMips;
constexpr InstructionSet kMips16e = InstructionSet::kMips16e;

const Step kLuiT0{0x3C08BF88, 4};   // lui $t0,0xBF88
const Step kLuiS0{0x3C10BF88, 4};   // lui $s0,0xBF88
const Step kNop{0x00000000, 4};     // nop
const Step kLabel{kForget, 0};      // a label or a heading
const Step kAddiuT0{0x25086050, 4}; // addiu $t0,$t0,0x6050
const Step kAddiuS0{0x26106050, 4}; // addiu $s0,$s0,0x6050
const Step kBranch{0x10000001, 4};  // beq $zero,$zero,.+8
const Step kCall{0x0F400040, 4};    // jal 0x9D000100
const Step kJump{0x0B400040, 4};    // j 0x9D000100
const Step kReturn{0x03E00008, 4};  // jr $ra

const TrackCase kTrackCases[] = {
    {"LuiAddiu", kMips32, {kLuiT0, kAddiuT0}, 0xBF886050},
    {"LuiOri", kMips32, {kLuiT0, {0x35086050, 4}}, 0xBF886050},
    {"LuiNegativeAddiu", kMips32, {{0x3C08BF81, 4}, {0x2508F000, 4}}, 0xBF80F000},
    {"LuiLoad", kMips32, {kLuiT0, {0x8D096050, 4}}, 0xBF886050},
    {"LuiStoreNegative", kMips32, {{0x3C03BF81, 4}, {0xAC66F430, 4}}, 0xBF80F430},
    {"LuiAloneFormsNothing", kMips32, {kLuiT0}, kNoAddress},
    {"StackPointerNotTracked", kMips32, {{0x3C1D8000, 4}, {0x27BD1FF8, 4}}, kNoAddress},
    {"AddiuWithoutLui", kMips32, {kAddiuT0}, kNoAddress},
    {"OtherRegister", kMips32, {kLuiT0, {0x25296050, 4}}, kNoAddress},
    {"CompletedAddressUsedAgain", kMips32, {kLuiT0, kAddiuT0, {0x8D090004, 4}}, 0xBF886054},
    {"TwoStoresOffOneLui", kMips32, {kLuiT0, {0xAD096050, 4}, {0xAD096054, 4}}, 0xBF886054},
    {"EndedByALabel", kMips32, {kLuiT0, kLabel, kAddiuT0}, kNoAddress},
    {"EndedByAWrite", kMips32, {kLuiT0, {0x012A4021, 4}, kAddiuT0}, kNoAddress},
    {"EndedByALoadIntoIt", kMips32, {kLuiT0, {0x8D080000, 4}, kAddiuT0}, kNoAddress},
    {"OtherWriteKeepsIt", kMips32, {kLuiT0, {0x012A4821, 4}, kAddiuT0}, 0xBF886050},
    {"DelaySlotOfABranch", kMips32, {kLuiT0, kBranch, kAddiuT0}, 0xBF886050},
    {"BranchFallThrough", kMips32, {kLuiT0, kBranch, kNop, kAddiuT0}, 0xBF886050},
    {"LuiInADelaySlot", kMips32, {kBranch, kLuiT0, kAddiuT0}, 0xBF886050},
    {"DelaySlotOfACall", kMips32, {kLuiT0, kCall, kAddiuT0}, 0xBF886050},
    {"AfterACallTemporary", kMips32, {kLuiT0, kCall, kNop, kAddiuT0}, kNoAddress},
    {"AfterACallSaved", kMips32, {kLuiS0, kCall, kNop, kAddiuS0}, 0xBF886050},
    {"DelaySlotOfAJump", kMips32, {kLuiT0, kJump, kAddiuT0}, 0xBF886050},
    {"AfterAJump", kMips32, {kLuiS0, kJump, kNop, kAddiuS0}, kNoAddress},
    {"AfterAReturn", kMips32, {kLuiS0, kReturn, kNop, kAddiuS0}, kNoAddress},
    {"MicroMipsLuiAddiu", kMicroMips, {{0x41A8BF81, 4}, {0x3108F000, 4}}, 0xBF80F000},
    {"MicroMipsLuiOri", kMicroMips, {{0x41A8BF88, 4}, {0x51086050, 4}}, 0xBF886050},
    {"MicroMipsLuiLoad", kMicroMips, {{0x41A3BF80, 4}, {0x34432CD0, 4}}, 0xBF802CD0},
    {"MicroMipsLuiLoad16", kMicroMips, {{0x41A2BF88, 4}, {0x6921, 2}}, 0xBF880004},
    {"MicroMipsTwoStores",
     kMicroMips,
     {{0x41A2BF88, 4}, {0xF8626050, 4}, {0xF8626054, 4}},
     0xBF886054},
    {"MicroMipsEndedByALoadIntoIt",
     kMicroMips,
     {{0x41A2BF88, 4}, {0xFC420000, 4}, {0xFC626050, 4}},
     kNoAddress},
    {"MicroMipsEndedByAMove",
     kMicroMips,
     {{0x41A2BF88, 4}, {0x0C43, 2}, {0xFC626050, 4}},
     kNoAddress},
    {"MicroMipsKeptOverAnotherLi",
     kMicroMips,
     {{0x41A2BF88, 4}, {0xED81, 2}, {0xF8626050, 4}},
     0xBF886050},
    {"MicroMipsEndedByALiIntoIt",
     kMicroMips,
     {{0x41A2BF88, 4}, {0xED01, 2}, {0xF8626050, 4}},
     kNoAddress},
    {"MicroMipsEndedByAnAdduIntoIt",
     kMicroMips,
     {{0x41A2BF88, 4}, {0x00A41150, 4}, {0xF8626050, 4}},
     kNoAddress},
    {"MicroMipsKeptOverAnotherAddu",
     kMicroMips,
     {{0x41A2BF88, 4}, {0x00A41950, 4}, {0xF8626050, 4}},
     0xBF886050},
    {"MicroMipsKeptOverANop",
     kMicroMips,
     {{0x41A2BF88, 4}, {0x0C00, 2}, {0xFC626050, 4}},
     0xBF886050},
    {"MicroMipsEndedByALabel", kMicroMips, {{0x41A8BF81, 4}, kLabel, {0x3108F000, 4}}, kNoAddress},
    {"MicroMipsAfterACompactJump",
     kMicroMips,
     {{0x41B0BF88, 4}, {0x45A0, 2}, {0x32106050, 4}},
     kNoAddress},
    {"Mips16LiteralLoad", kMips16e, {{0xB202, 2, 0x9D001000}}, 0x9D001000},
    {"Mips16LiteralLoadUnknown", kMips16e, {{0xB202, 2}}, kNoAddress},
    {"Mips16LiteralThenLoad", kMips16e, {{0xB202, 2, 0xBF886050}, {0x9A61, 2}}, 0xBF886054},
    {"Mips16EndedByAHeading", kMips16e, {{0xB202, 2, 0xBF886050}, kLabel, {0x9A61, 2}}, kNoAddress},
};

class Track : public testing::TestWithParam<TrackCase> {};

TEST_P(Track, FormsTheAddressOfItsLastStep) {
  const TrackCase& c = GetParam();
  EXPECT_EQ(lastFormed(c), c.formed) << std::hex << "got 0x" << lastFormed(c);
}

INSTANTIATE_TEST_SUITE_P(Rules, Track, testing::ValuesIn(kTrackCases),
                         [](const testing::TestParamInfo<TrackCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace

namespace {

// The line namer reads a label from the line itself: an addiu after its lui is named, unless a
// label stands behind the addiu's address.
std::string namedLine(const char* addiuLine) {
  NameSources sources;
  sources.registers.push_back({0xBF886050, 0, NameRank::kObject, 0, sources.keep("PORTB")});
  NameIndex index;
  buildNameIndex(&sources, &index);
  LineNamer namer{&index, nullptr, {}};
  namer.heading();
  char line[kLineSize + kLineNamesSize];
  const std::string lui = "0x9D000000\t0x3C08BF88\tlui\t$t0,0xBF88\n";
  snprintf(line, sizeof line, "%s", lui.c_str());
  const CodeHalves luiHalves{0xBF88, 0x3C08, true};
  namer.nameCode(line, static_cast<unsigned>(lui.size()), InstructionSet::kMips32,
                 decodeInstruction(InstructionSet::kMips32, 0x9D000000, luiHalves));
  const size_t length = strlen(addiuLine);
  memcpy(line, addiuLine, length);
  const CodeHalves halves{0x6050, 0x2508, true};
  const unsigned named =
      namer.nameCode(line, static_cast<unsigned>(length), InstructionSet::kMips32,
                     decodeInstruction(InstructionSet::kMips32, 0x9D000004, halves));
  return std::string(line, named);
}

TEST(LineNamer, NamesAnAddressBuiltAcrossLines) {
  EXPECT_EQ(namedLine("0x9D000004\t0x25086050\taddiu\t$t0,$t0,0x6050 (24656)\n"),
            "0x9D000004\t0x25086050\taddiu\t$t0,$t0,0x6050 (24656)\t# PORTB\n");
}

TEST(LineNamer, ForgetsAtALabel) {
  EXPECT_EQ(namedLine("0x9D000004@L0\t0x25086050\taddiu\t$t0,$t0,0x6050 (24656)\n"),
            "0x9D000004@L0\t0x25086050\taddiu\t$t0,$t0,0x6050 (24656)\n");
}

} // namespace
