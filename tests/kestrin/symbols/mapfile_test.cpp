// The map reader: its lines read in blocks, normalising, splitting, the report's state machine and
// the memory map's symbol lines, the lookup by physical address and the table's capacity.
#include "symbols/mapfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// A function's entry shows as the description "(function)", which no section line can carry.
struct Entry {
  uint32_t address;
  std::string name;
  std::string description;
  bool operator==(const Entry& other) const {
    return address == other.address && name == other.name && description == other.description;
  }
};

// GoogleTest finds this operator through the type's namespace and prints entries with it when a
// comparison fails. Addresses come out as eight hex digits, the form the maps use.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  char address[16];
  snprintf(address, sizeof address, "0x%08X", e.address);
  return os << "{" << address << ", \"" << e.name << "\", \"" << e.description << "\"}";
}

// Copies the table's entries into strings in table order, so the result outlives the table and
// compares as a whole, order included.
std::vector<Entry> entriesOf(const MapTable& map) {
  std::vector<Entry> entries;
  for (unsigned i = 0; i < map.count; ++i)
    entries.push_back(
        {map.entry[i].address, map.entry[i].name,
         map.entry[i].kind == EntryKind::kFunction ? "(function)" : map.entry[i].description});
  return entries;
}

// The table is several megabytes: too big for a test's stack.
std::unique_ptr<MapTable> newTable() {
  return std::make_unique<MapTable>();
}

// Runs a text through parseFile by way of a temporary file and gives the entries it left.
// `returned`, if not null, receives parseFile's own count, which must agree with the table's.
std::vector<Entry> parseText(const std::string& text, unsigned* returned = nullptr) {
  auto map = newTable();
  FILE* file = tmpfileOf(text);
  const unsigned count = parseFile(file, map.get());
  fclose(file);
  if (returned != nullptr) *returned = count;
  // Checked here so that every test that goes through this helper covers it.
  EXPECT_EQ(count, map->count);
  return entriesOf(*map);
}

// slimDownLine ----------------------------------------------------------------------------

struct SlimCase {
  const char* line;
  const char* slim;
};

// Runs of blanks and tabs shrink to one blank and vanish at both ends, and the text stops at the
// first CR or LF, even when more follows in the buffer.
const SlimCase kSlimCases[] = {
    {"", ""},
    {"\r\n", ""},
    {" \t \t\n", ""},
    {"word", "word"},
    {".text 0x9d000000", ".text 0x9d000000"},
    {"  \t.text\t\t0x9d000000   0x1d8 \t 472  program  code \r\n",
     ".text 0x9d000000 0x1d8 472 program code"},
    {"ends at CR\rnot this", "ends at CR"},
    {"ends at LF\nnot this\r\n", "ends at LF"},
    {"trailing tab\t", "trailing tab"},
};

TEST(SlimDownLine, LeavesWordsSeparatedBySingleBlanks) {
  for (const SlimCase& c : kSlimCases) {
    char buffer[kMapLineSize];
    // The line is copied because slimDownLine writes into what it is given, and a literal may not
    // be changed.
    snprintf(buffer, sizeof buffer, "%s", c.line);
    // Both sides are pointers, so this compares addresses and not text: the result must be the
    // buffer itself.
    EXPECT_EQ(slimDownLine(buffer), buffer) << "works in place";
    EXPECT_STREQ(buffer, c.slim) << "from \"" << c.line << "\"";
  }
}

// splitMapLine and restOfLine ---------------------------------------------------------------

// `text` as a line in the reader's room: its LF, then the characters the word scans may read.
std::vector<char> lineRoom(const std::string& text) {
  std::vector<char> room(text.begin(), text.end());
  // The LF is added even when the text holds a CR or a NUL of its own, so those cases show that
  // the line ends at the earlier character.
  room.push_back('\n');
  room.insert(room.end(), kMapLineSlack, '\0');
  return room;
}

// The words lie inside the line and are not ended by a NUL, so each is copied by its pointer and
// length. The room they point into must still exist.
std::vector<std::string> wordsOf(const MapLine& line) {
  std::vector<std::string> words;
  for (unsigned i = 0; i < line.count; ++i)
    words.emplace_back(line.word[i], line.length[i]);
  return words;
}

// What restOfLine gives from the last word found.
std::string lastRest(MapLine* line) {
  // A line without words asks for the rest from word 0, which must be empty; subtracting one from
  // a count of 0 would ask for a word that does not exist.
  return restOfLine(line, line->count > 0 ? line->count - 1 : 0);
}

// `words` holds at most as many as the splitter records, and `rest` runs from the last of those to
// the line's end.
struct SplitCase {
  std::string line;
  std::vector<std::string> words;
  std::string rest; // from the last word on
  const char* why;
};

// Longer than the 99 characters stored of a name, to show that the splitter itself cuts nothing.
// It stands before kSplitCases because globals of one file are initialised in the order they are
// written.
const std::string k120(120, 'n');

// Five words are recorded at most: "a b c d e f g" gives a to e, and f and g show up in the rest.
// The NUL case passes the length 7 so that the string keeps what follows the NUL.
const std::vector<SplitCase> kSplitCases = {
    {"", {}, "", "an empty line"},
    {"a b", {"a", "b"}, "b", "fewer words than the readers look at"},
    {"a b c d e", {"a", "b", "c", "d", "e"}, "e", "exactly as many"},
    {"a b c d e f g", {"a", "b", "c", "d", "e"}, "e f g", "the last one's rest follows it"},
    {"  a \t b  ", {"a", "b"}, "b", "blanks around words"},
    {"a b c d  e \t f  ", {"a", "b", "c", "d", "e"}, "e f", "the rest with single blanks"},
    {k120 + " x", {k120, "x"}, "x", "a long word whole: its readers cut it"},
    {"x " + k120, {"x", k120}, k120, "so is a long rest"},
    {"a\rb c", {"a"}, "a", "a CR ends the line"},
    {std::string("a b\0c d", 7), {"a", "b"}, "b", "so does a NUL"},
    {"a\tb", {"a", "b"}, "b", "a tab parts words"},
    {"\x01\x7f\xff \x1f", {"\x01\x7f\xff", "\x1f"}, "\x1f", "other characters are words"},
};

TEST(SplitMapLine, FindsTheWordsWhereTheyLie) {
  for (const SplitCase& c : kSplitCases) {
    // The line found below points into this vector, which therefore has to live as long as the
    // line is used.
    std::vector<char> room = lineRoom(c.line);
    MapLine line;
    splitMapLine(room.data(), &line);
    // The words are compared first, because restOfLine takes the line as something it may change.
    EXPECT_EQ(wordsOf(line), c.words) << c.why;
    EXPECT_EQ(lastRest(&line), c.rest) << c.why;
  }
}

// A line of 105 words, w0 to w104, far more than are recorded. None may be lost, since the words
// past the limit are still reachable through the rest.
TEST(SplitMapLine, FindsAtMostTheWordsItsReadersLookAt) {
  std::string text;
  for (unsigned i = 0; i < 105; ++i)
    text += "w" + std::to_string(i) + " ";
  std::vector<char> room = lineRoom(text);
  MapLine line;
  splitMapLine(room.data(), &line);
  // Stops the test on a mismatch, as the next call asks for the word at kMapLineWords - 1.
  ASSERT_EQ(line.count, kMapLineWords);
  std::string rest;
  // The expected rest starts at the last recorded word and ends at w104 without a blank, although
  // the text has one there.
  for (unsigned i = kMapLineWords - 1; i < 105; ++i)
    rest += "w" + std::to_string(i) + (i + 1 < 105 ? " " : "");
  EXPECT_EQ(std::string(restOfLine(&line, kMapLineWords - 1)), rest);
}

// parseFile: the state machine --------------------------------------------------------------

const char kProgram[] = "kseg0 Program-Memory Usage\n";
const char kBoot[] = "kseg0 Boot-Memory Usage\n";
// The blank before the LF is deliberate: a heading is compared after its blanks have been
// squeezed.
const char kException[] = "Exception-Memory Usage \n";
const char kKseg1Boot[] = "kseg1 Boot-Memory Usage\n";
const char kKseg1Data[] = "kseg1 Data-Memory Usage\n";
const char kSymbols[] = " *(.text .stub .text.* .gnu.linkonce.t.*)\n";
const char kPersonality[] = " *(.text.*personality*)\n";

// A whole map text and the entries expected of it, in the order of the file.
struct MapCase {
  std::string text;
  std::vector<Entry> entries;
  const char* why;
};

// The last heading read decides which section names count: .text gives an entry in program memory
// and none in boot memory. Among text symbols any line of two words is a label, whatever its first
// word. So ".data 0xa0000000" gives an entry named 0xa0000000 at address 0, because the dot ends
// the number before its first digit.
const std::vector<MapCase> kMapCases = {
    {"", {}, "an empty file"},
    {".text 0x9d000000 0x1d8 472 program code\n", {}, "section lines before any heading"},
    {"Memory Configuration\n 0x9d000000 main\n", {}, "no headings at all"},

    // kseg0 program memory
    {std::string(kProgram) + ".text                   0x9d000000          0x1d8         472  "
                             "program code \n",
     {{0x9D000000, ".text", "program code"}},
     "a report line"},
    {std::string(kProgram) + ".text 0x9d000000 0x1d8 472\n",
     {{0x9D000000, ".text", ""}},
     "no description"},
    {std::string(kProgram) + ".text 0x9d000000 0x1d8\n", {}, "too few words"},
    {std::string(kProgram) + ".rodata 0x9d000100 0x8 8 Read-only const\n" +
         ".data 0x9d000108 0x8 8 Initialized data\n" +
         ".text.main 0x9d000110 0x8 8 App's exec code\n",
     {{0x9D000100, ".rodata", "Read-only const"},
      {0x9D000108, ".data", "Initialized data"},
      {0x9D000110, ".text.main", "App's exec code"}},
     "each of the state's names, prefixes keeping their full name"},
    {std::string(kProgram) + ".startup 0x9d000000 0x8 8 C startup code\n" +
         ".vector_0 0x9d000000 0x8 8 Interrupt Vector 0\n" +
         ".reset 0x9d000000 0x8 8 Reset handler\n" + ".sdata 0x9d000000 0x8 8 Small init data\n" +
         "text 0x9d000000 0x8 8 no dot\n",
     {},
     "names of other states and other sections"},
    {std::string(kProgram) + "\t .text\t\t0x9D00ABCD  0x8   8\t App's  exec code \t\r\n",
     {{0x9D00ABCD, ".text", "App's exec code"}},
     "blanks, tabs, CR LF and upper-case digits"},
    {std::string(kProgram) + ".text 9d000020 0x8 8 App's exec code\n" +
         ".text 0X9d000040 0x8 8 App's exec code\n" + ".text zz 0x8 8 App's exec code\n" +
         ".text 0x9d00006cg 0x8 8 App's exec code\n",
     {{0x9D000020, ".text", "App's exec code"},
      {0x9D000040, ".text", "App's exec code"},
      {0, ".text", "App's exec code"},
      {0x9D00006C, ".text", "App's exec code"}},
     "addresses without 0x, with 0X, with no digits, ended by another character"},

    // kseg0 boot memory
    {std::string(kBoot) + ".startup 0x9fc00490 0x1e0 480 C startup code\n" +
         ".text 0x9fc00670 0x8 8 App's exec code\n",
     {{0x9FC00490, ".startup", "C startup code"}},
     "only .startup"},

    // exception memory
    {std::string(kException) + ".app_excpt 0x9fc01180 0x10 16 General-Exception \n" +
         ".vector_0 0x9fc01200 0x8 8 Interrupt Vector 0 \n" +
         ".vector_1 0x9fc01220 0x8 8 Interrupt Vector 1 \n" +
         ".vector_default 0x9d00040c 0x48 72 \n" + ".text 0x9d000000 0x8 8 App's exec code\n",
     {{0x9FC01180, ".app_excpt", "General-Exception"},
      {0x9FC01200, ".vector_0", "Interrupt Vector 0"},
      {0x9FC01220, ".vector_1", "Interrupt Vector 1"},
      {0x9D00040C, ".vector_default", ""}},
     ".app_excpt and the vectors, which keep their number"},

    // kseg1 boot memory
    {std::string(kKseg1Boot) + ".reset 0xbfc00000 0x1e4 484 Reset handler \n" +
         ".bev_excpt 0xbfc00380 0x10 16 BEV-Exception \n" +
         ".text 0x9d000000 0x8 8 App's exec code\n",
     {{0xBFC00000, ".reset", "Reset handler"}, {0xBFC00380, ".bev_excpt", "BEV-Exception"}},
     "kseg1 entries keep their kseg1 address; .text gives nothing here"},

    // kseg1 data memory
    {std::string(kKseg1Data) + ".data 0xa00000bc 0x28 40 Initialized data \n" +
         ".text 0x9d000000 0x8 8 App's exec code\n" + " 0x9d000000 main\n",
     {},
     "nothing is taken from the data memory table"},
    {std::string(kKseg1Boot) + "Data-Memory Usage\n" + ".reset 0xbfc00000 0x8 8 Reset handler\n",
     {{0xBFC00000, ".reset", "Reset handler"}},
     "the newer data memory heading without kseg1 is no heading"},

    // text symbols
    {std::string(kSymbols) + " .text 0x9d000000 0x64 main.o\n" +
         "                0x9d000000                main\n" + "0x9d000010 a b\n" + "0x9d000014\n" +
         "9d000018\tnoPrefix\r\n",
     {{0x9D000000, "main", "(function)"}, {0x9D000018, "noPrefix", "(function)"}},
     "two-word lines only"},
    {std::string(kSymbols) + " 0x9d000000 main\n" + kPersonality + " 0x9d000010 after\n",
     {{0x9D000000, "main", "(function)"}},
     "the personality line ends the labels"},
    {std::string(kSymbols) + " 0x9d000000 main\n" + kKseg1Data + " 0x9d000010 after\n",
     {{0x9D000000, "main", "(function)"}},
     "so does any heading"},
    {std::string(kSymbols) + " 0x9d000000 main\n" + "\n.data           0xa0000000\n" +
         "Linker script ends\n" + " 0x9d000020 last\n",
     {{0x9D000000, "main", "(function)"},
      {0, "0xa0000000", "(function)"},
      {0x9D000020, "last", "(function)"}},
     "without either the labels last to the end of the file"},
    {std::string(kProgram) + " *(.text .stub .text.* .gnu.linkonce.t.*) extra\n" +
         "0x9d000000 main\n",
     {{0x9D000000, "main", "(function)"}},
     "headings are beginnings of lines"},

    // headings
    {std::string("  \t kseg0   Program-Memory\tUsage  \r\n") +
         ".text 0x9d000000 0x8 8 App's exec code\n",
     {{0x9D000000, ".text", "App's exec code"}},
     "a heading with blanks and tabs"},
    {std::string(kProgram) + "kseg0 Program-Memory Usage 0x9d000000 0x8 8 words\n",
     {},
     "a heading line never yields an entry"},
    {std::string(kProgram) + kException + kBoot + ".text 0x9d000000 0x8 8 App's exec code\n" +
         kProgram + ".text 0x9d000010 0x8 8 App's exec code\n",
     {{0x9D000010, ".text", "App's exec code"}},
     "the last heading decides"},
    {std::string(kSymbols) + kProgram + ".text 0x9d000000 0x8 8 App's exec code\n" + kSymbols +
         " 0x9d000000 main\n" + kProgram + ".text 0x9d000004 0x8 8 App's exec code\n",
     {{0x9D000000, ".text", "App's exec code"},
      {0x9D000000, "main", "(function)"},
      {0x9D000004, ".text", "App's exec code"}},
     "entries in the order of the file"},
};

// Compares the entries and, separately, the count that parseFile returned, so a wrong return value
// shows even when the table is right.
TEST(ParseFile, FollowsTheReportHeadings) {
  for (const MapCase& c : kMapCases) {
    unsigned count = 0;
    EXPECT_EQ(parseText(c.text, &count), c.entries) << c.why;
    EXPECT_EQ(count, c.entries.size()) << c.why;
  }
}

// The rules for the maps of the XC32 compiler, each with lines on both sides of it: the line
// read in the state the headings before it open.
const char kMemoryMap[] = "Linker script and memory map\n";

// `headings` brings the reader into a state and `line` is the one line tried in it, without its
// LF, which the test adds.
struct LineRuleCase {
  std::string headings;
  std::string line;
  std::vector<Entry> entries;
  const char* why;
};

// With both headings the later one rules, so lines after this follow the loose rule of text
// symbols and not the strict one of the memory map.
const std::string kMapThenSymbols = std::string(kMemoryMap) + kSymbols;

// The memory map's rule is strict: exactly two words, 0x and one to sixteen hex digits, a value
// below 2^32, and a name that does not begin with a digit. Seventeen digits fail even though
// leading zeros keep the value small. The lowest bit is cleared, so 0x9d00e991 is stored as
// 0x9D00E990. After a personality line the reader goes back to this rule if a memory map heading
// came before, and otherwise idles.
const std::vector<LineRuleCase> kLineRuleCases = {
    // a report line of four words: a function's own section, without a description
    {kProgram,
     ".text.vfprintf          0x9d001f48         0x1790        6032",
     {{0x9D001F48, ".text.vfprintf", ""}},
     "a function's own section"},
    {kBoot, ".startup 0x9fc00490 0x1e0 480", {{0x9FC00490, ".startup", ""}}, "in boot memory"},
    {kException, ".vector_0 0x9fc01200 0x8 8", {{0x9FC01200, ".vector_0", ""}}, "in exceptions"},
    {kKseg1Boot, ".reset 0xbfc00000 0x1e4 484", {{0xBFC00000, ".reset", ""}}, "in kseg1 boot"},
    {kProgram, ".text.vfprintf 0x9d001f48 0x1790", {}, "three words"},
    {kKseg1Data, ".data.libm 0xa0005edc 0x20 32", {}, "the data memory table"},
    {kMemoryMap, ".text.vfprintf 0x9d001f48 0x1790 6032", {}, "four words in the memory map"},
    {kSymbols, ".text.vfprintf 0x9d001f48 0x1790 6032", {}, "four words among text symbols"},

    // .dinit in program memory
    {kProgram, ".dinit 0x9d0251e0 0x530 1328", {{0x9D0251E0, ".dinit", ""}}, ".dinit"},
    {kProgram,
     ".dinit 0x9d0251e0 0x530 1328 init data",
     {{0x9D0251E0, ".dinit", "init data"}},
     ".dinit with a description"},
    {kBoot, ".dinit 0x9fc00490 0x530 1328", {}, ".dinit in boot memory"},
    {kKseg1Boot, ".dinit 0xbfc00000 0x530 1328", {}, ".dinit in kseg1 boot memory"},

    // the compiler's and linker's records in program memory, listed as data
    {kProgram,
     ".MIPS.abiflags          0x9d000f68           0x18          24   ",
     {{0x9D000F68, ".MIPS.abiflags", ""}},
     "XC32's ABI flags"},
    {kProgram, ".eh_frame 0x9d001000 0x40 64", {{0x9D001000, ".eh_frame", ""}}, "unwind tables"},
    {kProgram, ".sdata2 0x9d001000 0x8 8", {{0x9D001000, ".sdata2", ""}}, "small constants"},
    {kBoot, ".MIPS.abiflags 0x9fc00490 0x18 24", {}, "ABI flags in boot memory"},

    // a symbol line of the memory map
    {kMemoryMap,
     "                0x9d001f48                vfprintf",
     {{0x9D001F48, "vfprintf", "(function)"}},
     "an address and a name"},
    {kMemoryMap,
     "0X9D001F48 upper",
     {{0x9D001F48, "upper", "(function)"}},
     "0X, upper-case digits"},
    {kMemoryMap,
     "0x000000009d005a5c  main",
     {{0x9D005A5C, "main", "(function)"}},
     "sixteen digits, as 64-bit linkers write"},
    {kMemoryMap, "0x9 tiny", {{0x8, "tiny", "(function)"}}, "one digit, odd: the address less one"},
    {kMemoryMap, "0xffffffff top", {{0xFFFFFFFE, "top", "(function)"}}, "the largest value"},
    {kMemoryMap,
     "0x9d00e991 main",
     {{0x9D00E990, "main", "(function)"}},
     "the instruction-set bit of compressed code"},
    {kMemoryMap,
     "0x9d000000 _1name",
     {{0x9D000000, "_1name", "(function)"}},
     "a name with a digit"},
    {kMemoryMap, "0x0000000009d005a5c main", {}, "seventeen digits"},
    {kMemoryMap, "0x19d000010 big", {}, "a value of 2^32 or more"},
    {kMemoryMap, "0x100000000 big", {}, "exactly 2^32"},
    {kMemoryMap, "0x9d008758     0x1154", {}, "two numbers: a wrapped section name"},
    {kMemoryMap, "0x9d000000 1name", {}, "a name that begins with a digit"},
    {kMemoryMap, "0x9d000000, name", {}, "a comma after the address"},
    {kMemoryMap, "0x9d000000 name extra", {}, "three words"},
    {kMemoryMap, "0x00000001 __MPLAB_BUILD = 0x1", {}, "an assignment"},
    {kMemoryMap, "9d000000 name", {}, "no 0x"},
    {kMemoryMap, "0x name", {}, "no digits"},
    {kMemoryMap, "0x9d00000g name", {}, "a character that is no digit"},
    {kMemoryMap, "0x9d000000", {}, "one word"},

    // the personality line and the text symbols within a memory map
    {std::string(kMemoryMap) + kPersonality,
     "0x9d000010 after",
     {{0x9D000010, "after", "(function)"}},
     "the personality line returns to the memory map"},
    {std::string(kMemoryMap) + kPersonality, "zz after", {}, "with the memory map's rule"},
    {std::string(kMemoryMap) + kProgram + kPersonality,
     "0x9d000010 after",
     {{0x9D000010, "after", "(function)"}},
     "once the memory map heading has been read"},
    {std::string(kSymbols) + kPersonality, "0x9d000010 after", {}, "idle without a memory map"},
    {std::string(kPersonality) + kMemoryMap,
     "0x9d000010 after",
     {{0x9D000010, "after", "(function)"}},
     "a personality line before the memory map"},
    {kMapThenSymbols, "zz any", {{0, "any", "(function)"}}, "text symbols keep their own rule"},
    {kMapThenSymbols, "0x9d000000 0x64", {{0x9D000000, "0x64", "(function)"}}, "two numbers too"},
    {std::string(kMemoryMap) + kKseg1Data, "0x9d000010 after", {}, "another heading ends the map"},
};

// The sections whose words are listed as data, and names that only look like theirs.
TEST(IsDataSection, TakesConstantsAndTheToolsRecords) {
  // .rodata, .data and .ctors are taken here with a dot and more behind the name, as in
  // .data.buffer; the other names appear as they stand.
  for (const char* name :
       {".rodata", ".rodata.str1.4", ".data", ".data.buffer", ".dinit", ".MIPS.abiflags", ".sdata2",
        ".eh_frame", ".gcc_except_table", ".init_array", ".ctors.65535"})
    EXPECT_TRUE(isDataSection(name)) << name;
  // A longer name without the dot, such as .datax or .rodata1, is another section. .dinit.x shows
  // that not all names allow a suffix, and .text.rodata that the match starts at the front.
  for (const char* name : {".text", ".text.rodata", ".rodata1", ".datax", ".dinitx", ".dinit.x",
                           ".MIPS.abiflagsx", ".eh_framex", ".reset", ".vector_1"})
    EXPECT_FALSE(isDataSection(name)) << name;
}

// The headings end in an LF of their own, so the tried line begins a fresh line. The trace prints
// the line too, as several cases have similar reasons.
TEST(ParseFile, FollowsTheLineRulesOfXc32Maps) {
  for (const LineRuleCase& c : kLineRuleCases)
    EXPECT_EQ(parseText(c.headings + c.line + "\n"), c.entries) << c.why << ": " << c.line;
}

// Tests the limit from both sides: a name of exactly 99 characters stays whole, and one of 100
// loses its last character. Names of sections, names of labels and descriptions are all covered.
TEST(ParseFile, CutsLongNamesAndDescriptionsTo99Characters) {
  const std::string name99(99, 'n');
  const std::string long100(100, 'x');
  const std::string long120(120, 'y');
  const std::vector<Entry> entries =
      parseText(std::string(kProgram) + ".text" + long100 + " 0x9d000000 0x8 8 " + long120 + "\n" +
                kSymbols + "0x9d000004 " + name99 + "\n" + "0x9d000008 " + name99 + "m\n");
  // ".text" takes 5 of the 99 characters, which leaves 94 of the hundred x. The last two labels
  // end up with the same name, since the m is the hundredth character.
  const std::vector<Entry> expected = {
      {0x9D000000, ".text" + long100.substr(0, 94), long120.substr(0, 99)},
      {0x9D000004, name99, "(function)"},
      {0x9D000008, name99, "(function)"},
  };
  EXPECT_EQ(entries, expected);
}

// A line is one line however long it is; only what is stored of it is cut to 99 characters.
TEST(ParseFile, ReadsLongLinesWhole) {
  // A C++ function's own section, as XC32 names it.
  const std::string section =
      ".text._ZN5boost6detail17sp_counted_impl_pINS_6spirit2qi6detail13parser_binderINS2_"
      "11alternativeINS_6fusion4consINS2_9referenceIKNS2_4ruleIN9__gnu_cxx17__normal_"
      "iteratorIPKcSsEEFvRSt6vectorIiSaIiEEENS2_11unused_typeESK_SK_EEEENSA_INSB_ISO_"
      "EENSA_ISO_NS9_4nil_EEEEEEEEEN4mpl_5bool_ILb0EEEEEE7disposeEv";
  // The case with three words relies on this length: the address and its blank take 11 characters,
  // so the third word begins beyond character 261.
  ASSERT_GT(section.size(), 250u);
  const std::string name99 = section.substr(0, 99);
  const std::string blanks(100000, ' ');
  // Each long line is followed by one that the same rule takes: the long one ended where it
  // should.
  const std::string nextSection = ".text 0x9d000400 0x4 4\n";
  const Entry sectionAfter{0x9D000400, ".text", ""};
  const std::string nextLabel = "0x9d000400 next\n";
  const Entry labelAfter{0x9D000400, "next", "(function)"};
  // The brackets put a std::string into each sum before the heading joins it, since two character
  // arrays cannot be added. In the case about pieces, 11 + 200 + 1 + 44 = 256 characters stand
  // before "0x9d000040 tail", which would pass for a label if it were read by itself. As one line
  // the text has four words and gives nothing.
  const struct {
    std::string text;
    std::vector<Entry> entries;
    const char* why;
  } cases[] = {
      {kProgram + section + "  0x9d000100  0x8  8\n" + nextSection,
       {{0x9D000100, name99, ""}, sectionAfter},
       "a long section name without a description"},
      {kProgram + section + " 0x9d000100 0x8 8 " + std::string(300, 'd') + "\n" + nextSection,
       {{0x9D000100, name99, std::string(99, 'd')}, sectionAfter},
       "a long description too"},
      {kMemoryMap + ("0x9d000200" + blanks + section + "\n") + nextLabel,
       {{0x9D000200, name99, "(function)"}, labelAfter},
       "a hundred thousand blanks between the address and the name"},
      {kMemoryMap + ("0x9d000200 " + section + " " + section + "\n") + nextLabel,
       {labelAfter},
       "three words, the third past 255 characters"},
      {kSymbols + ("0x9d000000 " + std::string(200, 'a') + " " + std::string(44, 'b')) +
           "0x9d000040 tail\n" + nextLabel,
       {labelAfter},
       "no piece of a line is a line of its own"},
      {kMemoryMap + ("0x9d000300 " + std::string(5000, 'x') + "\r" + blanks + "more\n") + nextLabel,
       {{0x9D000300, std::string(99, 'x'), "(function)"}, labelAfter},
       "what follows a CR is not read"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseText(c.text), c.entries) << c.why;
}

// A line's words as its readers take them: each cut to a token's length, and the rest of the
// last that the readers look at.
std::vector<std::string> tokensOf(MapLine* line) {
  // Both the reader's line and the whole line go through this, so they compare equal where they
  // differ merely in characters no reader would use, such as those past the end of a long word.
  std::vector<std::string> tokens;
  for (const std::string& word : wordsOf(*line))
    tokens.push_back(word.substr(0, kTokenSize - 1));
  // With all words recorded, the text from the last one on matters as well, as a description is
  // taken from it. The words have been copied by then, before restOfLine gets the line.
  if (line->count == kMapLineWords)
    tokens.push_back(std::string(restOfLine(line, kMapLineWords - 1)).substr(0, kTokenSize - 1));
  return tokens;
}

// What the reader keeps of a line must split as the whole line does: lines of long words, runs
// of blanks, many words, a CR or a NUL.
TEST(MapLineReader, KeepsAllThatItsReadersTakeFromTheWholeLine) {
  // The seed is fixed, so a round that fails will fail again in the next run.
  uint32_t seed = 2024;
  // A linear congruential generator whose product wraps at 32 bits. The lowest eight bits are
  // dropped because they repeat after short periods. The result lies between 0 and range - 1, so
  // range must not be 0.
  const auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % range;
  };
  for (int round = 0; round < 200; ++round) {
    // The last rounds fill more than the line buffer with words it cannot hold.
    const bool crowded = round >= 180;
    // About half of the lines begin with up to 299 blanks, which must not use up the room for the
    // words.
    std::string text = next(2) ? "" : std::string(next(300), ' ');
    // Rounds 0 to 99 have 1 to 8 words, rounds 100 to 179 have 1 to 160, and the crowded ones 90
    // to 159.
    const uint32_t words = crowded ? 90 + next(70) : 1 + next(round < 100 ? 8 : 160);
    for (uint32_t w = 0; w < words; ++w) {
      // Long words have 90 to 289 characters and so lie on both sides of a token's length. In
      // crowded rounds all words are long, which gives at least 90 * 90 = 8100 characters;
      // elsewhere about one in four is.
      const uint32_t length = crowded || next(4) == 0 ? 90 + next(200) : 1 + next(12);
      for (uint32_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + (w + i) % 26);
      // One gap in five or so is a run of 1 to 400 blanks or tabs, the others are a single blank.
      text += next(5) == 0 ? std::string(1 + next(400), next(2) ? ' ' : '\t') : " ";
      // Crowded rounds leave this out, because a CR or NUL early in the line would end the reading
      // before the buffer is full.
      if (!crowded && next(100) == 0) text += next(2) ? '\r' : '\0'; // reading stops there
    }
    FILE* file = tmpfileOf(text + "\n");
    const auto reader = std::make_unique<MapLineReader>();
    MapLine line;
    ASSERT_TRUE(reader->next(file, &line));
    // The tokens are copied out before the reader is called again with the same line.
    const std::vector<std::string> kept = tokensOf(&line);
    // The text holds one LF, so a second line here would mean that a piece of the first, perhaps
    // what follows a CR or a NUL, was taken for a line.
    EXPECT_FALSE(reader->next(file, &line)) << "the line was read to its end";
    fclose(file);
    std::vector<char> whole = lineRoom(text);
    MapLine wholeLine;
    // The reference has the entire text in memory: it is slimmed, which also ends it at a CR or
    // NUL, and then split, with no limit on what is kept.
    splitMapLine(slimDownLine(whole.data()), &wholeLine);
    // Stops at the first round that differs, whose number together with the fixed seed is enough
    // to repeat it.
    ASSERT_EQ(kept, tokensOf(&wholeLine)) << "round " << round;
  }
}

// Line by line as slimDownLine then leaves them, short or long: a NUL or a CR ends what is
// read of a line, but not the line, and the last line needs no line end.
TEST(MapLineReader, EndsEveryLineAtItsLineFeed) {
  using namespace std::string_literals;
  const std::string longWord(300, 'w');
  // The s suffix keeps the NULs in the text, where a plain literal would end at the first one. The
  // nine lines match the nine entries of `expected`: "a", a NUL and 300 w give "a", and 300 w
  // followed by " x", a NUL and more give 99 w and " x".
  const std::string text = "first\r\n\n"s + "a\0b c\n"s + "a\0"s + longWord + "\n" + longWord +
                           " x\0y "s + longWord + "\n" + "a\0"s + longWord + "\nz\n" + longWord +
                           "\r" + longWord + "\nlast";
  const std::string w99 = longWord.substr(0, 99);
  const std::vector<std::string> expected = {"first", "",  "a", "a",   w99 + " x",
                                             "a",     "z", w99, "last"};
  const auto reader = std::make_unique<MapLineReader>();
  MapLine line;
  FILE* file = tmpfileOf(text);
  for (const std::string& slim : expected) {
    ASSERT_TRUE(reader->next(file, &line));
    // The rest from word 0 is the whole slimmed line, and is empty for the line that has no words.
    EXPECT_EQ(std::string(restOfLine(&line, 0)), slim);
  }
  EXPECT_FALSE(reader->next(file, &line));
  fclose(file);
}

// Lines across the reader's blocks, however long, each whole and in order; a line of one
// piece keeps its first two characters as read, for the blanks before its first word.
TEST(MapLineReader, ReadsLinesAcrossItsBlocks) {
  // Four beginnings of two characters or fewer: one blank, a tab, two blanks, and none. For "x"
  // the second character comes from the line's number.
  const char* const leads[] = {" .", "\t0", "  ", "x"};
  std::string text;
  std::vector<std::string> lines;
  for (unsigned i = 0; i < 3000; ++i) {
    // Every seventh line has 400 y and is far longer than one piece; the others have at most 49
    // and stay well below 255 characters. Every eleventh ends in a blank and a CR, which must not
    // be kept. The number in the line makes a lost or swapped line show. All together they make
    // about 250,000 characters.
    const std::string line = leads[i % 4] + std::to_string(i) +
                             std::string(i % 7 == 0 ? 400 : i % 50, 'y') + (i % 11 ? "" : " \r");
    text += line + "\n";
    lines.push_back(line);
  }
  FILE* file = tmpfileOf(text);
  const auto reader = std::make_unique<MapLineReader>();
  MapLine line;
  for (const std::string& expected : lines) {
    ASSERT_TRUE(reader->next(file, &line)) << expected;
    // slimDownLine works on a copy of its own, so `expected` still has its blanks when the lead is
    // compared.
    std::vector<char> whole = lineRoom(expected);
    const std::string slim = slimDownLine(whole.data());
    // A shorter line comes back complete. A longer one here is a single word, of which the reader
    // keeps the first kTokenSize - 1 characters.
    const bool onePiece = expected.size() < 255;
    if (onePiece) {
      // These are the characters before slimming, so a line that began with a tab and a 0 still
      // shows both.
      EXPECT_EQ(std::string(line.lead, 2), expected.substr(0, 2));
    }
    ASSERT_EQ(std::string(restOfLine(&line, 0)), onePiece ? slim : slim.substr(0, kTokenSize - 1))
        << expected;
  }
  EXPECT_FALSE(reader->next(file, &line));
  fclose(file);
}

// Uses one table for two files, to show that neither the state nor the entries nor the index carry
// over.
TEST(ParseFile, StartsEveryCallIdleAndEmpty) {
  auto map = newTable();
  FILE* first = tmpfileOf(std::string(kSymbols) + "0x9d000000 main\n0x9d000004 other\n");
  EXPECT_EQ(parseFile(first, map.get()), 2u);
  fclose(first);
  // The first file ended among the text symbols. If that state lasted, notALabel would be taken as
  // a label, and the count would be 2.
  FILE* second = tmpfileOf("0x9d000008 notALabel\n" + std::string(kSymbols) + "0x9d00000c next\n");
  EXPECT_EQ(parseFile(second, map.get()), 1u);
  fclose(second);
  EXPECT_EQ(entriesOf(*map), (std::vector<Entry>{{0x9D00000C, "next", "(function)"}}));
  EXPECT_EQ(checkMapInfo(map.get(), 0x9D000000, 0), -1) << "the index of the first map is gone";
}

// Capacity ----------------------------------------------------------------------------------

std::string labelMap(unsigned labels) {
  // Makes a map of `labels` functions four bytes apart: label i is called f followed by i and lies
  // at 0x9D000000 + 4 * i. The capacity tests work out addresses and names from that.
  std::string text = kSymbols;
  char line[64];
  for (unsigned i = 0; i < labels; ++i) {
    snprintf(line, sizeof line, "                0x%08x                f%u\n", 0x9D000000 + 4 * i,
             i);
    text += line;
  }
  return text;
}

// The edge itself: exactly kMaxMapEntries labels fit, and a full table is not an overflowed one.
TEST(ParseFile, FillsTheTableToItsCapacitySilently) {
  auto map = newTable();
  FILE* file = tmpfileOf(labelMap(kMaxMapEntries));
  // Capturing starts before parseFile, so a message from the parser would be noticed as well as
  // one from sayMapOverflow.
  testing::internal::CaptureStderr();
  EXPECT_EQ(parseFile(file, map.get()), kMaxMapEntries);
  EXPECT_FALSE(map->overflowed);
  sayMapOverflow(*map, "full.map");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  fclose(file);
  // The last entry must be in the index too. With 16384 entries it lies at 0x9D000000 + 4 * 16383
  // = 0x9D00FFFC.
  EXPECT_EQ(checkMapInfo(map.get(), 0x9D000000 + 4 * (kMaxMapEntries - 1), 0),
            static_cast<int>(kMaxMapEntries - 1));
}

// One hundred labels too many: the first 16384 stay, the others are dropped, and the flag set
// during parsing leads to a single message afterwards.
TEST(ParseFile, DropsEntriesBeyondItsCapacityWithOneMessage) {
  auto map = newTable();
  FILE* file = tmpfileOf(labelMap(kMaxMapEntries + 100));
  testing::internal::CaptureStderr();
  EXPECT_EQ(parseFile(file, map.get()), kMaxMapEntries);
  EXPECT_TRUE(map->overflowed);
  sayMapOverflow(*map, "dir/big.map");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Map file \"dir/big.map\" has more than 16384 entries; kept the first 16384\n");
  fclose(file);
  // The message and the name f16383 contain the capacity as a literal; this check points to the
  // cause if the constant changes.
  EXPECT_EQ(kMaxMapEntries, 16384u);
  EXPECT_STREQ(map->entry[kMaxMapEntries - 1].name, "f16383");
  // The first dropped label, at 0x9D010000, must not be found.
  EXPECT_EQ(checkMapInfo(map.get(), 0x9D000000 + 4 * kMaxMapEntries, 0), -1);
}

// checkMapInfo ------------------------------------------------------------------------------

void fillTable(MapTable* map, const std::vector<uint32_t>& addresses) {
  // The list must not be longer than kMaxMapEntries. Each entry is reset before its address is
  // set, so nothing of an earlier use stays in it, and the index is built last, from the finished
  // addresses.
  map->count = static_cast<unsigned>(addresses.size());
  for (unsigned i = 0; i < map->count; ++i) {
    map->entry[i] = MapEntry{};
    map->entry[i].address = addresses[i];
  }
  indexMapTable(map);
}

// Every index the driver visits for `address`: start 0, then one past each hit.
std::vector<int> visit(const MapTable* map, uint32_t address) {
  std::vector<int> hits;
  // For the hits 0, 2 and 4 the calls start at 0, 1, 3 and 5, and the last one gives -1, which
  // ends the loop. As each start lies past the hit before it, the loop cannot circle.
  for (int i = checkMapInfo(map, address, 0); i >= 0;
       i = checkMapInfo(map, address, static_cast<unsigned>(i) + 1))
    hits.push_back(i);
  return hits;
}

TEST(CheckMapInfo, VisitsRepeatedAddressesInMapOrder) {
  auto map = newTable();
  // Repeated addresses are mixed with others and not sorted, so map order differs from address
  // order. The lowest and the highest 32-bit value are there as the ends of any sorted index.
  fillTable(map.get(),
            {0x9D000010, 0x9D000000, 0x9D000010, 0xFFFFFFFF, 0x9D000010, 0x9D000000, 0x00000000});
  EXPECT_EQ(visit(map.get(), 0x9D000010), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(visit(map.get(), 0x9D000000), (std::vector<int>{1, 5}));
  EXPECT_EQ(visit(map.get(), 0xFFFFFFFF), (std::vector<int>{3}));
  EXPECT_EQ(visit(map.get(), 0x00000000), (std::vector<int>{6}));
  EXPECT_EQ(visit(map.get(), 0x9D000004), (std::vector<int>{}));
  EXPECT_EQ(checkMapInfo(map.get(), 0x9D000010, 3), 4) << "a start between two hits";
  EXPECT_EQ(checkMapInfo(map.get(), 0x9D000010, 5), -1) << "a start past the last hit";
  EXPECT_EQ(checkMapInfo(map.get(), 0x00000000, 7), -1) << "a start equal to the count";
  EXPECT_EQ(checkMapInfo(map.get(), 0x00000000, 0xFFFFFFFF), -1) << "a start far beyond it";
}

// Words are listed at kseg0 addresses; the map names the reset code, and a program a boot
// loader places, at kseg1 addresses of the same physical words.
TEST(CheckMapInfo, MatchesEntriesByPhysicalAddress) {
  auto map = newTable();
  // Without the top three bits, 0xBFC00000 and 0x9FC00000 are both 0x1FC00000, and 0xBD001970 and
  // 0x9D001970 are both 0x1D001970. 0xA0000000 becomes 0 and so cannot match 0x9D000000, which
  // becomes 0x1D000000.
  fillTable(map.get(), {0xBFC00000, 0x9FC00000, 0xBD001970, 0xA0000000, 0xBFC00000, 0x9D001970});
  EXPECT_EQ(visit(map.get(), 0x9FC00000), (std::vector<int>{0, 1, 4})) << "in map order";
  EXPECT_EQ(visit(map.get(), 0xBFC00000), (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(visit(map.get(), 0x9D001970), (std::vector<int>{2, 5}));
  EXPECT_EQ(checkMapInfo(map.get(), 0x9FC00000, 2), 4) << "a start between two hits";
  EXPECT_EQ(visit(map.get(), 0x9FC00004), (std::vector<int>{}));
  EXPECT_EQ(visit(map.get(), 0x9D000000), (std::vector<int>{})) << "RAM is no program word";
  EXPECT_EQ(entriesOf(*map)[0].address, 0xBFC00000u) << "entries keep their own address";
}

TEST(CheckMapInfo, FindsNothingInAnEmptyTable) {
  auto map = newTable();
  fillTable(map.get(), {});
  EXPECT_EQ(checkMapInfo(map.get(), 0, 0), -1);
  EXPECT_EQ(checkMapInfo(map.get(), 0x9D000000, 0), -1);
}

// The index must answer exactly as a scan of the entries in map order would.
TEST(CheckMapInfo, AnswersAsAScanOfTheEntries) {
  auto map = newTable();
  std::vector<uint32_t> addresses;
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245 + 12345;
    // 300 entries share 24 addresses, so most addresses have many hits, spread irregularly over
    // the map.
    addresses.push_back(0x9D000000 + 4 * ((seed >> 16) % 24));
  }
  fillTable(map.get(), addresses);
  // Slots 24 and 25 lie above all the entries and must give -1 for any start.
  for (uint32_t slot = 0; slot < 26; ++slot) {
    const uint32_t address = 0x9D000000 + 4 * slot;
    // The start runs up to the count itself, one past the last entry, where nothing may be found.
    for (unsigned start = 0; start <= addresses.size(); ++start) {
      int expected = -1;
      for (unsigned i = start; i < addresses.size() && expected < 0; ++i)
        if (addresses[i] == address) expected = static_cast<int>(i);
      ASSERT_EQ(checkMapInfo(map.get(), address, start), expected)
          << "address slot " << slot << ", start " << start;
    }
  }
}

// Here parseFile has to build the index by itself, as no call to indexMapTable follows. Section
// lines and labels count in one sequence: the two .text lines are 0 and 1, then second, first and
// third are 2, 3 and 4.
TEST(CheckMapInfo, IndexesWhatParseFileRead) {
  const std::string text = std::string(kProgram) + ".text 0x9d000010 0x8 8 App's exec code\n" +
                           ".text 0x9d000000 0x8 8 App's exec code\n" + kSymbols +
                           "0x9d000010 second\n0x9d000000 first\n0x9d000010 third\n";
  auto map = newTable();
  FILE* file = tmpfileOf(text);
  ASSERT_EQ(parseFile(file, map.get()), 5u);
  fclose(file);
  EXPECT_EQ(visit(map.get(), 0x9D000010), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(visit(map.get(), 0x9D000000), (std::vector<int>{1, 3}));
}

// hasMapEntry ------------------------------------------------------------------------------

// A cursor finds what checkMapInfo finds, whatever order the addresses come in: ascending word
// by word, descending, jumping about, in kseg0 and kseg1 alike.
TEST(HasMapEntry, AgreesWithCheckMapInfoInAnyOrder) {
  auto map = newTable();
  map->count = 0;
  for (uint32_t i = 0; i < 600; ++i) {
    MapEntry& entry = map->entry[map->count++];
    // As 7 and 1000 have no common factor, the 600 offsets all differ, so an address has one entry
    // at most and 400 of the 1000 slots have none. Every third entry is given in kseg1.
    entry.address = (i % 3 == 0 ? 0xBD000000 : 0x9D000000) + 4 * (i * 7 % 1000);
    strcpy(entry.name, "f");
    entry.kind = EntryKind::kFunction;
    entry.description[0] = '\0';
  }
  indexMapTable(map.get());
  std::vector<uint32_t> addresses;
  // Starts 16 bytes below the first entry and runs past the last, which is at 0x9D000F9C at most,
  // so the cursor leaves the table at both ends.
  for (uint32_t a = 0x9CFFFFF0; a < 0x9D001010; a += 4)
    addresses.push_back(a);
  // The same stretch backwards, where a cursor that merely moves forward would miss entries.
  for (uint32_t a = 0x9D001010; a > 0x9CFFFFF0; a -= 4)
    addresses.push_back(a);
  // Jumps in both directions over 1100 slots, of which the top hundred lie above all entries.
  for (uint32_t i = 0; i < 3000; ++i)
    addresses.push_back(0x9D000000 + 4 * (i * 7919 % 1100));
  // The ends of the address space, and the table's lowest entry asked for by its physical and its
  // kseg1 address.
  for (uint32_t a : {0x00000000u, 0xFFFFFFFCu, 0x1D000000u, 0xBD000000u})
    addresses.push_back(a);
  // Both cursors live through the whole loop, so each lookup starts wherever the one before left
  // off. The two functions get one each, so that neither depends on where the other has moved it.
  MapCursor cursor{};
  MapCursor nextCursor{};
  for (uint32_t address : addresses) {
    const bool found = hasMapEntry(map.get(), address, &cursor);
    ASSERT_EQ(found, checkMapInfo(map.get(), address, 0) >= 0) << std::hex << address;
    // The next entry's address, from a cursor of its own, is the lowest at or above this one.
    uint32_t next = kNoEntryAfter;
    // A plain scan gives the reference. If no entry lies at or above the address, `next` stays
    // kNoEntryAfter, which is what nextMapEntry must then return.
    for (unsigned i = 0; i < map->count; ++i) {
      // The mask drops the three segment bits, so kseg0 and kseg1 entries compare as the same
      // memory.
      const uint32_t physical = map->entry[i].address & 0x1FFFFFFF;
      if (physical >= (address & 0x1FFFFFFF)) next = std::min(next, physical);
    }
    ASSERT_EQ(nextMapEntry(map.get(), address, &nextCursor), next) << std::hex << address;
    // The walk below starts from the place hasMapEntry found, so it needs a hit.
    if (!found) continue;
    // The entries of the address from the cursor, as checkMapInfo visits them.
    std::vector<int> walked;
    // Walking moves the cursor, so a copy is used and the next address still starts from where
    // hasMapEntry stopped.
    MapCursor walk = cursor;
    while (const MapEntry* entry = nextEntryAt(map.get(), address, &walk))
      walked.push_back(static_cast<int>(entry - map->entry));
    ASSERT_EQ(walked, visit(map.get(), address)) << std::hex << address;
  }
  // Place 610 in a table of 600 entries: a cursor left over from a larger table must neither read
  // past the end nor hide the entry at the start.
  MapCursor beyond{map->count + 10};
  EXPECT_TRUE(hasMapEntry(map.get(), 0x9D000000, &beyond)) << "a cursor past the end";
  auto empty = newTable();
  // This table is not indexed at all; a count of 0 must be enough for both lookups to find
  // nothing.
  empty->count = 0;
  MapCursor start{};
  EXPECT_FALSE(hasMapEntry(empty.get(), 0x9D000000, &start));
  EXPECT_EQ(nextMapEntry(empty.get(), 0x9D000000, &start), kNoEntryAfter);
}

} // namespace
