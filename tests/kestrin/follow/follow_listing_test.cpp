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

Agreement agreementOf(const ElfFixture& fixture) {
  TempDir truthDir;
  writeFile(truthDir.file("prog.map"), readFile(fixture.file(".map")));
  writeFile(truthDir.file("prog.elf"), readFile(fixture.file(".elf")));
  const std::string hex = readFile(fixture.file(".hex"));
  const auto truth = linesOf(listWith({}, hex, truthDir).text);
  TempDir aloneDir;
  const auto alone = linesOf(listWith({"-f"}, hex, aloneDir).text);
  Agreement agreement;
  for (const ReadelfSymbol& symbol : readelfSymbolTable(fixture.file(".elf"))) {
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

TEST(Follow, ListsTheFunctionsOfRealProgramsAsTheirElfDoesFromTheHexFileAlone) {
  SKIP_WITHOUT_READELF();
  REQUIRE_FIXTURES();
  Agreement pooled;
  for (const ElfFixture& fixture : kElfFixtures) {
    const Agreement agreement = agreementOf(fixture);
    printf("%s: %zu of %zu function lines alike (%.1f%%), %zu of %zu object bytes alike "
           "(%.2f%%)\n",
           fixture.folder, agreement.codeAlike, agreement.codeLines, agreement.code(),
           agreement.dataAlike, agreement.dataBytes, agreement.data());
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

} // namespace
