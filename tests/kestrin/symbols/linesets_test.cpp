// Compressed code placed by the line table's odd rows alone: which set the ELF states, and which
// bytes take it (those nothing else places) and which keep what they had.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "symbols/linesets.h"

namespace {

constexpr InstructionSet kMips32 = InstructionSet::kMips32;
constexpr InstructionSet kMips16e = InstructionSet::kMips16e;
constexpr InstructionSet kMicroMips = InstructionSet::kMicroMips;

// Neither bit is set in 0x70001001, so a case states one set, both or none by OR-ing these onto a
// plain build's flags.
constexpr uint32_t kAseMips16 = 0x04000000;
constexpr uint32_t kAseMicroMips = 0x02000000;
constexpr uint32_t kMips32r2 = 0x70001001; // the flags of a plain -march=mips32r2 build

// The ELF's symbols: a function of each of `sets`.
std::unique_ptr<ElfSymbols> symbolsOf(const std::vector<SymbolIsa>& sets) {
  // The caller owns the table. Entries are filled in the order of `sets`, and an empty `sets`
  // leaves a count of 0, as the flags-only cases need.
  auto symbols = std::make_unique<ElfSymbols>();
  symbols->count = 0;
  for (const SymbolIsa isa : sets) {
    ElfSymbol& symbol = symbols->symbol[symbols->count];
    // Functions sit 0x100 apart and are 0x40 long, so they do not overlap: the first is at
    // 0x9D000000, the second at 0x9D000100. The address uses the count before it is raised.
    symbol = {0x9D000000 + 0x100 * symbols->count, 0x40, SymbolKind::kFunction, isa, false, {}};
    // The count goes up here, after the address has been taken from it, so symbol 0 is named f0
    // and the count then stands at 1.
    snprintf(symbol.name, sizeof symbol.name, "f%u", symbols->count++);
  }
  return symbols;
}

// One ELF and the answer expected for it. `flags` and `functions` are the input; `set` is compared
// where `stated` is true and is a mere filler elsewhere.
struct StatedCase {
  const char* why;
  uint32_t flags;
  std::vector<SymbolIsa> functions;
  bool stated;
  InstructionSet set;
};

// A set is stated when flags and functions name one compressed set between them. MIPS32 functions
// beside it do not count against it, while two different compressed sets, from flags, functions or
// one of each, cancel the answer.
const StatedCase kStatedCases[] = {
    {"a MIPS32 program states none", kMips32r2, {SymbolIsa::kMips32}, false, kMips32},
    {"the MIPS16e flag", kMips32r2 | kAseMips16, {SymbolIsa::kMips32}, true, kMips16e},
    {"the microMIPS flag", kMips32r2 | kAseMicroMips, {}, true, kMicroMips},
    {"both flags: no single set", kMips32r2 | kAseMips16 | kAseMicroMips, {}, false, kMips32},
    {"no flag, MIPS16e functions",
     kMips32r2,
     {SymbolIsa::kMips32, SymbolIsa::kMips16e},
     true,
     kMips16e},
    {"no flag, microMIPS functions", kMips32r2, {SymbolIsa::kMicroMips}, true, kMicroMips},
    {"functions of both sets",
     kMips32r2,
     {SymbolIsa::kMicroMips, SymbolIsa::kMips16e},
     false,
     kMips32},
    {"a flag and functions of the other set",
     kMips32r2 | kAseMicroMips,
     {SymbolIsa::kMips16e},
     false,
     kMips32},
    {"a flag and functions of its set",
     kMips32r2 | kAseMips16,
     {SymbolIsa::kMips16e},
     true,
     kMips16e},
};

TEST(LineTableSets, AreTheOneCompressedSetTheElfStates) {
  for (const StatedCase& c : kStatedCases) {
    SCOPED_TRACE(c.why);
    // No stated case expects kMips32, so a call that returned true without writing the set would
    // fail the second comparison.
    InstructionSet set = kMips32;
    // The symbol table is a temporary, which lives until the call has returned; nothing may keep a
    // pointer into it after this statement.
    EXPECT_EQ(statedCompressedSet(c.flags, *symbolsOf(c.functions), &set), c.stated);
    if (c.stated) {
      EXPECT_EQ(set, c.set);
    }
  }
}

// What decides an address's set before the passes: the ELF's regions first, then the map's.
struct Decision {
  bool inElf;
  InstructionSet elfSet;
  bool inMap;
  InstructionSet mapSet;
  bool guessed;
  // A set counts where its table has a region, and `guessed` where the map has one. Two addresses
  // that no table holds are therefore equal whatever sets their decisions carry.
  bool operator==(const Decision& other) const {
    return inElf == other.inElf && (!inElf || elfSet == other.elfSet) && inMap == other.inMap &&
           (!inMap || (mapSet == other.mapSet && guessed == other.guessed));
  }
};

// Looks the address up in both tables, without letting a hit in the first hide the second, so that
// a test sees a change in either. The region's end is asked for because regionSetAt takes it, and
// is not used.
Decision decisionAt(const ListingTables& tables, uint32_t address) {
  Decision decision{};
  RegionCursor cursor{};
  uint32_t end = 0;
  decision.inElf = regionSetAt(tables.elfRegions, address, &cursor, &decision.elfSet, &end);
  // A place reached in the ELF's regions means nothing in the map's, so the second lookup starts
  // from a fresh cursor.
  cursor = {};
  decision.inMap = regionSetAt(tables.regions, address, &cursor, &decision.mapSet, &end);
  // After a hit the cursor's place is the index of the region that holds the address. Without a
  // hit `guessed` keeps the false it was initialised with.
  if (decision.inMap) decision.guessed = tables.regions.region[cursor.place].guessed;
  return decision;
}

// A region the case puts in one of the tables before the line table's sets are added.
enum class Table : uint8_t { kElfFunction, kElfLabel, kElfObject, kMapSymbol, kMapGuess };

struct GivenRegion {
  Table table;
  uint32_t start;
  uint32_t end;
  InstructionSet set;
};

// Adds one region, unsealed: the caller seals the tables once all regions of the case are in.
void give(const GivenRegion& given, ListingTables* tables) {
  switch (given.table) {
  case Table::kElfFunction:
    // A function goes into two tables, a label into elfRegions alone. That is the difference
    // between the case where MIPS32 code keeps its set and the one where a label's MIPS32 code
    // gives way.
    addRegion(&tables->functions, given.start, given.end, given.set);
    addRegion(&tables->elfRegions, given.start, given.end, given.set);
    return;
  case Table::kElfLabel: addRegion(&tables->elfRegions, given.start, given.end, given.set); return;
  // The case's own set is ignored here, as an object is data and its region serves for its bounds.
  case Table::kElfObject: addRegion(&tables->objects, given.start, given.end, kMips32); return;
  case Table::kMapSymbol: addRegion(&tables->regions, given.start, given.end, given.set); return;
  case Table::kMapGuess:
    // The last argument marks the region as a guess, the mark that decisionAt reads back into
    // `guessed`.
    addRegion(&tables->regions, given.start, given.end, given.set, true);
    return;
  }
}

// A map section heading.
struct GivenSection {
  uint32_t address;
  const char* name;
};

// One address to look up after the pass, and whether the line table should have won it.
struct Probe {
  uint32_t address;
  bool taken; // in the line table's set now; else decided as before
};

struct PlacingCase {
  const char* why;
  uint32_t flags;
  std::vector<CodeSpan> compressed; // the line table's, physical
  std::vector<GivenRegion> regions;
  std::vector<GivenSection> sections;
  std::vector<Probe> probes;
};

// The span is physical and its end is exclusive: 0x1D000100 to 0x1D000140 covers 0x9D000100 up to
// 0x9D00013E in kseg0. The probe at 0xBD00013E is the last halfword seen through kseg1. Probes
// stand on both sides of each edge where a set should change.
const PlacingCase kPlacingCases[] = {
    {"bytes that nothing places",
     kAseMips16,
     {{0x1D000100, 0x1D000140}},
     {},
     {},
     {{0x9D0000FE, false}, {0x9D000100, true}, {0xBD00013E, true}, {0x9D000140, false}}},
    {"an ELF function keeps its set",
     kAseMips16,
     {{0x1D000100, 0x1D000140}},
     {{Table::kElfFunction, 0x9D000120, 0x9D000130, kMips32}},
     {},
     {{0x9D00011E, true}, {0x9D000120, false}, {0x9D00012E, false}, {0x9D000130, true}}},
    {"an unflagged label's MIPS32 code, up to the next symbol, gives way",
     kAseMips16,
     {{0x1D000100, 0x1D000140}},
     {{Table::kElfLabel, 0x9D000000, 0x9D001000, kMips32}},
     {},
     {{0x9D0000FE, false}, {0x9D000100, true}, {0x9D00013E, true}, {0x9D000140, false}}},
    {"a flagged label keeps its set",
     kAseMips16,
     {{0x1D000100, 0x1D000140}},
     {{Table::kElfLabel, 0x9D000110, 0x9D000120, kMips16e}},
     {},
     {{0x9D000100, true}, {0x9D000110, false}, {0x9D000120, true}}},
    {"an ELF object stays data",
     kAseMips16,
     {{0x1D000100, 0x1D000140}},
     {{Table::kElfObject, 0x9D000130, 0x9D000150, kMips32}},
     {},
     {{0x9D00012E, true}, {0x9D000130, false}}},
    {"a map symbol's region keeps its set",
     kAseMicroMips,
     {{0x1D000100, 0x1D000140}},
     {{Table::kMapSymbol, 0x9D000000, 0x9D000120, kMips32}},
     {},
     {{0x9D00011E, false}, {0x9D000120, true}}},
    {"a section's guess gives way, and holds again after the span",
     kAseMicroMips,
     {{0x1D000100, 0x1D000140}},
     {{Table::kMapGuess, 0x9D000000, 0x9D000110, kMips32},
      {Table::kMapGuess, 0x9D000110, 0x9D000200, kMips32}},
     {},
     {{0x9D0000FE, false},
      {0x9D000100, true},
      {0x9D000110, true},
      {0x9D00013E, true},
      {0x9D000140, false}}},
    {"a data section's bytes stay data, up to the next section",
     kAseMips16,
     {{0x1D000100, 0x1D000140}},
     {},
     {{0x9D000000, ".text"}, {0x9D000110, ".rodata"}, {0x9D000120, ".text"}},
     {{0x9D000100, true}, {0x9D000110, false}, {0x9D00011E, false}, {0x9D000120, true}}},
    {"no single set stated: nothing taken",
     kAseMips16 | kAseMicroMips,
     {{0x1D000100, 0x1D000140}},
     {},
     {},
     {{0x9D000100, false}}},
};

// Appends behind the entries already in the table, so the caller clears the table first. The index
// is built once, after the last entry, for lookups need all of them in it.
void addSections(const std::vector<GivenSection>& sections, MapTable* map) {
  for (const GivenSection& section : sections) {
    MapEntry& entry = map->entry[map->count++];
    // Assigning the whole entry empties its name, so the name has to be written afterwards.
    entry = {section.address, EntryKind::kSection, {}, {}};
    snprintf(entry.name, sizeof entry.name, "%s", section.name);
  }
  indexMapTable(map);
}

TEST(LineTableSets, TakeOnlyTheBytesThatNothingElsePlaces) {
  static ListingTables tables; // megabytes: static, as in the program
  static ListingTables before;
  const auto symbols = symbolsOf({});
  for (const PlacingCase& c : kPlacingCases) {
    SCOPED_TRACE(c.why);
    // Both tables are static and shared by all cases; without this the regions of one case would
    // still be there in the next.
    clearListingTables(&tables);
    for (const GivenRegion& given : c.regions)
      give(given, &tables);
    // Sealing follows the last addition and comes before the first lookup, for all four tables,
    // including those a case leaves empty.
    sealRegions(&tables.functions);
    sealRegions(&tables.elfRegions);
    sealRegions(&tables.objects);
    sealRegions(&tables.regions);
    addSections(c.sections, &tables.map);
    // The copy is taken once regions and sections are in place and before the pass runs, so it
    // tells what an address had when the line table does not take it.
    before = tables;
    SourceLines lines;
    lines.compressed = c.compressed;
    lines.elfFlags = c.flags;
    InstructionSet set = kMips32;
    // The result is ignored because only the set is wanted, for the probes marked as taken. The
    // case with both flags has no such probe, so its set does not matter.
    statedCompressedSet(c.flags, *symbols, &set);
    addLineTableSets(lines, *symbols, &tables);
    for (const Probe& probe : c.probes) {
      const Decision now = decisionAt(tables, probe.address);
      // A taken byte lies in no ELF region any more and in a map region that is no guess. For the
      // unflagged label this means that the pass must also cut the span out of elfRegions, where
      // 0x9D000100 lay before.
      const Decision taken{false, kMips32, true, set, false};
      const Decision expected = probe.taken ? taken : decisionAt(before, probe.address);
      EXPECT_TRUE(now == expected) << std::hex << probe.address;
    }
  }
}

} // namespace
