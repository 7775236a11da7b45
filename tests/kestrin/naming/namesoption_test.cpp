// kestrin -n run as a user runs it: programs of our own in the three instruction sets, with the
// peripheral registers linked in as absolute symbols as a PIC32 build links its device's, and
// the real programs of the fixtures, against GNU objdump's and readelf's view of their ELF; what
// -n says when it lacks names; and the listing without -n, of which -n only adds to lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crossbuild.h"
#include "oracle.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

// The device's registers, as the processor object of a PIC32 build gives them.
const char* const kRegistersSource = R"(
  .globl PORTB, PORTBbits, TRISB, TRISBCLR, LATBSET, LATBINV, U1TXREG, INTCON
  .set PORTBbits, 0xBF886050
  .set PORTB, 0xBF886050
  .set TRISB, 0xBF886040
  .set TRISBCLR, 0xBF886044
  .set LATBSET, 0xBF886068
  .set LATBINV, 0xBF88606C
  .set U1TXREG, 0xBF806020
  .set INTCON, 0xBF881000
)";

// As a plain GCC build has it, without the device's object, the registers are only numbers.
const char* const kProgramSource = R"(
#ifdef PLAIN
#define REGISTER(address) (*(volatile unsigned*)address)
#define PORTB REGISTER(0xBF886050)
#define TRISB REGISTER(0xBF886040)
#define TRISBCLR REGISTER(0xBF886044)
#define LATBSET REGISTER(0xBF886068)
#define LATBINV REGISTER(0xBF88606C)
#define U1TXREG REGISTER(0xBF806020)
#define INTCON REGISTER(0xBF881000)
#else
extern volatile unsigned PORTB, TRISB, TRISBCLR, LATBSET, LATBINV, U1TXREG, INTCON;
#endif
unsigned counter;
unsigned history[8];
__attribute__((noinline)) void uartWrite(unsigned c) { U1TXREG = c; history[c & 7] = c; }
__attribute__((noinline)) void toggle(unsigned bits) { LATBINV = bits; counter++; }
__attribute__((noinline)) void setup(void) { TRISBCLR = 1; INTCON = 0x1000; LATBSET = 2; }
__attribute__((noinline)) unsigned sense(void) { return PORTB & TRISB; }
void (*const handlers[])(unsigned) = {uartWrite, toggle, uartWrite};
void _reset(void) {
  setup();
  for (unsigned i = 0;; ++i) {
    handlers[i % 3](sense());
    if (counter > 5) uartWrite('x');
    toggle(i);
  }
}
)";

const char* const kLinkerScript = R"(
OUTPUT_ARCH(mips)
ENTRY(_reset)
MEMORY
{
  kseg0_program_mem (rx) : ORIGIN = 0x9D000000, LENGTH = 0x10000
  kseg1_data_mem (rw)    : ORIGIN = 0xA0000000, LENGTH = 0x8000
}
SECTIONS
{
  .text : { *(.text .text.*) } > kseg0_program_mem
  .rodata : { *(.rodata .rodata.*) } > kseg0_program_mem
  .bss (NOLOAD) : { *(.sbss .sbss.* .bss .bss.* COMMON) } > kseg1_data_mem
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) }
}
)";

// The program built in `isaFlag`'s set as prog.elf and, at the physical addresses, prog.hex in
// `dir`; with `registers`, the registers' object linked in.
void buildProgram(const std::string& dir, const std::string& isaFlag, bool registers = true) {
  writeFile(dir + "/regs.S", kRegistersSource);
  writeFile(dir + "/prog.c", kProgramSource);
  writeFile(dir + "/prog.ld", kLinkerScript);
  const std::string script = R"sh(set -euo pipefail
cross=mipsel-linux-gnu-
base=(-march=mips32r2 -EL -O1 -G0 -mno-abicalls -fno-pic -minterlink-compressed)
objects=(prog.o)
plain=-DPLAIN
if [ "$2" = yes ]; then "${cross}gcc" "${base[@]}" -c -o regs.o regs.S; objects+=(regs.o); plain=; fi
"${cross}gcc" "${base[@]}" "$1" $plain -ffreestanding -c -o prog.o prog.c
"${cross}gcc" -EL -no-pie -static -nostdlib -T prog.ld \
  -Wl,--build-id=none,-z,max-page-size=16 -o prog.elf "${objects[@]}"
)sh" + std::string(kHexOfElfScript);
  const RunResult built = runProgram(
      {findOnPath("bash"), "-c", script, "build", isaFlag, registers ? "yes" : "no"}, dir);
  ASSERT_EQ(built.status, 0) << built.err;
}

// The listing's lines by their address ("0x9D000F20", a label dropped).
std::map<uint32_t, std::string> linesByAddress(const std::string& listing) {
  std::map<uint32_t, std::string> lines;
  static const std::regex line(R"(^0x([0-9A-F]{8})(@L\d+)?\t.*)");
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) lines[std::stoul(m[1], nullptr, 16)] = text;
  }
  return lines;
}

struct Tally {
  unsigned named = 0;
  unsigned total = 0;
  std::string missed; // the first few lines without their name

  void count(bool isNamed, const std::string& line) {
    ++total;
    if (isNamed) {
      ++named;
    } else if (total - named <= 5) {
      missed += "  " + line + "\n";
    }
  }
  double share() const { return total == 0 ? 1.0 : static_cast<double>(named) / total; }
};

// Every direct call that objdump shows to the start of a function ("<name>", no offset): does
// the listing's line of that address show the same name after its target?
Tally tallyDirectCalls(const std::string& elf, const std::map<uint32_t, std::string>& lines) {
  const RunResult objdump = runProgram({findOnPath(kObjdump), "-dw", elf});
  EXPECT_EQ(objdump.status, 0) << objdump.err;
  static const std::regex call(
      R"(^\s*([0-9a-f]+):\s+[0-9a-f ]+\s+(jal|jalx|jals)\s+[0-9a-f]+ <([^>+]+)>\s*$)");
  Tally tally;
  std::istringstream in(objdump.out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, call)) continue;
    const auto line = lines.find(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)));
    const std::string shown = line == lines.end() ? "(no line) " + text : line->second;
    tally.count(shown.find(" <" + m[3].str() + ">") != std::string::npos, shown);
  }
  return tally;
}

// The register names that readelf gives the ELF's absolute symbols, by address.
std::map<uint32_t, std::set<std::string>> registerNames(const std::string& elf) {
  std::map<uint32_t, std::set<std::string>> names;
  for (const ReadelfSymbol& symbol : readelfSymbolTable(elf))
    if (symbol.section == "ABS" && symbol.value >= 0xBF800000 && symbol.value < 0xBF900000)
      names[symbol.value].insert(symbol.name);
  return names;
}

uint32_t numberOf(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const uint32_t magnitude =
      static_cast<uint32_t>(std::stoul(negative ? text.substr(1) : text, nullptr, 0));
  return negative ? 0u - magnitude : magnitude;
}

// Every address in the peripheral window that a plain lui pair forms in the listing, read from
// its text alone: a lui and the next line that names its register, an addiu or ori from it or a
// load or store off it, with no label, heading or flow between. Is it named as readelf names it?
Tally tallyRegisterPairs(const std::string& listing,
                         const std::map<uint32_t, std::set<std::string>>& names) {
  static const std::regex lui(R"(^0x[0-9A-F]{8}(@L\d+)?\t\w+\tlui\t(\$\w+),0x(BF8[0-9A-F]))");
  static const std::regex code(R"(^0x[0-9A-F]{8}\t\w+\t(\w+)\t([^\t]*)(\t# (\S+))?$)");
  static const std::regex flow(R"(^(j|jal|jalr|jr|jrc|jals|jalx|jalrs|jraddiusp|b\w*)$)");
  Tally tally;
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string text; std::getline(in, text);)
    lines.push_back(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(lines[i], m, lui)) continue;
    const std::string reg = m[2];
    const uint32_t upper = static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)) << 16;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::smatch c;
      if (!std::regex_match(lines[j], c, code) || std::regex_match(c[1].str(), flow)) break;
      const std::string operands = c[2];
      if (operands.find(reg) == std::string::npos) continue;
      std::smatch o;
      uint32_t address = 0;
      static const std::regex add(R"(^(\$\w+),(\$\w+),(0x[0-9A-F]+))");
      static const std::regex memory(R"(,(-?(?:0x[0-9A-F]+|\d+))\((\$\w+)\)$)");
      if (std::regex_search(operands, o, add) && o[2] == reg && c[1] == "addiu")
        address = upper + static_cast<uint32_t>(static_cast<int16_t>(numberOf(o[3])));
      else if (std::regex_search(operands, o, add) && o[2] == reg && c[1] == "ori")
        address = upper | numberOf(o[3]);
      else if (std::regex_search(operands, o, memory) && o[2] == reg)
        address = upper + numberOf(o[1]);
      else
        break;
      if (address < 0xBF800000 || address >= 0xBF900000) break;
      const std::string shown = c[4];
      const auto at = names.find(address);
      bool named = at != names.end() && at->second.count(shown) != 0;
      const size_t plus = shown.find("+0x");
      if (!named && plus != std::string::npos) {
        const uint32_t base = address - numberOf(shown.substr(plus + 1));
        const auto below = names.find(base);
        named = below != names.end() && below->second.count(shown.substr(0, plus)) != 0;
      }
      tally.count(named, lines[j]);
      break;
    }
  }
  return tally;
}

// The -n listing with each of its additions cut off: the listing without -n.
std::string withoutNames(const std::string& listing) {
  // A data line's own text may begin with "# ": only a third tab begins a name there.
  static const std::regex target(R"( <[^>\t\n]+>$)", std::regex::multiline);
  static const std::regex comment(R"(^([^\t\n]*\t[^\t\n]*\t[^\n]*)\t# [^\t\n]+$)",
                                  std::regex::multiline);
  return std::regex_replace(std::regex_replace(listing, comment, "$1"), target, "");
}

class OwnProgram : public testing::TestWithParam<const char*> {};

TEST_P(OwnProgram, NamesItsCallsRegistersAndPointers) {
  SKIP_WITHOUT_CROSS_GCC();
  TempDir dir;
  buildProgram(dir.path(), GetParam());
  const RunResult named = runProgram({KESTRIN_BIN, "-n", "prog.hex", "-"}, dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.err.find("-n"), std::string::npos) << named.err;
  EXPECT_EQ(named.err.find("no peripheral"), std::string::npos) << named.err;
  const std::string elf = dir.path() + "/prog.elf";

  const Tally calls = tallyDirectCalls(elf, linesByAddress(named.out));
  EXPECT_GE(calls.total, 4u);
  EXPECT_EQ(calls.named, calls.total) << calls.missed;

  // Each register the C code reaches, by the name the rule picks where two share an address.
  for (const char* reg : {"PORTB", "TRISB", "TRISBCLR", "LATBSET", "LATBINV", "U1TXREG", "INTCON"})
    EXPECT_NE(named.out.find("\t# " + std::string(reg) + "\n"), std::string::npos) << reg;
  EXPECT_EQ(named.out.find("PORTBbits"), std::string::npos);
  // The table of function pointers in .rodata, and the RAM objects the code reaches.
  const std::regex pointer(R"(\t# uartWrite\n(.*\n)?.*\t# toggle\n)");
  EXPECT_TRUE(std::regex_search(named.out, pointer)) << named.out;
  EXPECT_NE(named.out.find("\t# counter"), std::string::npos);
  EXPECT_NE(named.out.find("\t# history"), std::string::npos);

  const RunResult plain = runProgram({KESTRIN_BIN, "prog.hex", "-"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(withoutNames(named.out), plain.out);
  EXPECT_NE(named.out, plain.out);
}

INSTANTIATE_TEST_SUITE_P(Sets, OwnProgram, testing::Values("-mno-mips16", "-mips16", "-mmicromips"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param + 2;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The goals on the real programs: of the direct calls to a function's start, and of the register
// addresses that plain lui pairs form, at least 995 in 1000 named.
TEST(NamesOption, NamesTheCallsAndRegistersOfTheRealPrograms) {
  SKIP_WITHOUT_READELF();
  SKIP_WITHOUT_OBJDUMP(InstructionSet::kMips32);
  REQUIRE_FIXTURES();
  Tally calls;
  Tally registers;
  for (const ElfFixture& fixture : kElfFixtures) {
    const RunResult named = runProgram({KESTRIN_BIN, "-n", fixture.file(".hex"), "-"});
    ASSERT_EQ(named.status, 0) << named.err;
    const RunResult plain = runProgram({KESTRIN_BIN, fixture.file(".hex"), "-"});
    EXPECT_EQ(withoutNames(named.out), plain.out) << fixture.folder;
    const Tally c = tallyDirectCalls(fixture.file(".elf"), linesByAddress(named.out));
    const Tally r = tallyRegisterPairs(named.out, registerNames(fixture.file(".elf")));
    printf("%s: direct calls named %u of %u, register pairs named %u of %u\n", fixture.folder,
           c.named, c.total, r.named, r.total);
    EXPECT_GE(c.share(), 0.995) << fixture.folder << "\n" << c.missed;
    EXPECT_GE(r.share(), 0.995) << fixture.folder << "\n" << r.missed;
    calls.named += c.named, calls.total += c.total;
    registers.named += r.named, registers.total += r.total;
  }
  printf("all: direct calls named %u of %u (%.2f%%), register pairs named %u of %u (%.2f%%)\n",
         calls.named, calls.total, 100 * calls.share(), registers.named, registers.total,
         100 * registers.share());
  EXPECT_GT(calls.total, 100u);
  EXPECT_GT(registers.total, 100u);
}

} // namespace

namespace {

// What -n lacks, said once on standard error, the listing made with what there is, status 0.
struct LackCase {
  const char* name;
  bool map;           // the fixture's map beside the HEX file
  bool elf;           // an ELF of our own beside it
  bool registers;     // the registers linked into that ELF
  const char* lacked; // the line on standard error, or "" for none
};

const LackCase kLackCases[] = {
    {"NeitherMapNorElf", false, false, false,
     "prog.hex: neither map nor ELF beside it; -n has no names\n"},
    {"MapWithoutElf", true, false, false,
     "prog.elf: not found; -n names no peripheral registers\n"},
    {"ElfWithoutRegisters", false, true, false, "prog.elf: no peripheral register names in it\n"},
    {"ElfWithRegisters", false, true, true, ""},
};

class Lacking : public testing::TestWithParam<LackCase> {};

TEST_P(Lacking, SaysOnceWhatNamesItLacks) {
  const LackCase& c = GetParam();
  TempDir dir;
  if (c.elf) {
    SKIP_WITHOUT_CROSS_GCC();
    buildProgram(dir.path(), "-mno-mips16", c.registers);
  } else {
    const std::string fixture = TEST_DATA_DIR "/fixtures/bwizz-blinky/Project_0_LED.X.production";
    writeFile(dir.path() + "/prog.hex", readFile(fixture + ".hex"));
    if (c.map) writeFile(dir.path() + "/prog.map", readFile(fixture + ".map"));
  }
  const RunResult named = runProgram({KESTRIN_BIN, "-n", "prog.hex", "-"}, dir.path());
  EXPECT_EQ(named.status, 0);
  const RunResult plain = runProgram({KESTRIN_BIN, "prog.hex", "-"}, dir.path());
  // The messages of a run to standard output, the lack's line before the output's name.
  std::string expected = plain.err;
  expected.insert(expected.find("Output file:\n"), c.lacked);
  EXPECT_EQ(named.err, expected);
  EXPECT_EQ(withoutNames(named.out), plain.out);
  EXPECT_EQ(named.out != plain.out, c.map || c.elf);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lacking, testing::ValuesIn(kLackCases),
                         [](const testing::TestParamInfo<LackCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
