// kestrin -l run as a user runs it: on programs of our own built with debug information and on
// the real programs of the fixtures, each place where GNU readelf's decoded line rows change
// file or line must carry its "# FILE:LINE" before the listing line of that address; a line
// table that cannot be read leaves the listing as it is without -l.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "crossbuild.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

// The example's sources built with -g in `isaFlag`'s set (its start-up code MIPS32), as
// prog.elf and, at the physical addresses, prog.hex in `dir`; `cFlag` is one more flag of the
// C file's.
void buildExample(const std::string& dir, const std::string& isaFlag,
                  const std::string& cFlag = "-g") {
  const std::string script = R"sh(set -euo pipefail
cross=mipsel-linux-gnu-
base=(-march=mips32r2 -EL -O1 -g -G0 -mno-abicalls -fno-pic -minterlink-compressed)
"${cross}gcc" "${base[@]}" -c -o startup.o "$1/startup.S"
"${cross}gcc" "${base[@]}" "$2" "$3" -ffreestanding -c -o blink.o "$1/blink.c"
"${cross}gcc" -EL -no-pie -static -nostdlib -T "$1/blink.ld" \
  -Wl,--build-id=none,-z,max-page-size=16 -o prog.elf startup.o blink.o
)sh" + std::string(kHexOfElfScript);
  const RunResult built =
      runProgram({findOnPath("bash"), "-c", script, "build", EXAMPLES_DIR, isaFlag, cFlag}, dir);
  ASSERT_EQ(built.status, 0) << built.err;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t physical(uint32_t address) {
  return address & 0x1FFFFFFE;
}

struct LineChange {
  uint32_t physical;
  std::string file; // its last path component
  unsigned line;
};

// Where readelf's decoded rows, in address order (of one address its last), change file or line.
std::vector<LineChange> readelfLineChanges(const std::string& elf) {
  const RunResult readelf =
      runProgram({findOnPath(kReadelf), "-W", "--debug-dump=decodedline", elf});
  EXPECT_EQ(readelf.status, 0) << readelf.err;
  // "main.c                     104          0x9d000001               x"; an end of sequence has
  // "-" for its line.
  static const std::regex row(R"(^(.*\S)\s+(\d+)\s+0x([0-9a-f]+)(\s.*)?$)");
  std::map<uint32_t, LineChange> last;
  std::istringstream lines(readelf.out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, row)) continue;
    const uint32_t at = physical(static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)));
    last[at] = {at, baseName(m[1]), static_cast<unsigned>(std::stoul(m[2]))};
  }
  std::vector<LineChange> changes;
  for (const auto& [at, change] : last)
    if (changes.empty() || changes.back().file != change.file || changes.back().line != change.line)
      changes.push_back(change);
  return changes;
}

// The "# FILE:LINE" lines before each listing line, by its physical address.
std::map<uint32_t, std::vector<std::string>> sourceLinesOf(const std::string& listing) {
  std::map<uint32_t, std::vector<std::string>> before;
  std::vector<std::string> pending;
  std::istringstream lines(listing);
  for (std::string text; std::getline(lines, text);) {
    if (text.rfind("# ", 0) == 0) pending.push_back(text.substr(2));
    if (text.rfind("0x", 0) != 0) continue;
    before[physical(static_cast<uint32_t>(std::stoul(text.substr(2, 8), nullptr, 16)))] = pending;
    pending.clear();
  }
  return before;
}

std::string hexAddress(uint32_t address) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08X", address);
  return hex;
}

bool shows(const std::vector<std::string>& shown, const LineChange& change) {
  for (const std::string& line : shown) {
    const size_t colon = line.rfind(':');
    if (baseName(line.substr(0, colon)) == change.file &&
        line.substr(colon + 1) == std::to_string(change.line))
      return true;
  }
  return false;
}

// The share of readelf's changes that the listing carries before the line of their address
// (`exact`), or else before the first line after it, where a row inside a line goes.
double carriedShare(const std::vector<LineChange>& changes, const std::string& listing, bool exact,
                    std::string* firstMissed) {
  const auto before = sourceLinesOf(listing);
  size_t carried = 0;
  for (const LineChange& change : changes) {
    const auto found = exact ? before.find(change.physical) : before.lower_bound(change.physical);
    const bool hit = found != before.end() && shows(found->second, change);
    carried += hit;
    if (!hit && firstMissed->empty())
      *firstMissed = change.file + ":" + std::to_string(change.line) + " at physical " +
                     hexAddress(change.physical);
  }
  return changes.empty() ? 0 : static_cast<double>(carried) / static_cast<double>(changes.size());
}

RunResult listWithLines(const std::string& hex, const std::string& cwd = "") {
  return runProgram({KESTRIN_BIN, "-l", hex, "-"}, cwd);
}

// The example built in one set; with `unnamed`, those symbols (a function and its labels)
// stripped from the ELF afterwards, so that only the line table's odd addresses say that the
// function's code is compressed.
struct OwnBuild {
  const char* name;
  const char* isaFlag;
  std::vector<std::string> unnamed;
};

void PrintTo(const OwnBuild& build, std::ostream* out) {
  *out << build.name;
}

const OwnBuild kOwnBuilds[] = {
    {"Mips32", "-mno-mips16", {}},
    {"Mips16e", "-mips16", {}},
    {"MicroMips", "-mmicromips", {}},
    {"Mips16eFunctionWithoutSymbol", "-mips16", {"codeOf"}},
    // Its labels flag microMIPS code as a function's symbol does.
    {"MicroMipsFunctionWithoutSymbol", "-mmicromips", {"codeOf", "$L4", "$L5"}},
};

class OwnProgram : public testing::TestWithParam<OwnBuild> {};

void stripSymbols(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::string> argv{findOnPath("mipsel-linux-gnu-objcopy")};
  for (const std::string& name : names)
    argv.push_back("--strip-symbol=" + name);
  argv.push_back("prog.elf");
  const RunResult stripped = runProgram(argv, dir);
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  const std::vector<ReadelfSymbol> symbols = readelfSymbolTable(dir + "/prog.elf");
  for (const std::string& name : names)
    ASSERT_EQ(std::count_if(symbols.begin(), symbols.end(),
                            [&](const ReadelfSymbol& symbol) { return symbol.name == name; }),
              0)
        << name;
}

TEST_P(OwnProgram, CarriesEverySourceLineChangeOfReadelf) {
  SKIP_WITHOUT_CROSS_GCC();
  SKIP_WITHOUT_READELF();
  TempDir dir;
  buildExample(dir.path(), GetParam().isaFlag);
  ASSERT_NO_FATAL_FAILURE(stripSymbols(dir.path(), GetParam().unnamed));
  const std::vector<LineChange> changes = readelfLineChanges(dir.file("prog.elf"));
  ASSERT_GT(changes.size(), 20u);
  const RunResult listed = listWithLines("prog.hex", dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::string missed;
  EXPECT_EQ(carriedShare(changes, listed.out, true, &missed), 1.0) << "first missed: " << missed;
}

INSTANTIATE_TEST_SUITE_P(Sets, OwnProgram, testing::ValuesIn(kOwnBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceLines, CarryReadelfsChangesInTheRealPrograms) {
  SKIP_WITHOUT_READELF();
  REQUIRE_FIXTURES();
  for (const ElfFixture& fixture : kElfFixtures) {
    const std::vector<LineChange> changes = readelfLineChanges(fixture.file(".elf"));
    const RunResult listed = listWithLines(fixture.file(".hex"));
    ASSERT_EQ(listed.status, 0) << fixture.folder << ": " << listed.err;
    std::string missed;
    const double exact = carriedShare(changes, listed.out, true, &missed);
    printf("%s: %zu changes, %.2f%% at their address\n", fixture.folder, changes.size(),
           100 * exact);
    EXPECT_GE(exact, 0.995) << fixture.folder << ": " << changes.size()
                            << " changes; first missed: " << missed;
    missed.clear();
    EXPECT_EQ(carriedShare(changes, listed.out, false, &missed), 1.0)
        << fixture.folder << ": first missed: " << missed;
  }
}

TEST(SourceLines, ShowTheFilesAsTheirLineTablesNameThem) {
  REQUIRE_FIXTURES();
  const RunResult listed = listWithLines(kElfFixtures[1].file(".hex"));
  EXPECT_NE(listed.out.find("\nINTERRUPT_GlobalEnable:\n# c:/users/wangd/desktop/digitalclock/"
                            "clock.x/mcc_generated_files/interrupt_manager.h:104\n0x9D000000"),
            std::string::npos);
}

// Whoever lists without -l, or without an ELF beside the HEX file, gets today's listing.
TEST(SourceLines, ChangeNothingWithoutAnElf) {
  TempDir dir;
  writeFile(dir.file("prog.hex"), readFile(EXAMPLES_DIR "/blink.hex"));
  const RunResult plain = runProgram({KESTRIN_BIN, "prog.hex", "-"}, dir.path());
  const RunResult lines = listWithLines("prog.hex", dir.path());
  EXPECT_EQ(lines.status, 0);
  EXPECT_EQ(lines.out, plain.out);
  EXPECT_EQ(lines.err, plain.err);
}

// The lines of a file, without their line ends.
std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(readFile(path));
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

// Each "# FILE:LINE" whose file ends in `file` and the text that -S writes after it ("" when
// it writes none), in the listing's order.
std::vector<std::pair<unsigned, std::string>> shownTexts(const std::string& listing,
                                                         const std::string& file) {
  std::vector<std::pair<unsigned, std::string>> shown;
  std::istringstream lines(listing);
  bool pending = false;
  for (std::string text; std::getline(lines, text);) {
    if (pending && text.rfind("#\t", 0) == 0) shown.back().second = text.substr(2);
    pending = false;
    if (text.rfind("# ", 0) != 0) continue;
    const size_t colon = text.rfind(':');
    if (baseName(text.substr(2, colon - 2)) != file) continue;
    shown.emplace_back(std::stoul(text.substr(colon + 1)), "");
    pending = true;
  }
  return shown;
}

// Every line of `shown` has the text of its line in `source`.
void expectTextsOf(const std::vector<std::pair<unsigned, std::string>>& shown,
                   const std::vector<std::string>& source) {
  ASSERT_GT(shown.size(), 20u);
  for (const auto& [line, text] : shown) {
    ASSERT_GE(line, 1u);
    ASSERT_LE(line, source.size());
    EXPECT_EQ(text, source[line - 1]) << "line " << line;
  }
}

TEST(SourceText, ShowsEachLineOfTheExampleFoundWhereItWasBuilt) {
  SKIP_WITHOUT_CROSS_GCC();
  TempDir dir;
  buildExample(dir.path(), "-mips16");
  const RunResult listed = runProgram({KESTRIN_BIN, "--source", "prog.hex", "-"}, dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err.find("not found"), std::string::npos) << listed.err;
  expectTextsOf(shownTexts(listed.out, "blink.c"), linesOf(EXAMPLES_DIR "/blink.c"));
  expectTextsOf(shownTexts(listed.out, "startup.S"), linesOf(EXAMPLES_DIR "/startup.S"));
  // -l alone writes no text.
  const RunResult numbers = listWithLines("prog.hex", dir.path());
  EXPECT_EQ(numbers.out.find("\n#\t"), std::string::npos);
}

// A program built on Windows records "C:\Proj\Src/blink.c": found under --source-dir by its
// trailing parts, their case ignored, and said once when it is not found.
TEST(SourceText, FindsAWindowsPathUnderASourceFolder) {
  SKIP_WITHOUT_CROSS_GCC();
  TempDir dir;
  buildExample(dir.path(), "-mno-mips16", "-fdebug-prefix-map=" EXAMPLES_DIR "=C:\\Proj\\Src");
  ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("tree/proj").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("tree/proj/src").c_str(), 0755), 0);
  writeFile(dir.file("tree/proj/src/blink.c"), readFile(EXAMPLES_DIR "/blink.c"));
  const RunResult unfound = runProgram({KESTRIN_BIN, "-S", "prog.hex", "-"}, dir.path());
  EXPECT_EQ(unfound.status, 0);
  // Named as every message names a file: a backslash as "\\\\".
  const std::string said = "C:\\\\Proj\\\\Src/blink.c: not found; -S shows its line numbers only\n";
  ASSERT_NE(unfound.err.find(said), std::string::npos) << unfound.err;
  EXPECT_EQ(unfound.err.find(said), unfound.err.rfind(said));
  EXPECT_NE(unfound.out.find("\n# C:\\Proj\\Src/blink.c:"), std::string::npos);
  for (const auto& [line, text] : shownTexts(unfound.out, "blink.c"))
    EXPECT_EQ(text, "") << "line " << line;

  const std::vector<std::vector<std::string>> searches = {
      {"--source-dir", "tree"}, {"--source-dir=/nowhere", "--source-dir=tree"}};
  for (const std::vector<std::string>& search : searches) {
    std::vector<std::string> argv{KESTRIN_BIN, "-S"};
    argv.insert(argv.end(), search.begin(), search.end());
    argv.insert(argv.end(), {"prog.hex", "-"});
    const RunResult found = runProgram(argv, dir.path());
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.err.find("blink.c: not found"), std::string::npos) << found.err;
    expectTextsOf(shownTexts(found.out, "blink.c"), linesOf(EXAMPLES_DIR "/blink.c"));
  }
}

// A line longer than 500 bytes is cut at a character's start and ends with "…".
TEST(SourceText, CutsALongLineAtACharactersStart) {
  SKIP_WITHOUT_CROSS_GCC();
  TempDir dir;
  buildExample(dir.path(), "-mno-mips16", "-fdebug-prefix-map=" EXAMPLES_DIR "=C:\\Proj");
  std::vector<std::string> source = linesOf(EXAMPLES_DIR "/blink.c");
  const auto shown = shownTexts(
      runProgram({KESTRIN_BIN, "-S", "--source-dir", EXAMPLES_DIR, "prog.hex", "-"}, dir.path())
          .out,
      "blink.c");
  ASSERT_FALSE(shown.empty());
  const unsigned line = shown.front().first;
  // 21 bytes, then two-byte characters: the 500th byte begins none.
  source[line - 1] = "/* a comment of e: */";
  for (int i = 0; i < 300; ++i)
    source[line - 1] += "\xC3\xA9";
  std::string text;
  for (const std::string& each : source)
    text += each + "\n";
  writeFile(dir.file("blink.c"), text);
  const RunResult listed =
      runProgram({KESTRIN_BIN, "-S", "--source-dir", ".", "prog.hex", "-"}, dir.path());
  const auto cut = shownTexts(listed.out, "blink.c");
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut.front().second, source[line - 1].substr(0, 499) + "\xE2\x80\xA6");
}

// The offset of a section's bytes in the file, from readelf's section headers.
size_t sectionOffset(const std::string& elf, const std::string& name) {
  const RunResult readelf = runProgram({findOnPath(kReadelf), "-SW", elf});
  std::istringstream lines(readelf.out);
  static const std::regex header(R"(^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s.*$)");
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (std::regex_match(text, m, header) && m[1] == name) return std::stoul(m[2], nullptr, 16);
  }
  ADD_FAILURE() << elf << " has no " << name;
  return 0;
}

void overwrite(const std::string& path, size_t offset, const std::string& bytes) {
  std::string contents = readFile(path);
  contents.replace(offset, bytes.size(), bytes);
  writeFile(path, contents);
}

struct BadDebugInfo {
  const char* name;
  void (*spoil)(const std::string& dir);
};

const BadDebugInfo kBadDebugInfo[] = {
    {"NoDebugSections",
     [](const std::string& dir) {
       runProgram({findOnPath("mipsel-linux-gnu-objcopy"), "--strip-debug", "prog.elf"}, dir);
     }},
    {"MissingDebugLine",
     [](const std::string& dir) {
       runProgram(
           {findOnPath("mipsel-linux-gnu-objcopy"), "--remove-section=.debug_line", "prog.elf"},
           dir);
     }},
    {"TruncatedDebugLine", // its first unit claims more bytes than the section has
     [](const std::string& dir) {
       overwrite(dir + "/prog.elf", sectionOffset(dir + "/prog.elf", ".debug_line"),
                 std::string("\x00\xff\xff\x0f", 4));
     }},
    {"UnknownVersion",
     [](const std::string& dir) {
       overwrite(dir + "/prog.elf", sectionOffset(dir + "/prog.elf", ".debug_line") + 4,
                 std::string("\x63\x00", 2));
     }},
};

class BadLineTable : public testing::TestWithParam<BadDebugInfo> {};

TEST_P(BadLineTable, SaysSoOnceAndListsWithoutSourceLines) {
  SKIP_WITHOUT_CROSS_GCC();
  SKIP_WITHOUT_READELF();
  TempDir dir;
  buildExample(dir.path(), "-mno-mips16");
  GetParam().spoil(dir.path());
  const RunResult plain = runProgram({KESTRIN_BIN, "prog.hex", "-"}, dir.path());
  const RunResult lines = listWithLines("prog.hex", dir.path());
  EXPECT_EQ(lines.status, 0);
  EXPECT_EQ(lines.out, plain.out);
  EXPECT_NE(plain.out.find("\nmain:\n"), std::string::npos) << "the ELF is no longer used";
  static const std::regex said(R"(prog\.elf: no source lines \([^\n]+\)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lines.err, m, said)) << lines.err;
  EXPECT_EQ(lines.err, plain.err.substr(0, static_cast<size_t>(m.position())) + m.str() +
                           plain.err.substr(static_cast<size_t>(m.position())));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadLineTable, testing::ValuesIn(kBadDebugInfo),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
