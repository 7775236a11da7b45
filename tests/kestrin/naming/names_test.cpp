// The index of names: which name an address gets (a function's size, the next name for one
// without, the choice among names at one address), which register name wins, what a data word
// and a formed address name.
#include "naming/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Offered {
  uint32_t address;
  uint32_t size;
  NameRank rank;
  const char* name;
};

NameIndex indexOf(const std::vector<Offered>& symbols, const std::vector<Offered>& registers) {
  NameSources sources;
  uint32_t order = 0;
  for (const Offered& o : symbols)
    sources.symbols.push_back({o.address, o.size, o.rank, order++, sources.keep(o.name)});
  for (const Offered& o : registers)
    sources.registers.push_back({o.address, 0, o.rank, order++, sources.keep(o.name)});
  NameIndex index;
  buildNameIndex(&sources, &index);
  return index;
}

// "NAME", "NAME+0xOFF" or "" for none.
std::string shown(bool found, const NameHit& hit) {
  if (!found) return "";
  char offset[16] = "";
  if (hit.offset != 0) snprintf(offset, sizeof offset, "+0x%X", hit.offset);
  return std::string(hit.name) + offset;
}

enum class Ask : uint8_t { kHolding, kStartingAt, kFormed };

struct LookupCase {
  const char* name;
  Ask ask;
  uint32_t address;
  const char* expected;
};

constexpr NameRank kFunction = NameRank::kFunction;
constexpr NameRank kObject = NameRank::kObject;
constexpr NameRank kLabel = NameRank::kLabel;
constexpr NameRank kMap = NameRank::kMapName;

const std::vector<Offered> kSymbols = {
    {0x9D000000, 0x20, kFunction, "main"},  {0x9D000000, 0, kMap, "main_from_map"},
    {0x9D000040, 0x10, kFunction, "small"}, // a gap up to 0x9D000060
    {0x9D000060, 0, kMap, "mapOnly"},       {0x9D000100, 0x40, kFunction, "uart"},
    {0x9D000120, 0, kLabel, "uart_inner"},  {0x9D000200, 0x10, kObject, "table"},
    {0x9D000200, 0, kLabel, "table_label"}, {0xA0000100, 0x8, kObject, "counter"},
    {0xA0000200, 0, kMap, "mapVariable"},   {0x9D010000, 0, kMap, "lastInFlash"},
};

const std::vector<Offered> kRegisters = {
    {0xBF886050, 0, kObject, "PORTBbits"},   {0xBF886050, 0, kObject, "PORTB"},
    {0xBF886050, 0, kObject, "PORTB_ALIAS"}, {0xBF886054, 0, kObject, "PORTBCLR"},
    {0xBF881000, 0, kObject, "ZZ"},          {0xBF881000, 0, kObject, "AA"},
};

const LookupCase kLookups[] = {
    {"StartOfAFunction", Ask::kHolding, 0x9D000000, "main"},
    {"InsideAFunction", Ask::kHolding, 0x9D000010, "main+0x10"},
    {"Kseg1OfTheSameFunction", Ask::kHolding, 0xBD000010, "main+0x10"},
    {"PastAFunctionsSize", Ask::kHolding, 0x9D000020, ""},
    {"GapAfterASizedOne", Ask::kHolding, 0x9D000050, ""},
    {"MapNameUpToTheNext", Ask::kHolding, 0x9D0000F0, "mapOnly+0x90"},
    {"LabelInsideAFunction", Ask::kHolding, 0x9D000124, "uart_inner+0x4"},
    {"ObjectBeforeItsLabel", Ask::kHolding, 0x9D000204, "table+0x4"},
    {"RamObject", Ask::kHolding, 0xA0000104, "counter+0x4"},
    {"RamPastAnObject", Ask::kHolding, 0xA0000108, ""},
    {"UnsizedRamNameOnlyItself", Ask::kHolding, 0xA0000204, ""},
    {"UnsizedRamNameItself", Ask::kHolding, 0xA0000200, "mapVariable"},
    {"LastFlashNameToTheFlashsEnd", Ask::kHolding, 0x9D1FFFFC, "lastInFlash+0x1EFFFC"},
    {"NotIntoTheBootFlash", Ask::kHolding, 0x9FC00000, ""},
    {"BelowEveryName", Ask::kHolding, 0x9CFFFFFC, ""},
    {"WordAtAStart", Ask::kStartingAt, 0x9D000100, "uart"},
    {"OddWordAtCode", Ask::kStartingAt, 0x9D000101, "uart"},
    {"OddWordAtAnObject", Ask::kStartingAt, 0x9D000201, ""},
    {"WordInsideANameIsNone", Ask::kStartingAt, 0x9D000104, ""},
    {"PhysicalWordIsNoAddress", Ask::kStartingAt, 0x1D000100, ""},
    {"Register", Ask::kFormed, 0xBF886050, "PORTB"},
    {"RegistersClr", Ask::kFormed, 0xBF886054, "PORTBCLR"},
    {"ByteOfARegister", Ask::kFormed, 0xBF886056, "PORTBCLR+0x2"},
    {"TooFarPastARegister", Ask::kFormed, 0xBF886064, ""},
    {"SameLengthByteOrder", Ask::kFormed, 0xBF881000, "AA"},
    {"FormedObject", Ask::kFormed, 0xA0000100, "counter"},
    {"FormedCompressedFunction", Ask::kFormed, 0x9D000101, "uart"},
    {"FormedConstantIsNoAddress", Ask::kFormed, 0x1D000100, ""},
};

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, NamesTheAddressAsTheRulesSay) {
  const NameIndex index = indexOf(kSymbols, kRegisters);
  const LookupCase& c = GetParam();
  NameHit hit{};
  bool found = false;
  switch (c.ask) {
  case Ask::kHolding: found = nameHolding(index, c.address, &hit); break;
  case Ask::kStartingAt: found = nameStartingAt(index, c.address, &hit); break;
  case Ask::kFormed: found = nameOfFormedAddress(index, c.address, &hit); break;
  }
  EXPECT_EQ(shown(found, hit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lookup, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<LookupCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(NameIndex, KeepsOneRangeAnAddressAndCutsLongNames) {
  const std::string longName(150, 'x');
  const NameIndex index = indexOf({{0x9D000000, 4, kFunction, "f"},
                                   {0x9D000000, 4, kFunction, "g"},
                                   {0x9D000010, 4, kFunction, longName.c_str()}},
                                  {});
  EXPECT_EQ(index.ranges.size(), 2u);
  NameHit hit{};
  ASSERT_TRUE(nameHolding(index, 0x9D000000, &hit));
  EXPECT_STREQ(hit.name, "f");
  ASSERT_TRUE(nameHolding(index, 0x9D000010, &hit));
  EXPECT_EQ(std::string(hit.name), longName.substr(0, kMaxShownName));
}

// The index's search against a plain scan of the ranges, on names and addresses at random.
TEST(NameIndex, FindsWhatAScanOfTheRangesFinds) {
  std::mt19937 random(29); // 32-bit draws
  for (unsigned round = 0; round < 50; ++round) {
    std::vector<std::string> names;
    std::vector<Offered> offered;
    const unsigned count = 1 + random() % 300;
    const uint32_t spread = 1u << (4 + random() % 20);
    for (unsigned i = 0; i < count; ++i)
      names.push_back("n" + std::to_string(i));
    for (unsigned i = 0; i < count; ++i) {
      const uint32_t address = 0x9D000000 + static_cast<uint32_t>(random() % spread);
      const uint32_t size = random() % 3 == 0 ? 0 : static_cast<uint32_t>(random() % 64);
      offered.push_back({address, size, random() % 2 == 0 ? kFunction : kObject, names[i].c_str()});
    }
    const NameIndex index = indexOf(offered, {});
    for (unsigned probe = 0; probe < 200; ++probe) {
      const uint32_t address = 0x9D000000 - 64 + static_cast<uint32_t>(random() % (spread + 128));
      const NamedRange* expected = nullptr;
      for (const NamedRange& range : index.ranges)
        if (range.start <= (address & 0x1FFFFFFF)) expected = &range;
      const bool holds = expected != nullptr && (address & 0x1FFFFFFF) < expected->end;
      NameHit hit{};
      ASSERT_EQ(nameHolding(index, address, &hit), holds) << std::hex << address;
      if (holds) {
        EXPECT_STREQ(hit.name, index.text(expected->name));
      }
    }
  }
}

TEST(NameIndex, AnEmptyIndexNamesNothing) {
  const NameIndex index = indexOf({}, {});
  NameHit hit{};
  EXPECT_FALSE(nameHolding(index, 0x9D000000, &hit));
  EXPECT_FALSE(nameStartingAt(index, 0x9D000000, &hit));
  EXPECT_FALSE(nameOfFormedAddress(index, 0xBF886050, &hit));
}

} // namespace
