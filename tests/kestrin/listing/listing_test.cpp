// Listings with a linker map, made by kestrin's listing pipeline in this process: the map's
// headings before the right words in map order, data lines after the headings of constant and
// initialised data, on small hand-made maps and on real programs built with the PIC32 tool
// chain, checked against what their maps say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hexfile.h"
#include "input/hexrecord.h"
#include "isa/decoder.h"
#include "listing/lines.h"
#include "listing/listing.h"
#include "listingpasses.h"
#include "symbols/elfheadings.h"
#include "symbols/mapfile.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kMapData = TEST_DATA_DIR "/map";
const std::string kFixtures = TEST_DATA_DIR "/fixtures";

struct Word {
  uint32_t address;
  uint32_t value;
};

// Every word of a HEX file in file order, read as the listing's passes read it.
std::vector<Word> wordsOf(const std::string& hexPath) {
  std::vector<Word> words;
  FILE* file = fopen(hexPath.c_str(), "rb");
  if (file == nullptr) return words;
  static HexRecord record;
  HexRecordReader reader(false, RecordWords::kFilled);
  while (!feof(file) && reader.importHexRecord(file, &record) == 0)
    for (uint32_t i = 0; i < record.wordCount; ++i)
      words.push_back({record.address + 4 * i, record.words[i]});
  fclose(file);
  return words;
}

std::string dataLine(const Word& word) {
  FILE* file = tmpfile();
  printData(file, word.address, word.value);
  rewind(file);
  char line[128] = "";
  if (fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
  fclose(file);
  return line;
}

std::string addressText(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

struct Listing {
  RunResult run;
  std::string text;
};

// Copies the HEX file, and the map when given, into a fresh folder as prog.hex and prog.map
// and lists it there with the program.
Listing runKestrin(const std::string& hexPath, const std::string& mapPath) {
  TempDir dir;
  writeFile(dir.file("prog.hex"), readFile(hexPath));
  if (!mapPath.empty()) writeFile(dir.file("prog.map"), readFile(mapPath));
  Listing listing;
  listing.run = runProgram({KESTRIN_BIN, "prog.hex"}, dir.path());
  if (fileExists(dir.file("prog.hex.s"))) listing.text = readFile(dir.file("prog.hex.s"));
  return listing;
}

// The listing of a valid HEX file and its map (none when empty), and the symbols of an ELF of
// its build when given, as the program writes it for "kestrin prog.hex", made by the same
// pipeline in this process.
std::string listProgram(const std::string& hexPath, const std::string& mapPath,
                        const ElfSymbols* elf = nullptr) {
  static ListingTables tables; // megabytes: static, as in the program
  static FirstPassFindings findings;
  FILE* input = fopen(hexPath.c_str(), "rb");
  EXPECT_NE(input, nullptr) << hexPath;
  if (input == nullptr) return "";
  clearListingTables(&tables);
  if (FILE* mapFile = mapPath.empty() ? nullptr : fopen(mapPath.c_str(), "rb")) {
    parseFile(mapFile, &tables.map, &tables.regions);
    fclose(mapFile);
  }
  if (elf != nullptr) addElfSymbols(*elf, &tables);
  SCOPED_TRACE(hexPath);
  return listedByBothPasses(input, tables, &findings, "prog.hex");
}

const std::string kAnnouncement =
    "Input files:\n  prog.hex\n  prog.map\nOutput file:\n  prog.hex.s\n\n";
const std::string kHeader = "Automatic translation from IntelHex file \"prog.hex\" to "
                            "\"prog.hex.s\n\nADDRESS\t\tINSTR. CODE\tMNEMONIC\n";

// The code line of every word, from a listing of the same program without a map.
std::vector<std::string> codeLinesOf(const std::string& hexPath) {
  const std::string plain = listProgram(hexPath, "");
  EXPECT_EQ(plain.rfind(kHeader, 0), 0u) << hexPath;
  std::vector<std::string> lines;
  for (size_t at = kHeader.size(); at < plain.size();) {
    const size_t end = plain.find('\n', at);
    if (end == std::string::npos) break;
    lines.push_back(plain.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

// Hand-made maps --------------------------------------------------------------------------

enum Mode { kCode, kData };

struct Row {
  uint32_t address;
  const char* headings; // written before the word
  Mode mode;
};

struct MapCase {
  const char* name; // of name.hex and name.map under tests/data/map
  std::vector<Row> rows;
};

const MapCase kMapCases[] = {
    {"sections",
     {
         {0x9D000000, "\n.text (App's exec code)\n\n\nmain:\n", kCode},
         {0x9D000004, "", kCode},
         {0x9D000008, "\nhelper:\n\nhelperAlias:\n", kCode},
         {0x9D00000C, "", kCode},
         {0x9D000010, "\n.text.main (App's exec code)\n\n\nloop:\n", kCode},
         {0x9D000014, "", kCode},
         {0x9D000018, "\n.rodata (Read-only const)\n\n", kData},
         {0x9D00001C, "\ninRodata:\n", kData}, // a label keeps data mode
         {0x9D000020, "\n.text (App's exec code)\n\n", kCode},
         {0x9D000024, "\nafterPersonality:\n", kCode}, // the memory map goes on
         {0x9D000028, "\n.data (Initialized data)\n\n", kData},
         {0x9D00002C, "", kData},
         {0x9FC00000, "\n.reset (Reset handler)\n\n", kCode}, // kseg1 0xbfc00000, same word
         {0x9FC00004, "", kCode},
         {0x9D000030, "\ninData:\n", kCode}, // the data memory table gives no heading
         {0x9D000034, "", kCode},
         {0x9D000038, "\n.text.general_exception\n\n", kCode}, // no description
         {0x9D00003C, "", kCode},
         {0x9D000040, "\n.vector_1 (Interrupt Vector 1)\n\n", kCode},
         {0x9D000044, "", kCode},
     }},
    {"labelfirst",
     {
         {0x9D000000, "\nstart:\n\n.text (App's exec code)\n\n", kCode},
         {0x9D000004, "", kCode},
     }},
    // The layout of the XC32 compiler's maps: functions in sections of their own without a
    // description, their names only in the memory map.
    {"xc32",
     {
         {0x9FC00000, "\n.reset (Reset handler)\n\n\n_reset:\n", kCode},
         {0x9FC00004, "", kCode},
         {0x9D000000, "\n.text.main\n\n\nmain:\n", kCode}, // a 16-digit address
         {0x9D000004, "", kCode},
         {0x9D000008, "\n.rodata (Read-only const)\n\n", kData},
         {0x9D00000C, "", kData},
         {0x9D000010, "\n.text.helper\n\n\nhelper:\n", kCode}, // code again after .rodata
         {0x9D000014, "", kCode},
         {0x9D000018, "\n.dinit\n\n", kData},
         {0x9D00001C, "", kData},
         {0x9D000020, "\n.rodata.str1.4\n\n", kData},
         {0x9D000024, "", kData},
         {0x9D000028, "\n.text (App's exec code)\n\n\nboot:\n", kCode},
         {0x9D00002C, "\nbootloaded:\n", kCode}, // named at kseg1 0xbd00002c
         {0x9D000030, "\n.data.buffer\n\n", kData},
         {0x9D000034, "\n.text.last\n\n\nlast:\n", kCode}, // none of the lines before it
         {0x9D000038, "", kCode},
         {0x9D00003C, "\n.rodata (Read-only const)\n\n", kData},
         {0x9D000040, "\n.rodata1\n\n", kCode}, // only .rodata and .rodata.* are data
         {0x9D000044, "\n.data (Initialized data)\n\n", kData},
         {0x9D000048, "\n.datax\n\n", kCode},
         {0x9D00004C, "\n.dinit\n\n", kData},
         {0x9D000050, "\n.dinitx\n\n", kCode},
     }},
};

TEST(Listing, WritesTheMapsHeadingsAndDataLines) {
  for (const MapCase& c : kMapCases) {
    const std::string hexPath = kMapData + "/" + c.name + ".hex";
    const std::vector<Word> words = wordsOf(hexPath);
    const std::vector<std::string> codeLines = codeLinesOf(hexPath);
    ASSERT_EQ(words.size(), c.rows.size()) << c.name;
    ASSERT_EQ(codeLines.size(), c.rows.size()) << c.name;

    std::string expected = kHeader;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      ASSERT_EQ(words[i].address, c.rows[i].address) << c.name << " word " << i;
      ASSERT_NE(dataLine(words[i]), codeLines[i]) << "a word that reads the same both ways";
      expected += c.rows[i].headings;
      expected += c.rows[i].mode == kData ? dataLine(words[i]) : codeLines[i];
    }

    EXPECT_EQ(listProgram(hexPath, kMapData + "/" + c.name + ".map"), expected) << c.name;
  }
}

TEST(Listing, KeepsTheFirstEntriesOfAnOversizedMapAndSaysSo) {
  const std::string hexPath = kMapData + "/labelfirst.hex";
  // f0 names the first word; the entry one past the capacity would name the second.
  std::string map = " *(.text .stub .text.* .gnu.linkonce.t.*)\n 0x9d000000 f0\n";
  for (unsigned i = 1; i < kMaxMapEntries; ++i)
    map += " " + addressText(0x9D100000 + 4 * i) + " f" + std::to_string(i) + "\n";
  map += " 0x9d000004 dropped\n";
  TempDir dir;
  const std::string mapPath = dir.file("big.map");
  writeFile(mapPath, map);

  const Listing listing = runKestrin(hexPath, mapPath);
  EXPECT_EQ(listing.run.status, 0);
  EXPECT_EQ(listing.run.out, kAnnouncement);
  EXPECT_EQ(listing.run.err,
            "Map file \"prog.map\" has more than 16384 entries; kept the first 16384\n");
  const std::vector<std::string> codeLines = codeLinesOf(hexPath);
  ASSERT_EQ(codeLines.size(), 2u);
  EXPECT_EQ(listing.text, kHeader + "\nf0:\n" + codeLines[0] + codeLines[1]);
}

// XC32 gives every C++ function a section of its own, named after the function's mangled name:
// a report line far longer than 255 characters.
TEST(Listing, HeadsAWordWithASectionOfAnyNameLength) {
  const std::string hexPath = kMapData + "/labelfirst.hex";
  std::string section = ".text._ZN";
  for (int i = 0; section.size() < 260; ++i)
    section += "7details" + std::to_string(i);
  const std::string map = "kseg0 Program-Memory Usage\n" + section +
                          "  0x9d000000  0x8  8\n.text 0x9d000004 0x4 4 App's exec code\n";
  TempDir dir;
  const std::string mapPath = dir.file("prog.map");
  writeFile(mapPath, map);

  const Listing listing = runKestrin(hexPath, mapPath);
  EXPECT_EQ(listing.run.status, 0);
  const std::vector<std::string> codeLines = codeLinesOf(hexPath);
  ASSERT_EQ(codeLines.size(), 2u);
  EXPECT_EQ(listing.text, kHeader + "\n" + section.substr(0, 99) + "\n\n" + codeLines[0] +
                              "\n.text (App's exec code)\n\n" + codeLines[1]);
}

// Symbols of an ELF, as its reader gives them, for a listing made in this process.
struct Symbol {
  uint32_t address;
  uint32_t size;
  SymbolKind kind;
  SymbolIsa isa;
  const char* name;
};

const ElfSymbols* elfSymbolsOf(const std::vector<Symbol>& symbols) {
  static ElfSymbols elf; // large: static, as in the program
  elf.count = 0;
  for (const Symbol& symbol : symbols) {
    ElfSymbol& kept = elf.symbol[elf.count++];
    kept = ElfSymbol{symbol.address, symbol.size, symbol.kind, symbol.isa, false, ""};
    snprintf(kept.name, sizeof kept.name, "%s", symbol.name);
  }
  return &elf;
}

// A map of the microMIPS libraries with the given memory map lines.
std::string microMipsMap(const std::string& report, const std::string& memoryMap) {
  return report +
         "Linker script and memory map\n\nLOAD c:/xc32/pic32mx/lib/micromips/libpic32.a\n" +
         memoryMap;
}

struct CraftedCase {
  const char* why;
  std::vector<uint32_t> words; // from physical 0x1D000000
  std::string map;             // none when empty
  std::vector<Symbol> elf;     // no ELF when empty
  // The listing after its header; "@n" stands for the line of word n as MIPS32 code, "#n" for
  // its data line.
  std::vector<std::string> lines;
};

constexpr SymbolKind kFunc = SymbolKind::kFunction;
constexpr SymbolKind kNoType = SymbolKind::kLabel;
constexpr SymbolIsa kIsa32 = SymbolIsa::kMips32;
constexpr SymbolIsa kIsa16 = SymbolIsa::kMips16e;

const CraftedCase kCraftedCases[] = {
    {"a 32-bit instruction's first half at a function's end is a data line",
     {0x0C000C00, 0x0C0041A3, 0x0C000C00},
     microMipsMap("", " .text.f 0x9d000000 0x6 f.o\n"
                      "                0x9d000001                f\n"
                      " .text.g 0x9d000006 0x6 g.o\n"
                      "                0x9d000007                g\n"),
     {},
     {"\nf:\n", "0x9D000000\t0x0C00\tnop\n", "0x9D000002\t0x0C00\tnop\n",
      "0x9D000004\t0x41A3\t.A\n", "\ng:\n", "0x9D000006\t0x0C00\tnop\n",
      "0x9D000008\t0x0C00\tnop\n", "0x9D00000A\t0x0C00\tnop\n"}},
    {"the same at the start of a section that no symbol names",
     {0x41A30C00, 0x0C000C00},
     microMipsMap("kseg0 Program-Memory Usage\n"
                  ".text 0x9d000000 0x4 4 App's exec code\n"
                  ".text.g 0x9d000004 0x4 4\n",
                  ""),
     {},
     {"\n.text (App's exec code)\n\n", "0x9D000000\t0x0C00\tnop\n", "0x9D000002\t0x41A3\t.A\n",
      "\n.text.g\n\n", "0x9D000004\t0x0C00\tnop\n", "0x9D000006\t0x0C00\tnop\n"}},
    {"and at the start of an ELF function that the map does not name",
     {0x0C000C00, 0x0C0041A3, 0x0C000C00},
     microMipsMap("", ""),
     {{0x9D000000, 6, kFunc, SymbolIsa::kMicroMips, "f"},
      {0x9D000006, 6, kFunc, SymbolIsa::kMicroMips, "g"}},
     {"\nf:\n", "0x9D000000\t0x0C00\tnop\n", "0x9D000002\t0x0C00\tnop\n",
      "0x9D000004\t0x41A3\t.A\n", "\ng:\n", "0x9D000006\t0x0C00\tnop\n",
      "0x9D000008\t0x0C00\tnop\n", "0x9D00000A\t0x0C00\tnop\n"}},
    {"the ABI flags that XC32 places before a microMIPS function are data",
     {0x02200000, 0x03000001, 0x00000000, 0x0000000B, 0x00000001, 0x00000000, 0x0C000C00},
     microMipsMap("kseg0 Program-Memory Usage\n"
                  ".MIPS.abiflags 0x9d000000 0x18 24\n"
                  ".text.main 0x9d000018 0x4 4\n",
                  " .text.main 0x9d000018 0x4 main.o\n"
                  "                0x9d000019                main\n"),
     {},
     {"\n.MIPS.abiflags\n\n", "#0", "#1", "#2", "#3", "#4", "#5", "\n.text.main\n\n", "\nmain:\n",
      "0x9D000018\t0x0C00\tnop\n", "0x9D00001A\t0x0C00\tnop\n"}},
    {"an ELF function after a data heading is code",
     {0x61626364, 0x24020001, 0x24030002},
     "kseg0 Program-Memory Usage\n.rodata 0x9d000000 0x4 4 Read-only const\n",
     {{0x9D000004, 8, kFunc, kIsa32, "init_tlb"}},
     {"\n.rodata (Read-only const)\n\n", "#0", "\ninit_tlb:\n", "@1", "@2"}},
    {"and the words after its end in the same record are data again",
     {0x61626364, 0x24020001, 0x24030002, 0x65666768, 0x24040003},
     "kseg0 Program-Memory Usage\n.rodata 0x9d000000 0x14 20 Read-only const\n",
     {{0x9D000004, 8, kFunc, kIsa32, "init_tlb"}},
     {"\n.rodata (Read-only const)\n\n", "#0", "\ninit_tlb:\n", "@1", "@2", "#3", "#4"}},
    {"an unflagged label in a MIPS16e function starts MIPS32 code up to the next symbol",
     {0x65006500, 0x40024800, 0x00000000, 0x65006500},
     "",
     {{0x9D000000, 16, kFunc, kIsa16, "main"},
      {0x9D000004, 0, kNoType, kIsa32, "_ISA32M1"},
      {0x9D00000C, 0, kNoType, kIsa16, ".L5"}},
     {"\nmain:\n", "0x9D000000\t0x6500\tnop\n", "0x9D000002\t0x6500\tnop\n", "@1", "@2",
      "0x9D00000C\t0x6500\tnop\n", "0x9D00000E\t0x6500\tnop\n"}},
    {"the linker's own labels, with a leading dot or a control character, change no set",
     {0x65006500, 0x65006500},
     "",
     {{0x9D000000, 8, kFunc, kIsa16, "main"},
      {0x9D000002, 0, kNoType, kIsa32, "L0\001"},
      {0x9D000004, 0, kNoType, kIsa32, ".dinit"}},
     {"\nmain:\n", "0x9D000000\t0x6500\tnop\n", "0x9D000002\t0x6500\tnop\n",
      "0x9D000004\t0x6500\tnop\n", "0x9D000006\t0x6500\tnop\n"}},
};

TEST(Listing, ListsEachByteInTheRightFormAtStartsOfSectionsAndSymbols) {
  for (const CraftedCase& c : kCraftedCases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string hexPath = dir.file("prog.hex");
    writeFile(hexPath, hexFileOfWords(c.words, 0x1D000000));
    std::string mapPath;
    if (!c.map.empty()) writeFile(mapPath = dir.file("prog.map"), c.map);
    const std::vector<Word> words = wordsOf(hexPath);
    const std::vector<std::string> codeLines = codeLinesOf(hexPath);
    std::string expected = kHeader;
    for (const std::string& line : c.lines) {
      const size_t word = line[0] == '@' || line[0] == '#' ? std::stoul(line.substr(1)) : 0;
      expected += line[0] == '@'   ? codeLines.at(word)
                  : line[0] == '#' ? dataLine(words.at(word))
                                   : line;
    }
    EXPECT_EQ(listProgram(hexPath, mapPath, c.elf.empty() ? nullptr : elfSymbolsOf(c.elf)),
              expected);
  }
}

// The map's table has a limit of its own; the ELF's names are headings beside a full one.
TEST(Listing, HeadsEveryElfNameBesideAFullMap) {
  const std::string hexPath = kMapData + "/labelfirst.hex";
  std::string map = " *(.text .stub .text.* .gnu.linkonce.t.*)\n";
  for (unsigned i = 0; i < kMaxMapEntries; ++i)
    map += " " + addressText(0x9D100000 + 4 * i) + " f" + std::to_string(i) + "\n";
  TempDir dir;
  const std::string mapPath = dir.file("big.map");
  writeFile(mapPath, map);
  const std::vector<std::string> codeLines = codeLinesOf(hexPath);
  ASSERT_EQ(codeLines.size(), 2u);
  const ElfSymbols* elf = elfSymbolsOf({{0x9D000000, 4, kFunc, kIsa32, "first"},
                                        {0x9D000004, 4, kFunc, kIsa32, "second"},
                                        {0x9D000004, 0, kFunc, kIsa32, "second"}});
  EXPECT_EQ(listProgram(hexPath, mapPath, elf),
            kHeader + "\nfirst:\n" + codeLines[0] + "\nsecond:\n" + codeLines[1]);
}

// Real programs ----------------------------------------------------------------------------

// Facts read from a map by the linker's own layout, not by kestrin's rules: the report's
// section lines (name, address, hexadecimal length equal to the decimal one) and the symbol
// lines of the memory map under code input sections.
struct Span {
  std::string name;
  uint32_t address;
  uint32_t length;
};

struct MapFacts {
  std::vector<Span> sections;  // from the usage report
  std::vector<Span> functions; // from the memory map; length unused
};

std::vector<std::string> wordsOfLine(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

bool isHexNumber(const std::string& word) {
  return word.size() > 2 && word.compare(0, 2, "0x") == 0 &&
         word.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

bool isIdentifier(const std::string& word) {
  return !word.empty() && (isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_') &&
         word.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$.") ==
             std::string::npos;
}

bool beginsWithSection(const std::string& name, const std::string& section) {
  return name == section || name.rfind(section + ".", 0) == 0;
}

MapFacts factsOf(const std::string& mapPath) {
  MapFacts facts;
  std::istringstream in(readFile(mapPath));
  bool memoryMap = false;
  std::string inputSection;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> words = wordsOfLine(line);
    if (line.rfind("Linker script and memory map", 0) == 0) memoryMap = true;
    if (words.empty()) continue;
    if (!memoryMap) {
      if (words.size() >= 4 && words[0][0] == '.' && isHexNumber(words[1]) &&
          isHexNumber(words[2]) && words[3].find_first_not_of("0123456789") == std::string::npos &&
          std::stoul(words[2], nullptr, 16) == std::stoul(words[3]))
        facts.sections.push_back({words[0],
                                  static_cast<uint32_t>(std::stoul(words[1], nullptr, 16)),
                                  static_cast<uint32_t>(std::stoul(words[2], nullptr, 16))});
      continue;
    }
    // " .text.name  0x9d000000  0x64 file.o" or " .text.name" alone when the name is long.
    if (line.size() > 1 && line[0] == ' ' && line[1] == '.') inputSection = words[0];
    if (line.rfind("                0x", 0) == 0 && words.size() == 2 && isHexNumber(words[0]) &&
        isIdentifier(words[1]) && beginsWithSection(inputSection, ".text"))
      facts.functions.push_back(
          {words[1], static_cast<uint32_t>(std::stoull(words[0], nullptr, 16)), 0});
  }
  return facts;
}

// One word of a listing: the headings written before it and how its line is written.
struct ListedWord {
  std::vector<std::string> labels;   // "name" of each "\nname:\n"
  std::vector<std::string> sections; // "name" or "name (description)"
  bool data = false;
};

// Reads a listing heading by heading and word by word; every word must have one line, its
// code line or its data line.
std::vector<ListedWord> readListing(const std::string& text, const std::vector<Word>& words,
                                    const std::vector<std::string>& codeLines) {
  std::vector<ListedWord> listed(1);
  EXPECT_EQ(text.rfind(kHeader, 0), 0u);
  for (size_t at = kHeader.size(); at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line";
      break;
    }
    const std::string line = text.substr(at, end + 1 - at);
    at = end + 1;
    if (line != "\n") {
      const size_t word = listed.size() - 1;
      if (word >= words.size()) {
        ADD_FAILURE() << "more lines than words: " << line;
        break;
      }
      listed.back().data = line == dataLine(words[word]);
      EXPECT_TRUE(listed.back().data || line == codeLines[word]) << "word " << word << ": " << line;
      listed.emplace_back();
      continue;
    }
    // "\n%s:\n", "\n%s (%s)\n\n" or "\n%s\n\n"
    const size_t headingEnd = text.find('\n', at);
    if (headingEnd == std::string::npos) {
      ADD_FAILURE() << "a heading with no line after it";
      break;
    }
    const std::string heading = text.substr(at, headingEnd - at);
    at = headingEnd + 1;
    if (!heading.empty() && heading.back() == ':') {
      listed.back().labels.push_back(heading.substr(0, heading.size() - 1));
      continue;
    }
    if (text.compare(at, 1, "\n") != 0) {
      ADD_FAILURE() << "a section heading without its empty line: " << heading;
      break;
    }
    listed.back().sections.push_back(heading);
    ++at;
  }
  EXPECT_EQ(listed.size() - 1, words.size()) << "every word has one line";
  listed.pop_back();
  return listed;
}

std::string sectionName(const std::string& heading) {
  return heading.substr(0, heading.find(" ("));
}

struct Heading {
  uint32_t address; // of the word it must stand right before
  const char* text;
};

struct FixtureCase {
  const char* folder;
  int sectionHeadings;
  int labelHeadings;
  int dataHeadings; // the headings after which words are data
  std::vector<Heading> headings;
};

const char kText[] = "\n.text (App's exec code)\n\n";
const char kAppException[] = "\n.app_excpt (General-Exception)\n\n";
const char kRodata[] = "\n.rodata (Read-only const)\n\n";
const char kReset[] = "\n.reset (Reset handler)\n\n";

const FixtureCase kFixtureCases[] = {
    {"armstrong-01_Blink",
     57,
     63,
     1,
     {{0x9D000000, kText},
      {0x9D000298, kText},
      {0x9D03F180, kAppException},
      {0x9D03F200, "\n.vector_0 (Interrupt Vector 0)\n\n"},
      {0x9D03F760, "\n.vector_43 (Interrupt Vector 43)\n\n"},
      {0x9FC00000, kReset}}},
    {"bwizz-blinky",
     58,
     63,
     1,
     {{0x9D000574, kText}, {0x9FC01180, kAppException}, {0x9FC00000, kReset}}},
    {"darsolano-can_spi_demo",
     0,
     105,
     0,
     {{0x9D000018, "\nMSTimerInit:\n"},
      {0x9D0002FC, "\nmain:\n"},
      {0x9D001934, "\n_weak_pthread_mutex_init:\n\npthread_mutex_init:\n"},
      {0x9FC00000, "\n_reset:\n"}}},
    {"keithiscool-mx575-lidar",
     95,
     119,
     4,
     {{0x9FC00000, "\n.reset (Reset handler)\n\n\n_reset:\n"},
      {0x9D000000, "\n.text._vfprintf_cdnopux\n\n\n_vfprintf_cdnopuxX:\n"},
      {0x9D002FFC, "\n.dinit\n\n"},
      {0x9D0035F8, "\n.text.general_exception\n\n\n_general_exception_context:\n"}}},
    {"rechardnabo-mx795-can",
     83,
     91,
     3,
     {{0x9D000BCC, kText},
      {0x9D000F68, "\n.MIPS.abiflags\n\n"}, // XC32's ABI flags, data in flash
      {0x9D000FE0, kRodata},
      {0x9FC01860, "\n.vector_51 (Interrupt Vector 51)\n\n"}}},
    {"tmindenhall-mx170", 61, 103, 2, {{0x9D003E94, kText}, {0x9D003EF0, kRodata}}},
    {"yoshihiroogura-mx170-mrubyc",
     242,
     427,
     34,
     {{0x9D0251E0, "\n.dinit\n\n"}, {0x9FC00000, kReset}}},
};

// The programs of MIPS32 code alone: a word a line with a map as without. Those with an ELF
// beside them hold compressed code, checked against their ELF in compressed_test.cpp.
std::map<std::string, std::vector<std::string>> fixtureFolders() {
  std::map<std::string, std::vector<std::string>> folders; // folder: hex, map
  for (const auto& folder : fs::directory_iterator(kFixtures)) {
    if (!folder.is_directory()) continue;
    std::vector<std::string> files(2);
    bool hasElf = false;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      if (file.path().extension() == ".hex") files[0] = file.path();
      if (file.path().extension() == ".map") files[1] = file.path();
      hasElf = hasElf || file.path().extension() == ".elf";
    }
    if (!hasElf) folders[folder.path().filename()] = files;
  }
  return folders;
}

constexpr uint32_t kPhysical = 0x1FFFFFFF;

// The headings between the line of the word at `address` and the word line before it.
std::string headingsBefore(const std::string& text, uint32_t address) {
  const size_t line = text.find("\n" + addressText(address));
  if (line == std::string::npos) return "";
  const size_t previous = text.rfind("\n0x", line - 1);
  const size_t from = previous == std::string::npos ? 0 : text.find('\n', previous + 1);
  return text.substr(from, line + 1 - from);
}

// Checks a listing against the facts of its map: code sections listed as code, constant data
// and the data-initialisation records as data, every function named before its first word,
// the reset code headed.
void checkAgainstTheMap(const MapFacts& facts, const std::vector<Word>& words,
                        const std::vector<ListedWord>& listed) {
  std::map<uint32_t, size_t> wordAt; // physical address: index
  for (size_t i = 0; i < words.size(); ++i)
    wordAt.emplace(words[i].address & kPhysical, i);
  for (const Span& section : facts.sections) {
    const bool code = beginsWithSection(section.name, ".text");
    const bool data = beginsWithSection(section.name, ".rodata") || section.name == ".dinit" ||
                      section.name == ".MIPS.abiflags";
    if (!code && !data) continue;
    const uint32_t start = section.address & kPhysical;
    for (auto it = wordAt.lower_bound(start);
         it != wordAt.end() && it->first < start + section.length; ++it)
      EXPECT_EQ(listed[it->second].data, data)
          << section.name << " at " << addressText(section.address) << ": word "
          << addressText(words[it->second].address);
  }
  for (const Span& function : facts.functions) {
    const auto it = wordAt.find(function.address & kPhysical);
    if (it == wordAt.end()) continue;
    const std::vector<std::string>& labels = listed[it->second].labels;
    EXPECT_NE(std::find(labels.begin(), labels.end(), function.name), labels.end())
        << function.name << " before " << addressText(words[it->second].address);
    EXPECT_FALSE(listed[it->second].data) << function.name;
  }
  for (const Span& section : facts.sections) {
    if (section.name != ".reset") continue;
    const auto it = wordAt.find(section.address & kPhysical);
    ASSERT_NE(it, wordAt.end()) << "the reset code is in the HEX file";
    bool headed = false;
    for (const std::string& heading : listed[it->second].sections)
      headed = headed || sectionName(heading) == ".reset";
    EXPECT_TRUE(headed) << ".reset before " << addressText(words[it->second].address);
  }
}

TEST(Listing, ListsEveryRealProgramAsItsMapDescribesIt) {
  const auto folders = fixtureFolders();
  ASSERT_FALSE(folders.empty()) << kFixtures;
  for (const auto& [folder, files] : folders) {
    SCOPED_TRACE(folder);
    ASSERT_FALSE(files[0].empty() || files[1].empty()) << "a HEX file and a map";
    const std::vector<Word> words = wordsOf(files[0]);
    const std::vector<std::string> codeLines = codeLinesOf(files[0]);
    ASSERT_EQ(codeLines.size(), words.size());

    const std::string listing = listProgram(files[0], files[1]);
    const std::vector<ListedWord> listed = readListing(listing, words, codeLines);
    ASSERT_EQ(listed.size(), words.size());
    const MapFacts facts = factsOf(files[1]);
    EXPECT_FALSE(facts.functions.empty()) << "the memory map names functions";
    checkAgainstTheMap(facts, words, listed);

    int sectionHeadings = 0, labelHeadings = 0, dataHeadings = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
      sectionHeadings += static_cast<int>(listed[i].sections.size());
      labelHeadings += static_cast<int>(listed[i].labels.size());
      dataHeadings += !listed[i].sections.empty() && listed[i].data ? 1 : 0;
    }
    for (const FixtureCase& c : kFixtureCases) {
      if (folder != c.folder) continue;
      EXPECT_EQ(sectionHeadings, c.sectionHeadings);
      EXPECT_EQ(labelHeadings, c.labelHeadings);
      EXPECT_EQ(dataHeadings, c.dataHeadings);
      for (const Heading& heading : c.headings)
        EXPECT_NE(headingsBefore(listing, heading.address).find(heading.text), std::string::npos)
            << heading.text << "before " << addressText(heading.address);
    }
  }
  for (const FixtureCase& c : kFixtureCases)
    EXPECT_EQ(folders.count(c.folder), 1u) << c.folder << " is missing";
}

// The example's map -------------------------------------------------------------------------

// The symbols `nm` lists with the given type letters, by name.
std::map<std::string, uint32_t> symbolsOf(const std::string& nm, const std::string& elf,
                                          const std::string& types) {
  std::map<std::string, uint32_t> symbols;
  const RunResult run = runProgram({nm, elf});
  EXPECT_EQ(run.status, 0) << run.err;
  char address[32], type, name[256];
  for (size_t at = 0; at < run.out.size();) {
    const size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    at = end == std::string::npos ? run.out.size() : end + 1;
    if (sscanf(line.c_str(), "%31s %c %255s", address, &type, name) == 3 &&
        types.find(type) != std::string::npos)
      symbols[name] = static_cast<uint32_t>(strtoull(address, nullptr, 16));
  }
  return symbols;
}

// The start address of each loaded section, from `objdump -h`.
std::map<std::string, uint32_t> sectionsOf(const std::string& objdump, const std::string& elf) {
  std::map<std::string, uint32_t> sections;
  const RunResult run = runProgram({objdump, "-h", elf});
  EXPECT_EQ(run.status, 0) << run.err;
  unsigned index;
  char name[64], size[16], vma[16];
  for (size_t at = 0; at < run.out.size();) {
    const size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end - at);
    at = end == std::string::npos ? run.out.size() : end + 1;
    if (sscanf(line.c_str(), " %u %63s %15s %15s", &index, name, size, vma) == 4)
      sections[name] = static_cast<uint32_t>(strtoul(vma, nullptr, 16));
  }
  return sections;
}

// A map written by hand goes stale when the program changes; the linked program says where
// its functions and sections really are.
TEST(ExampleMap, AgreesWithTheLinkedProgram) {
  const std::string nm = findOnPath("mipsel-linux-gnu-nm");
  const std::string objdump = findOnPath("mipsel-linux-gnu-objdump");
  if (nm.empty() || objdump.empty())
    GTEST_SKIP()
        << "needs mipsel-linux-gnu-nm and mipsel-linux-gnu-objdump (binutils-mipsel-linux-gnu)";
  const std::string elf = EXAMPLES_DIR "/blink.elf";
  ASSERT_TRUE(fileExists(elf));

  static MapTable map;
  FILE* file = fopen(EXAMPLES_DIR "/blink.map", "rb");
  ASSERT_NE(file, nullptr);
  parseFile(file, &map);
  fclose(file);

  std::map<std::string, uint32_t> labels, variables, sections;
  for (unsigned i = 0; i < map.count; ++i) {
    const MapEntry& entry = map.entry[i];
    const bool label = entry.kind == EntryKind::kFunction;
    const bool inRam = entry.address < 0x9D000000;
    (label ? inRam ? variables : labels : sections)[entry.name] = entry.address;
  }
  EXPECT_EQ(labels, symbolsOf(nm, elf, "T")) << "every global function, at its address";
  const std::map<std::string, uint32_t> bss = symbolsOf(nm, elf, "B");
  EXPECT_FALSE(variables.empty()) << "the memory map names the variables too";
  for (const auto& [name, address] : variables)
    EXPECT_TRUE(bss.count(name) == 1 && bss.at(name) == address) << name;
  std::map<std::string, uint32_t> loaded = sectionsOf(objdump, elf);
  loaded.erase(".bss"); // the data memory table is not read
  EXPECT_EQ(sections, loaded);
}

// The code lines of a listing, sorted.
std::vector<std::string> sortedLinesOf(const std::string& listing) {
  std::vector<std::string> lines;
  std::istringstream text(listing);
  for (std::string line; std::getline(text, line);)
    if (line.rfind("0x", 0) == 0) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A program written again by another tool (records of 8, 32 and 255 bytes, CR LF, an extended
// address before every record, a start address at the end, all sorted by address) lists as
// its original does, line for line once both are in address order.
TEST(Listing, ListsARewrittenProgramLikeItsOriginal) {
  for (const char* program : {"/tmindenhall-mx170/PIC32MX.X.production.hex",
                              "/walik50-mm0128/Pic32mm0128_ili9163.X.production.hex"}) {
    SCOPED_TRACE(program);
    const std::string original = kFixtures + program;
    const std::string map = original.substr(0, original.size() - 4) + ".map";
    const std::vector<std::string> expected = sortedLinesOf(listProgram(original, map));
    ASSERT_GT(expected.size(), 1000u);
    for (const HexLayout& layout : rewriteLayouts()) {
      SCOPED_TRACE(layout.name);
      TempDir dir;
      writeFile(dir.file("prog.hex"), rewrittenHex(readFile(original), layout));
      EXPECT_EQ(sortedLinesOf(listProgram(dir.file("prog.hex"), map)), expected);
    }
  }
}

// A HEX file, and its map when there is one, and the lines listed after the header.
struct SmallProgram {
  const char* why;
  std::string hex;
  std::string map; // none when empty
  std::string lines;
};

template <size_t N> void expectLines(const SmallProgram (&cases)[N]) {
  for (const SmallProgram& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    writeFile(dir.file("prog.hex"), c.hex);
    if (!c.map.empty()) writeFile(dir.file("prog.map"), c.map);
    EXPECT_EQ(listProgram(dir.file("prog.hex"), c.map.empty() ? "" : dir.file("prog.map")),
              kHeader + c.lines);
  }
}

// The bytes at a record's end that make no whole line: joined to the record that goes on
// where they end, else listed alone, a compressed set's as halfwords, a MIPS32 word padded.
TEST(Listing, ListsTheBytesLeftAtARecordsEnd) {
  const std::string microMipsMap =
      "Linker script and memory map\n\nLOAD c:/xc32/pic32mx/lib/micromips/libpic32.a\n";
  const SmallProgram cases[] = {
      {"three bytes of microMIPS code that no record continues",
       ":020000041D00DD\n:03000000A3410019\n:00000001FF\n", microMipsMap,
       "0x9D000000\t0x41A3\t.A\n0x9D000002\t0x0000\t..\n"},
      {"three bytes of microMIPS code that the next record continues",
       ":020000041D00DD\n:03000000A3410019\n:01000300C03C\n:00000001FF\n", microMipsMap,
       "0x9D000000\t0x41A3C000\tlui\t$v1,0xC000\n"},
      {"three bytes of MIPS32 code that no record continues",
       ":020000041D00DD\n:03000000A3410019\n:00000001FF\n", "",
       "0x9D000000\t0x000041A3\tsubu \t$t0,$zero,$zero\n"},
  };
  expectLines(cases);
}

// A PIC32MZ's reset code branches over a pair of microMIPS halfwords: the first pass finds
// their targets in that set, whether the pair comes in a record of its own or in the record
// of the MIPS32 words before it.
TEST(Listing, LabelsTheTargetsOfTheResetCodesMicroMipsPair) {
  const std::string lines = "0x9FC00000\t0x10000003\tbeq\t$zero,$zero,0x9FC00010 @L1\n"
                            "0x9FC00004\t0x00000000\tnop\n"
                            "0x9FC00008\t0xCC02\tb\t0x9FC0000E @L0\n"
                            "0x9FC0000A\t0x0C00\tnop\n"
                            "0x9FC0000C\t0x00000000\tnop\n";
  const SmallProgram cases[] = {
      {"one record", ":020000041FC01B\n:10000000030000100000000002CC000C0000000003\n:00000001FF\n",
       "", lines},
      {"a record each",
       ":020000041FC01B\n:080000000300001000000000E5\n:0800080002CC000C0000000016\n"
       ":00000001FF\n",
       "", lines},
  };
  expectLines(cases);
}

// The chipKIT boot code calls its MIPS16e main with a MIPS32 jalx: the call's line names main's
// address and label, and main's first line carries the label.
TEST(Listing, LabelsTheMips16eFunctionThatAMips32JalxCalls) {
  const std::string hex = kFixtures + "/chipkit-mx7-usb/MX7-USB.hex";
  const std::string listing = listProgram(hex, hex.substr(0, hex.size() - 4) + ".map");
  std::smatch call;
  ASSERT_TRUE(std::regex_search(
      listing, call, std::regex("\n0x9FC01784\t0x77F002B3\tjalx\t0x9FC00ACC (@L[0-9]+)\n")));
  EXPECT_NE(listing.find("\nmain:\n0x9FC00ACC" + call[1].str() + "\t0xB248\tlw\t$v0,288($pc)\n"),
            std::string::npos);
}

} // namespace
