// Listings with a linker map, run as a user runs kestrin: the map's headings before the right
// words in map order, data lines after .rodata and .data headings, on small hand-made maps and
// on real programs built with the PIC32 tool chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decoder.h"
#include "hexrecord.h"
#include "mapfile.h"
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
  while (!feof(file) && importHexRecord(file, &record) == 0)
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
// and lists it there.
Listing listProgram(const std::string& hexPath, const std::string& mapPath) {
  TempDir dir;
  writeFile(dir.file("prog.hex"), readFile(hexPath));
  if (!mapPath.empty()) writeFile(dir.file("prog.map"), readFile(mapPath));
  Listing listing;
  listing.run = runProgram({KESTRIN_BIN, "prog.hex"}, dir.path());
  if (fileExists(dir.file("prog.hex.s"))) listing.text = readFile(dir.file("prog.hex.s"));
  return listing;
}

const std::string kAnnouncement =
    "Input files:\n  prog.hex\n  prog.map\nOutput file:\n  prog.hex.s\n\n";
const std::string kHeader = "Automatic translation from IntelHex file \"prog.hex\" to "
                            "\"prog.hex.s\n\nADDRESS\t\tINSTR. CODE\tMNEMONIC\n";

// The code line of every word, from a listing of the same program without a map.
std::vector<std::string> codeLinesOf(const std::string& hexPath) {
  const Listing plain = listProgram(hexPath, "");
  EXPECT_EQ(plain.run.status, 0) << hexPath;
  EXPECT_EQ(plain.text.rfind(kHeader, 0), 0u) << hexPath;
  std::vector<std::string> lines;
  for (size_t at = kHeader.size(); at < plain.text.size();) {
    const size_t end = plain.text.find('\n', at);
    if (end == std::string::npos) break;
    lines.push_back(plain.text.substr(at, end + 1 - at));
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
         {0x9D000024, "", kCode}, // its label follows the personality line
         {0x9D000028, "\n.data (Initialized data)\n\n", kData},
         {0x9D00002C, "", kData},
         {0x9FC00000, "", kData}, // another record, kseg1 .reset never matches
         {0x9FC00004, "", kData},
         {0x9D000030, "\ninData:\n", kData}, // the data memory table gives no heading
         {0x9D000034, "", kData},
         {0x9D000038, "", kData}, // a section line without description
         {0x9D00003C, "", kData},
         {0x9D000040, "\n.vector_1 (Interrupt Vector 1)\n\n", kCode},
         {0x9D000044, "", kCode},
     }},
    {"labelfirst",
     {
         {0x9D000000, "\nstart:\n\n.text (App's exec code)\n\n", kCode},
         {0x9D000004, "", kCode},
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

    const Listing listing = listProgram(hexPath, kMapData + "/" + c.name + ".map");
    EXPECT_EQ(listing.run.status, 0) << c.name;
    EXPECT_EQ(listing.run.out, kAnnouncement) << c.name;
    EXPECT_EQ(listing.run.err, "") << c.name;
    EXPECT_EQ(listing.text, expected) << c.name;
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

  const Listing listing = listProgram(hexPath, mapPath);
  EXPECT_EQ(listing.run.status, 0);
  EXPECT_EQ(listing.run.out, kAnnouncement);
  EXPECT_EQ(listing.run.err,
            "Map file \"prog.map\" has more than 16384 entries; kept the first 16384\n");
  const std::vector<std::string> codeLines = codeLinesOf(hexPath);
  ASSERT_EQ(codeLines.size(), 2u);
  EXPECT_EQ(listing.text, kHeader + "\nf0:\n" + codeLines[0] + codeLines[1]);
}

// Real programs ----------------------------------------------------------------------------

struct Heading {
  uint32_t address; // of the word it must stand right before
  const char* text;
};

struct FixtureCase {
  const char* folder;
  int sectionHeadings;
  int labelHeadings;
  int dataHeadings; // .rodata and .data
  std::vector<Heading> headings;
};

const char kText[] = "\n.text (App's exec code)\n\n";
const char kAppException[] = "\n.app_excpt (General-Exception)\n\n";
const char kRodata[] = "\n.rodata (Read-only const)\n\n";

const FixtureCase kFixtureCases[] = {
    {"armstrong-01_Blink",
     48,
     0,
     0,
     {{0x9D000000, kText},
      {0x9D000298, kText},
      {0x9D03F180, kAppException},
      {0x9D03F200, "\n.vector_0 (Interrupt Vector 0)\n\n"},
      {0x9D03F760, "\n.vector_43 (Interrupt Vector 43)\n\n"}}},
    {"bwizz-blinky", 49, 0, 0, {{0x9D000574, kText}, {0x9FC01180, kAppException}}},
    {"darsolano-can_spi_demo",
     0,
     99,
     0,
     {{0x9D000018, "\nMSTimerInit:\n"},
      {0x9D0002FC, "\nmain:\n"},
      {0x9D001934, "\n_weak_pthread_mutex_init:\n\npthread_mutex_init:\n"}}},
    {"rechardnabo-mx795-can",
     57,
     0,
     1,
     {{0x9D000BCC, kText},
      {0x9D000FE0, kRodata},
      {0x9FC01860, "\n.vector_51 (Interrupt Vector 51)\n\n"}}},
    {"tmindenhall-mx170", 52, 0, 1, {{0x9D003E94, kText}, {0x9D003EF0, kRodata}}},
};

struct Walk {
  int sectionHeadings = 0;
  int labelHeadings = 0;
  int dataHeadings = 0;
  int dataWords = 0;
  std::vector<std::string> sectionNames;
};

// Reads a listing heading by heading and word by word, checking that every word has its line
// in the mode the headings before it set.
Walk walkListing(const std::string& text, const std::vector<Word>& words,
                 const std::vector<std::string>& codeLines) {
  Walk walk;
  EXPECT_EQ(text.rfind(kHeader, 0), 0u);
  bool data = false;
  size_t word = 0;
  for (size_t at = kHeader.size(); at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line";
      break;
    }
    const std::string line = text.substr(at, end + 1 - at);
    if (line != "\n") {
      if (word >= words.size()) {
        ADD_FAILURE() << "more lines than words: " << line;
        break;
      }
      const std::string expected = data ? dataLine(words[word]) : codeLines[word];
      EXPECT_EQ(line, expected) << "word " << word << " in " << (data ? "data" : "code") << " mode";
      walk.dataWords += data ? 1 : 0;
      ++word;
      at = end + 1;
      continue;
    }
    // "\n%s:\n" or "\n%s (%s)\n\n"
    const size_t headingEnd = text.find('\n', end + 1);
    if (headingEnd == std::string::npos) {
      ADD_FAILURE() << "a heading with no line after it";
      break;
    }
    const std::string heading = text.substr(end + 1, headingEnd - end - 1);
    if (!heading.empty() && heading.back() == ':') {
      ++walk.labelHeadings;
      at = headingEnd + 1;
      continue;
    }
    const size_t open = heading.find(" (");
    if (open == std::string::npos || heading.back() != ')' || text.compare(headingEnd, 2, "\n\n")) {
      ADD_FAILURE() << "neither a label nor a section heading: " << heading;
      break;
    }
    const std::string name = heading.substr(0, open);
    walk.sectionNames.push_back(name);
    ++walk.sectionHeadings;
    data = name == ".rodata" || name == ".data";
    walk.dataHeadings += data ? 1 : 0;
    at = headingEnd + 2;
  }
  EXPECT_EQ(word, words.size()) << "every word has one line";
  return walk;
}

std::map<std::string, std::vector<std::string>> fixtureFolders() {
  std::map<std::string, std::vector<std::string>> folders; // folder: hex, map
  for (const auto& folder : fs::directory_iterator(kFixtures)) {
    if (!folder.is_directory()) continue;
    std::vector<std::string> files(2);
    for (const auto& file : fs::directory_iterator(folder.path())) {
      if (file.path().extension() == ".hex") files[0] = file.path();
      if (file.path().extension() == ".map") files[1] = file.path();
    }
    folders[folder.path().filename()] = files;
  }
  return folders;
}

TEST(Listing, ListsEveryRealProgramWithItsMap) {
  const auto folders = fixtureFolders();
  ASSERT_FALSE(folders.empty()) << kFixtures;
  for (const auto& [folder, files] : folders) {
    SCOPED_TRACE(folder);
    ASSERT_FALSE(files[0].empty() || files[1].empty()) << "a HEX file and a map";
    const std::vector<Word> words = wordsOf(files[0]);
    const std::vector<std::string> codeLines = codeLinesOf(files[0]);
    ASSERT_EQ(codeLines.size(), words.size());

    const Listing listing = listProgram(files[0], files[1]);
    EXPECT_EQ(listing.run.status, 0);
    EXPECT_EQ(listing.run.out, kAnnouncement);
    EXPECT_EQ(listing.run.err, "");
    const Walk walk = walkListing(listing.text, words, codeLines);
    for (const std::string& name : walk.sectionNames)
      EXPECT_TRUE(name != ".reset" && name != ".bev_excpt") << "a kseg1 entry matched a word";
    EXPECT_GT(walk.sectionHeadings + walk.labelHeadings, 0) << "the map's headings appear";
    EXPECT_EQ(walk.dataWords > 0, walk.dataHeadings > 0);

    for (const FixtureCase& c : kFixtureCases) {
      if (folder != c.folder) continue;
      EXPECT_EQ(walk.sectionHeadings, c.sectionHeadings);
      EXPECT_EQ(walk.labelHeadings, c.labelHeadings);
      EXPECT_EQ(walk.dataHeadings, c.dataHeadings);
      for (const Heading& heading : c.headings)
        EXPECT_NE(listing.text.find(heading.text + addressText(heading.address)), std::string::npos)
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
  parseFile(file, &map, "blink.map");
  fclose(file);

  std::map<std::string, uint32_t> labels, sections;
  for (unsigned i = 0; i < map.count; ++i) {
    const MapEntry& entry = map.entry[i];
    (strcmp(entry.description, "PRG_LAB") == 0 ? labels : sections)[entry.name] = entry.address;
  }
  EXPECT_EQ(labels, symbolsOf(nm, elf, "T")) << "every global function, at its address";
  std::map<std::string, uint32_t> loaded = sectionsOf(objdump, elf);
  loaded.erase(".bss"); // the data memory table is not read
  EXPECT_EQ(sections, loaded);
}

} // namespace
