// Instruction-set regions from the linker's memory map: the line rules on small maps, and on
// real programs the set of every function's bytes against the flags of its ELF symbol.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "readelf.h"
#include "symbols/mapfile.h"
#include "symbols/regions.h"
#include "testsupport.h"

namespace {

// Runs linker map text through the real parser and checks which instruction set the resulting
// regions give at chosen addresses. Small maps and real ones take the same path: parse() puts the
// text in a temporary file and parseFile fills a symbol table and a region set, which the setAt
// wrapper then queries. One test builds its regions by hand instead, to pin down nesting and
// overlap without the parser. The last test takes its expected answers from readelf and compares
// them across whole functions.
struct Parsed {
  std::unique_ptr<MapTable> map = std::make_unique<MapTable>();
  std::unique_ptr<IsaRegions> regions = std::make_unique<IsaRegions>();
};

Parsed parse(const std::string& text) {
  Parsed parsed;
  // parseFile leaves the stream open, so it is closed here once both tables are filled.
  FILE* file = tmpfileOf(text);
  parseFile(file, parsed.map.get(), parsed.regions.get());
  fclose(file);
  return parsed;
}

// Each call starts with a fresh cursor, so an answer can't depend on the lookup before it; the
// probe lists rely on this, as some step back to lower addresses. The end that the lookup reports
// is dropped.
InstructionSet setAt(const IsaRegions& regions, uint32_t address) {
  RegionCursor cursor{};
  uint32_t end = 0;
  return setAt(regions, false, address, &cursor, &end);
}

const char* nameOf(InstructionSet set) {
  switch (set) {
  case InstructionSet::kMips32: return "MIPS32";
  case InstructionSet::kMips16e: return "MIPS16e";
  case InstructionSet::kMicroMips: return "microMIPS";
  }
  return "?";
}

constexpr InstructionSet kMips32 = InstructionSet::kMips32;
constexpr InstructionSet kMips16e = InstructionSet::kMips16e;
constexpr InstructionSet kMicroMips = InstructionSet::kMicroMips;

// Symbol lines above this heading make no region, so each case needs it ahead of its sections. It
// must also stay defined above kMapCases, whose initializers copy it during start-up in order of
// definition.
const std::string kHead = "Linker script and memory map\n\n";

// A section of three functions at 0x9d001000: odd, even, odd.
const std::string kThreeFunctions = ".text           0x9d001000      0x100\n"
                                    " .text          0x9d001000      0x100 main.o\n"
                                    "                0x9d001011                first\n"
                                    "                0x9d001040                second\n"
                                    "                0x9d001081                third\n";

struct Probe {
  uint32_t address;
  InstructionSet set;
};

struct MapCase {
  const char* why;
  std::string map;
  std::vector<Probe> probes;
};

// The LOAD line decides what an odd symbol means and what holds outside the sections. In
// kThreeFunctions, "first" at 0x9d001011 starts a region at 0x9D001010 that runs up to "second" at
// 0x9D001040, while "third" runs from 0x9D001080 to the section's end, 0x9d001000 + 0x100 =
// 0x9D001100, which is itself already outside.
const MapCase kMapCases[] = {
    {"a PIC32MX built with -mips16: odd symbols are MIPS16e, the rest MIPS32",
     kHead + "LOAD build/main.o\n" + kThreeFunctions,
     {{0x9D001000, kMips16e}, // before the first symbol: its set
      {0x9D001010, kMips16e},
      {0x9D00103E, kMips16e},
      {0x9D001040, kMips32},
      {0x9D001080, kMips16e},
      {0x9D0010FE, kMips16e},
      {0x9D001100, kMips32}, // after the section: the default
      {0xBD001040, kMips32},
      {0x1D001010, kMips16e}}}, // compared physically
    {"a PIC32MZ: odd symbols are microMIPS",
     kHead + "LOAD /opt/xc32/pic32mx/lib/./proc/32MZ2048EFG064/processor.o\n" + kThreeFunctions,
     {{0x9D001010, kMicroMips}, {0x9D001040, kMips32}, {0x9D001100, kMips32}}},
    {"a PIC32MK, with backslashes",
     kHead + "LOAD c:\\xc32\\lib\\proc\\32MK1024GPE100\\processor.o\n" + kThreeFunctions,
     {{0x9D001010, kMicroMips}}},
    {"a PIC32MK, with slashes",
     kHead + "LOAD /opt/xc32/pic32mx/lib/./proc/32MK0512MCF064/processor.o\n" + kThreeFunctions,
     {{0x9D001000, kMicroMips},
      {0x9D001080, kMicroMips},
      {0x9D001040, kMips32},
      {0x9D004000, kMips32}}}, // the libraries are not the microMIPS ones: MIPS32 elsewhere
    {"a PIC32MM: the microMIPS libraries make microMIPS the default",
     kHead + "LOAD c:/xc32/pic32mx/lib/micromips\\libpic32.a\n" + kThreeFunctions +
         " .text          0x9d002000       0x40 empty.o\n",
     {{0x9D001010, kMicroMips},
      {0x9D001040, kMips32},
      {0x9D002000, kMicroMips},   // a section without symbols
      {0x9D004000, kMicroMips}}}, // outside every section
    {"a folder merely named like the libraries is none of them",
     kHead + "LOAD build/micromipsx/a.o\nLOAD build/notmicromips/b.o\n" + kThreeFunctions,
     {{0x9D004000, kMips32}, {0x9D001010, kMips16e}}},
    {"a long section name stands alone; its address and size follow",
     kHead + " .text.a_function_with_a_long_name\n"
             "                0x9d003000       0x20 build/long.o\n"
             "                0x9d003001                a_function_with_a_long_name\n",
     {{0x9D003000, kMips16e}, {0x9D00301E, kMips16e}, {0x9D003020, kMips32}}},
    {"symbols outside their section, and before the memory map, make no region",
     "                0x9d005001                early\n" + kHead +
         " .text          0x9d005000       0x10 a.o\n"
         "                0x9d006001                elsewhere\n",
     {{0x9D005000, kMips32}, {0x9D006000, kMips32}}},
};

TEST(Regions, FollowTheMemoryMapsSectionsAndSymbols) {
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.why);
    const Parsed parsed = parse(c.map);
    for (const Probe& probe : c.probes)
      EXPECT_STREQ(nameOf(setAt(*parsed.regions, probe.address)), nameOf(probe.set))
          << std::hex << probe.address;
  }
}

// A region inside another (a label's code inside a function) holds to its end; then the one
// around it goes on. Regions that only overlap end where the later one starts.
TEST(Regions, ResumeTheRegionAroundOneInsideIt) {
  auto regions = std::make_unique<IsaRegions>();
  // The order matters: clear, add, then seal before the first lookup.
  clearRegions(regions.get());
  addRegion(regions.get(), 0x9D000000, 0x9D000100, kMips16e);
  addRegion(regions.get(), 0x9D000040, 0x9D000048, kMips32);
  // Starts 16 bytes before the first region ends, so 0x9D0000F0 to 0x9D0000FF belong to this one.
  // The region at 0x9D000040 lies wholly inside the first, which therefore resumes at 0x9D000048.
  addRegion(regions.get(), 0x9D0000F0, 0x9D000200, kMicroMips);
  sealRegions(regions.get());
  // Ends are exclusive, so the probes take the last even address before a boundary and the
  // boundary itself, such as 0x9D00003E and 0x9D000040.
  for (const Probe& probe : std::vector<Probe>{{0x9D00003E, kMips16e},
                                               {0x9D000040, kMips32},
                                               {0x9D000046, kMips32},
                                               {0x9D000048, kMips16e},
                                               {0x9D0000EE, kMips16e},
                                               {0x9D0000F0, kMicroMips},
                                               {0x9D0001FE, kMicroMips},
                                               {0x9D000200, kMips32}})
    EXPECT_STREQ(nameOf(setAt(*regions, probe.address)), nameOf(probe.set))
        << std::hex << probe.address;
}

// The low bit of a map address marks the instruction set and is not part of the location, so
// 0x9d001011 must be stored as 0x9D001010. Comparing whole vectors also checks the order and that
// section lines add no entry.
TEST(Regions, HeadTheInstructionBelowAnOddSymbol) {
  const Parsed parsed = parse(kHead + kThreeFunctions);
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (unsigned i = 0; i < parsed.map->count; ++i)
    entries.emplace_back(parsed.map->entry[i].address, parsed.map->entry[i].name);
  EXPECT_EQ(entries, (std::vector<std::pair<uint32_t, std::string>>{
                         {0x9D001010, "first"}, {0x9D001040, "second"}, {0x9D001080, "third"}}));
}

// What the ELF says of one function.
struct ElfFunction {
  std::string name;
  uint32_t address; // physical, the instruction-set bit cleared
  uint32_t size;
  InstructionSet set;
};

std::vector<ElfFunction> flashFunctionsOf(const std::string& elf) {
  std::vector<ElfFunction> functions;
  for (const ReadelfSymbol& s : readelfSymbolTable(elf)) {
    if (s.type != "FUNC") continue;
    // Any marking other than the two compressed sets counts as MIPS32.
    const InstructionSet set = s.isa == ReadelfIsa::kMips16      ? kMips16e
                               : s.isa == ReadelfIsa::kMicroMips ? kMicroMips
                                                                 : kMips32;
    // Drops the three segment bits and the instruction-set bit: 0x9D001011 becomes 0x1D001010.
    const uint32_t address = s.value & 0x1FFFFFFE;
    // The range is tested on the physical address, so a function in RAM, say 0x80000200, becomes
    // 0x200 and drops out. A function of size 0 has no bytes to check.
    if (address < 0x1D000000 || address >= 0x1FC10000 || s.size == 0) continue;
    functions.push_back({s.name, address, s.size, set});
  }
  return functions;
}

// Static functions too, which the map does not name: not one byte of any function in another set.
TEST(Regions, GiveEveryFunctionOfARealProgramTheSetItsElfNames) {
  REQUIRE_FIXTURES();
  SKIP_WITHOUT_READELF();
  for (const ElfFixture& c : kElfFixtures) {
    SCOPED_TRACE(c.folder);
    const Parsed parsed = parse(readFile(c.file(".map")));
    const std::vector<ElfFunction> functions = flashFunctionsOf(c.file(".elf"));
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(functions.empty());
    unsigned wrong = 0;
    for (const ElfFunction& function : functions) {
      unsigned wrongHere = 0;
      // Instructions start on even addresses, so one lookup stands for two bytes: a 6-byte
      // function is asked at offsets 0, 2 and 4, and each mismatch adds 2. Setting the top bit
      // turns the physical address back into a virtual one, 0x1D001010 into 0x9D001010.
      for (uint32_t offset = 0; offset < function.size; offset += 2)
        wrongHere +=
            setAt(*parsed.regions, 0x80000000 | (function.address + offset)) != function.set ? 2
                                                                                             : 0;
      // One message per function, not per mismatch, and not fatal, so the remaining functions are
      // still checked. The stream stays in hex after the address, hence the switch back to decimal
      // for the count.
      if (wrongHere != 0)
        ADD_FAILURE() << function.name << " at 0x" << std::hex << function.address << ": "
                      << std::dec << wrongHere << " bytes not " << nameOf(function.set);
      wrong += wrongHere;
    }
    // Adds the total for this program to the failures listed by function.
    EXPECT_EQ(wrong, 0u);
  }
}

} // namespace
