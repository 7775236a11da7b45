// kestrin -f as a user runs it: every fixture's HEX file alone in a folder, each byte on exactly
// one line; on the programs with an ELF, the lines of its functions and objects as the listing
// with the map and the ELF has them (the truth), and the map and the ELF still deciding where
// they are there.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "crossbuild.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

// A listing line's bytes and its text without its labels, by physical address.
struct ListedLine {
  unsigned bytes;
  std::string text;
};

std::map<uint32_t, ListedLine> linesOf(const std::string& listing) {
  static const std::regex line(R"(^0x([0-9A-F]{8})(?:@L\d+)?\t0x([0-9A-F]+)\t?(.*)$)");
  static const std::regex label(R"( ?@L\d+)");
  std::map<uint32_t, ListedLine> lines;
  size_t begin = 0;
  while (begin < listing.size()) {
    size_t end = listing.find('\n', begin);
    if (end == std::string::npos) end = listing.size();
    const std::string text = listing.substr(begin, end - begin);
    std::smatch m;
    if (std::regex_match(text, m, line)) {
      const uint32_t address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)) & 0x1FFFFFFF;
      const std::string code = m[2];
      EXPECT_TRUE(lines.count(address) == 0) << "listed twice: " << text;
      lines[address] = {static_cast<unsigned>(code.size() / 2),
                        code + "\t" + std::regex_replace(std::string(m[3]), label, "")};
    }
    begin = end + 1;
  }
  return lines;
}

// Every byte of the HEX file on one line, none on two.
void expectEveryByteOnce(const std::string& hex, const std::map<uint32_t, ListedLine>& lines,
                         const std::string& name) {
  std::map<uint32_t, unsigned> listed;
  for (const auto& [address, line] : lines)
    for (unsigned i = 0; i < line.bytes; ++i)
      ++listed[address + i];
  size_t missing = 0, twice = 0;
  for (const auto& [address, byte] : hexBytesByAddress(hex)) {
    (void)byte;
    const auto found = listed.find(address & 0x1FFFFFFF);
    if (found == listed.end()) ++missing;
    if (found != listed.end() && found->second > 1) ++twice;
  }
  EXPECT_EQ(missing, 0u) << name;
  EXPECT_EQ(twice, 0u) << name;
}

struct Listed {
  std::string text;
  int status;
};

Listed listWith(const std::vector<std::string>& options, const std::string& hex,
                const TempDir& dir) {
  std::vector<std::string> argv{KESTRIN_BIN};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("prog.hex");
  argv.push_back("-");
  writeFile(dir.file("prog.hex"), hex);
  const RunResult run = runProgram(argv, dir.path());
  return {run.out, run.status};
}

std::vector<std::string> fixtureHexFiles() {
  std::vector<std::string> files;
  const std::string root = TEST_DATA_DIR "/fixtures/";
  for (const std::string& folder : namesIn(root))
    for (const std::string& name : namesIn(root + folder))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hex") == 0)
        files.push_back(root + folder + "/" + name);
  return files;
}

TEST(Follow, ListsEveryByteOfEveryFixtureOnceFromItsHexFileAlone) {
  const std::vector<std::string> files = fixtureHexFiles();
  ASSERT_EQ(files.size(), 11u) << "the fixtures are not at " TEST_DATA_DIR "/fixtures";
  for (const std::string& file : files) {
    TempDir dir;
    const std::string hex = readFile(file);
    const Listed listed = listWith({"-f"}, hex, dir);
    EXPECT_EQ(listed.status, 0) << file;
    expectEveryByteOnce(hex, linesOf(listed.text), file);
  }
}

// The share of the lines in the truth's functions (objects) that the listing from the HEX file
// alone gives alike.
struct Agreement {
  size_t codeLines = 0, codeAlike = 0, dataBytes = 0, dataAlike = 0;
  double code() const { return codeLines == 0 ? 0 : 100.0 * codeAlike / codeLines; }
  double data() const { return dataBytes == 0 ? 100 : 100.0 * dataAlike / dataBytes; }
};

bool inside(uint32_t address, const ReadelfSymbol& symbol) {
  const uint32_t start = (symbol.value & ~1u) & 0x1FFFFFFF;
  return address >= start && address < start + symbol.size;
}

// The listing from `hex` alone against the truth, listed beside `elf` (and `map`, when given).
Agreement agreementOf(const std::string& hex, const std::string& elf, const std::string& map) {
  TempDir truthDir;
  if (!map.empty()) writeFile(truthDir.file("prog.map"), readFile(map));
  writeFile(truthDir.file("prog.elf"), readFile(elf));
  const auto truth = linesOf(listWith({}, hex, truthDir).text);
  TempDir aloneDir;
  const Listed followed = listWith({"-f"}, hex, aloneDir);
  EXPECT_EQ(followed.status, 0) << elf;
  const auto alone = linesOf(followed.text);
  expectEveryByteOnce(hex, alone, elf);
  Agreement agreement;
  for (const ReadelfSymbol& symbol : readelfSymbolTable(elf)) {
    if (symbol.size == 0 || (symbol.type != "FUNC" && symbol.type != "OBJECT")) continue;
    const bool function = symbol.type == "FUNC";
    for (auto line = truth.lower_bound((symbol.value & ~1u) & 0x1FFFFFFF);
         line != truth.end() && inside(line->first, symbol); ++line) {
      const auto found = alone.find(line->first);
      const bool alike = found != alone.end() && found->second.text == line->second.text;
      if (function) {
        ++agreement.codeLines;
        agreement.codeAlike += alike;
      } else {
        agreement.dataBytes += line->second.bytes;
        agreement.dataAlike += alike ? line->second.bytes : 0;
      }
    }
  }
  return agreement;
}

Agreement agreementOf(const ElfFixture& fixture) {
  return agreementOf(readFile(fixture.file(".hex")), fixture.file(".elf"), fixture.file(".map"));
}

void printAgreement(const char* name, const Agreement& agreement) {
  printf("%s: %zu of %zu function lines alike (%.1f%%), %zu of %zu object bytes alike (%.2f%%)\n",
         name, agreement.codeAlike, agreement.codeLines, agreement.code(), agreement.dataAlike,
         agreement.dataBytes, agreement.data());
}

TEST(Follow, ListsTheFunctionsOfRealProgramsAsTheirElfDoesFromTheHexFileAlone) {
  SKIP_WITHOUT_READELF();
  REQUIRE_FIXTURES();
  Agreement pooled;
  for (const ElfFixture& fixture : kElfFixtures) {
    const Agreement agreement = agreementOf(fixture);
    printAgreement(fixture.folder, agreement);
    EXPECT_GE(agreement.code(), 80.0) << fixture.folder;
    pooled.codeLines += agreement.codeLines;
    pooled.codeAlike += agreement.codeAlike;
    pooled.dataBytes += agreement.dataBytes;
    pooled.dataAlike += agreement.dataAlike;
  }
  printf("pooled: %.1f%% of the function lines, %.2f%% of the object bytes alike\n", pooled.code(),
         pooled.data());
  EXPECT_GE(pooled.code(), 90.0);
  EXPECT_GE(pooled.data(), 99.0);
}

// The listings of a fixture's HEX file beside the files named, with and without -f.
struct Beside {
  std::map<uint32_t, ListedLine> plain;
  std::map<uint32_t, ListedLine> followed;
  std::string plainText;
  std::string followedText;
};

Beside listedBeside(const ElfFixture& fixture, const std::vector<const char*>& extensions) {
  TempDir dir;
  for (const char* extension : extensions)
    writeFile(dir.file(std::string("prog") + extension), readFile(fixture.file(extension)));
  const std::string hex = readFile(fixture.file(".hex"));
  Beside beside;
  beside.plainText = listWith({}, hex, dir).text;
  beside.followedText = listWith({"-f"}, hex, dir).text;
  beside.plain = linesOf(beside.plainText);
  beside.followed = linesOf(beside.followedText);
  return beside;
}

bool sameLine(const std::map<uint32_t, ListedLine>& lines, uint32_t address,
              const ListedLine& line) {
  const auto found = lines.find(address);
  return found != lines.end() && found->second.text == line.text;
}

TEST(Follow, LeavesWhatTheMapAndTheElfSayAndFillsWhatTheyLeaveOpenInTheSetItReaches) {
  SKIP_WITHOUT_READELF();
  REQUIRE_FIXTURES();
  size_t openAlikePlain = 0, openAlikeFollowed = 0;
  for (const ElfFixture& fixture : kElfFixtures) {
    const Beside both = listedBeside(fixture, {".map", ".elf"});
    EXPECT_EQ(both.followedText, both.plainText)
        << fixture.folder << ": the map and the ELF decide";
    const Beside elf = listedBeside(fixture, {".elf"});
    std::vector<ReadelfSymbol> symbols;
    for (const ReadelfSymbol& symbol : readelfSymbolTable(fixture.file(".elf")))
      if (symbol.size != 0 && (symbol.type == "FUNC" || symbol.type == "OBJECT"))
        symbols.push_back(symbol);
    for (const auto& [address, line] : elf.plain) {
      bool covered = false;
      for (const ReadelfSymbol& symbol : symbols)
        covered = covered || inside(address, symbol);
      if (covered) {
        EXPECT_TRUE(sameLine(elf.followed, address, line))
            << fixture.folder << ": the ELF decides 0x" << std::hex << address;
        continue;
      }
      // The bytes the ELF leaves open, against the listing beside the map and the ELF.
      openAlikePlain += sameLine(both.plain, address, line);
      const auto followed = elf.followed.find(address);
      if (followed != elf.followed.end())
        openAlikeFollowed += sameLine(both.plain, address, followed->second);
    }
  }
  printf("lines the ELF leaves open listed as beside the map: %zu without -f, %zu with it\n",
         openAlikePlain, openAlikeFollowed);
  EXPECT_GT(openAlikeFollowed, openAlikePlain);
}

// A program of our own for each instruction set: a switch that compiles to a jump table,
// function pointers in a constant table, a callback handed to a call, constants and a string in
// flash, and an interrupt handler behind its vector, whose start-up code sets the exception
// base and the vector spacing.
constexpr char kProgramSource[] = R"(typedef int (*op_t)(int, int);
static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }
static int mix(int a, int b) { return (a ^ b) + (a & 3); }
const op_t ops[4] = {add, sub, mul, mix};
const unsigned char squares[16] = {0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225};
const char greeting[] = "kestrin follows the code from the reset vector";
volatile int sink;
volatile unsigned ticks;

__attribute__((noinline)) int pick(int x) {
  switch (x) {
  case 0: return 11;
  case 1: return sink + 3;
  case 2: return 17 * sink;
  case 3: return sink - 29;
  case 4: return sink << 3;
  case 5: return 41;
  case 6: return sink >> 2;
  case 7: return sink | 0x100;
  case 8: return sink ^ 0x55;
  case 9: return 97;
  default: return -1;
  }
}

__attribute__((noinline)) void run_later(void (*callback)(int), int value) { callback(value); }
static void record(int value) { sink = value; }

__attribute__((noinline)) int length(const char* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void timer_handler(void) { ++ticks; }

int main(void) {
  int total = 0;
  for (int i = 0; i < 12; ++i) total += pick(i) + squares[i & 15];
  for (int i = 0; i < 4; ++i) total = ops[i](total, i);
  run_later(record, total + length(greeting));
  for (;;) sink = ticks;
}
)";

constexpr char kStartupSource[] = R"(  .section .reset, "ax"
  .set noreorder
  .globl _reset
  .ent _reset
_reset:
  la $sp, 0x80008000
  la $t0, 0x9D000000
  mtc0 $t0, $15, 1
  li $t1, 0x20
  mtc0 $t1, $12, 1
  la $t0, main
  jr $t0
  nop
  .end _reset

  .section .vector_0, "ax"
  .globl _vector_0
  .ent _vector_0
_vector_0:
  la $k0, timer_isr
  jr $k0
  nop
  .end _vector_0

  .text
  .globl timer_isr
  .ent timer_isr
timer_isr:
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  jal timer_handler
  nop
  lw $ra, 4($sp)
  addiu $sp, $sp, 8
  eret
  .end timer_isr
)";

// The boot flash and the program flash at their kseg1 and kseg0 addresses, loaded at their
// physical ones as a PIC32 HEX file has them; the vector at EBASE + 0x200.
constexpr char kLinkerScript[] = R"(MEMORY
{
  boot (rx) : ORIGIN = 0xBFC00000, LENGTH = 0x1000
  flash (rx) : ORIGIN = 0x9D000000, LENGTH = 0x10000
  ram (rw) : ORIGIN = 0x80000000, LENGTH = 0x8000
}
ENTRY(_reset)
SECTIONS
{
  .reset : AT(0x1FC00000) { *(.reset) } > boot
  .vector_0 0x9D000200 : AT(0x1D000200) { *(.vector_0) } > flash
  .text 0x9D001000 : AT(0x1D001000) { *(.text .text.*) } > flash
  .rodata : { *(.rodata .rodata.*) } > flash
  .bss (NOLOAD) : { *(.data .sdata .bss .sbss .scommon COMMON) } > ram
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
)";

struct OwnBuild {
  const char* name;
  const char* codeFlag;    // the C code's set
  const char* startupFlag; // the start-up code's: microMIPS on a PIC32MM
};

constexpr OwnBuild kOwnBuilds[] = {
    {"MIPS32", "", ""},
    {"MIPS16e", "-mips16", ""},
    {"microMIPS", "-mmicromips", "-mmicromips"},
};

// Builds `build` in `dir` into prog.elf and prog.hex; false, with the tool's words, when a step
// fails.
bool buildOwnProgram(const OwnBuild& build, const TempDir& dir) {
  writeFile(dir.file("prog.c"), kProgramSource);
  writeFile(dir.file("start.S"), kStartupSource);
  writeFile(dir.file("pic32.ld"), kLinkerScript);
  const std::string gcc = findOnPath(kCrossGcc);
  const std::vector<std::string> common{gcc,        "-march=24kc", "-EL", "-G0", "-mno-abicalls",
                                        "-fno-pic", "-nostdlib"};
  std::vector<std::vector<std::string>> steps;
  std::vector<std::string> compile = common;
  for (const char* argument : {"-O2", "-ffreestanding", "-c", "prog.c", "-o", "prog.o"})
    compile.push_back(argument);
  if (build.codeFlag[0] != '\0') compile.push_back(build.codeFlag);
  std::vector<std::string> startup = common;
  for (const char* argument : {"-c", "start.S", "-o", "start.o"})
    startup.push_back(argument);
  if (build.startupFlag[0] != '\0') startup.push_back(build.startupFlag);
  std::vector<std::string> link = common;
  for (const char* argument :
       {"-static", "-no-pie", "-T", "pic32.ld", "start.o", "prog.o", "-o", "prog.elf"})
    link.push_back(argument);
  const std::string objcopy = gcc.substr(0, gcc.size() - 3) + "objcopy";
  steps = {compile, startup, link, {objcopy, "-O", "ihex", "prog.elf", "prog.hex"}};
  for (const auto& step : steps) {
    const RunResult result = runProgram(step, dir.path());
    EXPECT_EQ(result.status, 0) << build.name << ": " << step[0] << ": " << result.err;
    if (result.status != 0) return false;
  }
  return true;
}

TEST(Follow, ListsProgramsBuiltHereInEachSetAsTheirElfDoesFromTheHexFileAlone) {
  SKIP_WITHOUT_READELF();
  SKIP_WITHOUT_CROSS_GCC();
  for (const OwnBuild& build : kOwnBuilds) {
    TempDir dir;
    if (!buildOwnProgram(build, dir)) continue;
    const Agreement agreement =
        agreementOf(readFile(dir.file("prog.hex")), dir.file("prog.elf"), "");
    printAgreement(build.name, agreement);
    EXPECT_GE(agreement.code(), 90.0) << build.name;
    EXPECT_GE(agreement.data(), 99.0) << build.name;
  }
}

TEST(Follow, HintsAtItForMicroMipsCodeListedWithoutMapElfOrIt) {
  const std::vector<std::string> files = fixtureHexFiles();
  ASSERT_EQ(files.size(), 11u) << "the fixtures are not at " TEST_DATA_DIR "/fixtures";
  const std::string hint = "prog.hex: looks like microMIPS code; kestrin -f follows the code to "
                           "list it\n";
  for (const std::string& file : files) {
    const bool microMips = file.find("-mm") != std::string::npos; // the PIC32MM programs
    TempDir dir;
    writeFile(dir.file("prog.hex"), readFile(file));
    const RunResult plain = runProgram({KESTRIN_BIN, "prog.hex"}, dir.path());
    EXPECT_EQ(plain.status, 0) << file;
    EXPECT_EQ(plain.err, microMips ? hint : "") << file;
    const RunResult followed = runProgram({KESTRIN_BIN, "-f", "prog.hex", "f.s"}, dir.path());
    EXPECT_EQ(followed.err, "") << file << " with -f";
    const std::string map = file.substr(0, file.size() - 4) + ".map";
    writeFile(dir.file("prog.map"), readFile(map));
    const RunResult mapped = runProgram({KESTRIN_BIN, "prog.hex", "m.s"}, dir.path());
    EXPECT_EQ(mapped.err, "") << file << " beside its map";
  }
}

} // namespace
