// Real programs of MIPS16e and microMIPS code listed as a user runs kestrin, from their HEX
// file and map alone and with their ELF beside them, checked against the ELF: objdump's
// decoding of every compressed function in the set the ELF flags it with, the headings of the
// functions, the literal pools and objects as data, and every byte of the HEX file on exactly
// one line; and ELF files that are not the build or not sound, refused.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input/hexrecord.h"
#include "oracle.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

struct Line {
  uint32_t address;
  unsigned length; // bytes
  uint32_t code;
  bool data;
  std::string mnemonic;
  std::string operands;
};

std::string printable(uint32_t code, unsigned length) {
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    const unsigned byte = (code >> (8 * i)) & 0xFF;
    text += byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.';
  }
  return text;
}

// Every line of a listing that stands for bytes, by address.
std::map<uint32_t, Line> linesOf(const std::string& listing) {
  static const std::regex line(
      "^0x([0-9A-F]{8})(@L[0-9]+)?\t0x([0-9A-F]{4}|[0-9A-F]{8})\t([^\t]*)(\t(.*))?$");
  std::map<uint32_t, Line> lines;
  std::istringstream text(listing);
  for (std::string row; std::getline(text, row);) {
    std::smatch m;
    if (!std::regex_match(row, m, line)) continue;
    Line parsed{static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                static_cast<unsigned>(m[3].length() / 2),
                static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)),
                false,
                m[4],
                m[6]};
    // A data line shows its bytes; its code is the word or halfword they make.
    parsed.data = !m[5].matched && parsed.mnemonic == printable(parsed.code, parsed.length);
    lines[parsed.address] = parsed;
  }
  return lines;
}

struct Function {
  std::string name;
  uint32_t address; // kseg0, the instruction-set bit cleared
  uint32_t size;
  std::string set; // "MIPS16" or "MICROMIPS"
};

// The functions of compressed code, and the code that a flagged label (not a compiler's local
// ".L" one) starts, up to the next symbol above it.
std::vector<Function> compressedFunctionsOf(const std::string& elf) {
  struct Symbol {
    std::string name, type;
    ReadelfIsa isa;
    uint32_t address, size;
  };
  std::vector<Symbol> symbols;
  for (const ReadelfSymbol& s : readelfSymbolTable(elf)) {
    if (s.section == "UND" || s.section == "ABS") continue;
    if (s.type != "FUNC" && s.type != "NOTYPE" && s.type != "OBJECT") continue;
    const uint32_t address = s.value & ~1u;
    if ((address & 0x1FFFFFFF) < 0x1D000000) continue;
    symbols.push_back({s.name, s.type, s.isa, 0x80000000 | (address & 0x1FFFFFFF), s.size});
  }
  std::vector<Function> functions;
  for (const Symbol& symbol : symbols) {
    if (symbol.isa == ReadelfIsa::kMips32) continue;
    uint32_t size = symbol.size;
    if (symbol.type == "NOTYPE" && symbol.name.rfind(".L", 0) != 0) {
      uint32_t next = 0xFFFFFFFF;
      for (const Symbol& other : symbols)
        if (other.address > symbol.address && other.address < next) next = other.address;
      size = next - symbol.address;
    } else if (symbol.type != "FUNC") {
      continue;
    }
    if (size == 0) continue;
    functions.push_back({symbol.name, symbol.address, size,
                         symbol.isa == ReadelfIsa::kMips16 ? "MIPS16" : "MICROMIPS"});
  }
  return functions;
}

using Decoded = ObjdumpLine;

// Every byte of the HEX file by its kseg0 address.
std::map<uint32_t, uint8_t> hexImageOf(const std::string& hexPath) {
  std::map<uint32_t, uint8_t> image;
  FILE* file = fopen(hexPath.c_str(), "rb");
  if (file == nullptr) return image;
  HexRecord record;
  HexRecordReader reader(false, RecordWords::kFilled);
  while (!feof(file) && reader.importHexRecord(file, &record) == 0)
    for (uint32_t i = 0; i < 4 * record.wordCount; ++i)
      image[record.address + i] = static_cast<uint8_t>(record.words[i / 4] >> (8 * (i % 4)));
  fclose(file);
  return image;
}

// objdump's decoding of a function's bytes, taken from the HEX file, in the set the ELF flags
// it with. The bytes go to objdump alone, since stray local labels in these ELF files lead
// objdump's own walk through some functions astray.
std::map<uint32_t, Decoded> objdumpOf(const Function& function,
                                      const std::map<uint32_t, uint8_t>& image) {
  std::string bytes;
  for (uint32_t offset = 0; offset < function.size; ++offset) {
    const auto byte = image.find(function.address + offset);
    if (byte == image.end()) break;
    bytes.push_back(static_cast<char>(byte->second));
  }
  const InstructionSet set =
      function.set == "MICROMIPS" ? InstructionSet::kMicroMips : InstructionSet::kMips16e;
  return objdumpOf(set, function.address, bytes, ObjdumpZeros::kBlocksLeftOut);
}

// The address objdump shows for a branch or a PC-relative load ("9fc00bec" at the end of the
// operands, or "0x9fc00bec").
bool symbolicAddress(const std::string& operands, uint32_t* address) {
  static const std::regex target("(?:^|[,\t ])(?:0x)?([0-9a-f]{8})(?: <[^>]*>)?$");
  std::smatch m;
  if (!std::regex_search(operands, m, target)) return false;
  // Without symbols, objdump shows a microMIPS target with its instruction-set bit.
  *address = 0x80000000 | (std::stoul(m[1], nullptr, 16) & 0x1FFFFFFE);
  return true;
}

// The names that the listing gives where objdump without aliases writes the instruction
// itself: the shifts of $zero into itself and the 16-bit move of $zero to $zero.
std::string nameOf(const Decoded& d) {
  static const std::map<std::string, std::string> names = {{"sll zero,zero,0x0", "nop"},
                                                           {"move zero,zero", "nop"},
                                                           {"sll zero,zero,0x1", "ssnop"},
                                                           {"sll zero,zero,0x3", "ehb"},
                                                           {"sll zero,zero,0x5", "pause"}};
  // Idioms of one 32-bit instruction with $zero, which the listing writes as the instruction.
  static const std::map<std::string, std::string> idioms = {
      {"negu", "subu"}, {"neg", "sub"}, {"not", "nor"}, {"dli", "ori"}};
  const auto name = names.find(d.mnemonic + " " + d.operands);
  if (name != names.end()) return name->second;
  const auto idiom = idioms.find(d.mnemonic);
  return d.length == 4 && idiom != idioms.end() ? idiom->second : d.mnemonic;
}

// Words objdump takes for no instruction, which kestrin lists as "???" too.
bool isNoInstruction(const Decoded& d) {
  return d.mnemonic == ".short" || d.mnemonic == ".word";
}

// What kestrin lists as "???" and objdump reads as an instruction of a unit or an architecture
// that these cores lack.
const AcceptedDifference<Decoded> kUndecoded[] = {
    {"MIPS64 instructions",
     [](const Decoded& d) {
       static const std::set<std::string> mips64 = {
           "daddiu", "daddu", "dsubu", "dsll", "dsrl", "dsra", "dsllv",  "dsrlv",  "dsrav", "dmult",
           "dmultu", "ddiv",  "ddivu", "ld",   "sd",   "lwu",  "dsll32", "dsrl32", "dsra32"};
       return mips64.count(d.mnemonic) != 0;
     }},
    {"floating point",
     [](const Decoded& d) {
       return d.operands.find("$f") != std::string::npos ||
              d.mnemonic.find("c1") != std::string::npos;
     }},
};

bool isBranchOrJump(const std::string& mnemonic) {
  return (mnemonic[0] == 'b' || mnemonic[0] == 'j') && mnemonic != "break" && mnemonic != "break16";
}

// The target at the end of a kestrin operand text: "...,0x9D000040 @L1" or "0x9D000040 ".
bool listedTarget(const std::string& operands, uint32_t* address) {
  static const std::regex target("0x([0-9A-F]{8}) (@L[0-9]+)?$");
  std::smatch m;
  if (!std::regex_search(operands, m, target)) return false;
  *address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
  return true;
}

// Every byte of the HEX file at its kseg0 address.
std::set<uint32_t> hexBytesOf(const std::string& hexPath) {
  std::set<uint32_t> bytes;
  for (const auto& [address, byte] : hexImageOf(hexPath))
    bytes.insert(bytes.end(), address);
  return bytes;
}

// The headings between the line at `address` and the line before it.
std::string headingsBefore(const std::string& listing, uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "\n0x%08X", address);
  const size_t line = listing.find(text);
  if (line == std::string::npos) return "";
  const size_t previous = listing.rfind("\n0x", line - 1);
  const size_t from = previous == std::string::npos ? 0 : listing.find('\n', previous + 1);
  return listing.substr(from, line + 1 - from);
}

class CompressedPrograms : public testing::Test {
protected:
  void SetUp() override {
    REQUIRE_FIXTURES();
    SKIP_WITHOUT_OBJDUMP(InstructionSet::kMips16e);
    SKIP_WITHOUT_READELF();
  }

  struct Listed {
    RunResult run;
    std::string listing;
  };

  // The fixture's HEX file and map as prog.hex and prog.map (without the map unless `withMap`),
  // and `elf` as prog.elf unless it is empty, listed.
  static Listed list(const ElfFixture& c, const std::string& elf, const std::string& hex = "",
                     bool withMap = true) {
    TempDir dir;
    writeFile(dir.file("prog.hex"), hex.empty() ? readFile(c.file(".hex")) : hex);
    if (withMap) writeFile(dir.file("prog.map"), readFile(c.file(".map")));
    if (!elf.empty()) writeFile(dir.file("prog.elf"), elf);
    Listed listed;
    listed.run = runProgram({KESTRIN_BIN, "prog.hex"}, dir.path());
    listed.listing = readFile(dir.file("prog.hex.s"));
    return listed;
  }

  // The listing from the HEX file and map alone.
  static std::string listingOf(const ElfFixture& c) {
    const Listed listed = list(c, "");
    EXPECT_EQ(listed.run.status, 0) << listed.run.out << listed.run.err;
    return listed.listing;
  }

  static std::string elfOf(const ElfFixture& c) { return readFile(c.file(".elf")); }
};

const std::string kAnnouncement =
    "Input files:\n  prog.hex\n  prog.map\nOutput file:\n  prog.hex.s\n\n";
const std::string kAnnouncementWithElf =
    "Input files:\n  prog.hex\n  prog.map\n  prog.elf\nOutput file:\n  prog.hex.s\n\n";

// The bytes of a jump table in a function.
struct TableBytes {
  uint32_t start;
  uint32_t end;
};

// The first jump table in objdump's decoding: a jump through a register other than $ra right
// before the address that a lui and addiu (MIPS16e: an la) made shortly before it,
// the entries counted by the sltiu before them; halfwords when an lh read the entry.
bool firstJumpTable(const std::map<uint32_t, Decoded>& decoded, TableBytes* table) {
  static const std::regex lui("^([a-z0-9]+),0x([0-9a-f]+)$");
  // MIPS16e's la in a function of its own, as objdump shows it: "v0,9fc00c44".
  static const std::regex la("^([a-z0-9]+),(?:0x)?([0-9a-f]+)$");
  static const std::regex addiu("^([a-z0-9]+),([$a-z0-9]+),(-?[0-9]+)$");
  static const std::regex sltiu("^.*,(-?[0-9]+)$");
  std::map<std::string, uint32_t> high;
  uint32_t made = 0, madeAt = 0, bound = 0;
  bool halfwords = false;
  for (const auto& [address, d] : decoded) {
    std::smatch m;
    if (d.mnemonic == "lui" && std::regex_match(d.operands, m, lui)) {
      high[m[1]] = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)) << 16;
    } else if (d.mnemonic == "la" && std::regex_match(d.operands, m, la)) {
      made = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)), madeAt = address;
    } else if (d.mnemonic == "addiu" && std::regex_match(d.operands, m, addiu)) {
      if (high.count(m[2]) != 0)
        made = high[m[2]] + static_cast<uint32_t>(std::stol(m[3])), madeAt = address;
    } else if (d.mnemonic == "sltiu" && std::regex_match(d.operands, m, sltiu)) {
      bound = static_cast<uint32_t>(std::stol(m[1]));
    } else if (d.mnemonic == "lh") {
      halfwords = true;
    } else if ((d.mnemonic == "jrc" || d.mnemonic == "jr" || d.mnemonic == "jr16") &&
               d.operands != "ra" && madeAt != 0 && address - madeAt <= 16) {
      const uint32_t end = address + d.length;
      if (bound != 0 && made >= end && made <= end + 8) {
        *table = {made, made + bound * (halfwords ? 2 : 4)};
        return true;
      }
    }
  }
  return false;
}

// objdump's decoding of a function with its jump tables left out: after each table, objdump
// decodes again from its end.
std::map<uint32_t, Decoded> decodedAroundTables(const Function& function,
                                                const std::map<uint32_t, uint8_t>& image,
                                                std::vector<TableBytes>* tables) {
  std::map<uint32_t, Decoded> decoded;
  Function piece = function;
  const uint32_t end = function.address + function.size;
  for (;;) {
    std::map<uint32_t, Decoded> part = objdumpOf(piece, image);
    TableBytes table{};
    if (!firstJumpTable(part, &table) || table.end >= end) {
      decoded.insert(part.begin(), part.end());
      return decoded;
    }
    decoded.insert(part.begin(), part.lower_bound(table.start));
    tables->push_back(table);
    piece.address = table.end;
    piece.size = end - table.end;
  }
}

// Compares the listing's lines with objdump's decoding of every compressed function of the ELF;
// requires all of them to agree. The literal pools that objdump's PC-relative loads read
// and the jump tables after table jumps must be data lines.
void expectObjdumpsDecoding(const std::string& listing, const std::string& stem) {
  const std::map<uint32_t, Line> lines = linesOf(listing);
  const std::map<uint32_t, uint8_t> image = hexImageOf(stem + ".hex");
  OracleOutcome outcome;
  for (const Function& function : compressedFunctionsOf(stem + ".elf")) {
    std::vector<TableBytes> tables;
    const std::map<uint32_t, Decoded> decoded = decodedAroundTables(function, image, &tables);
    for (const TableBytes& table : tables) {
      EXPECT_NE(lines.find(table.start), lines.end()) << "jump table " << std::hex << table.start;
      for (auto listed = lines.lower_bound(table.start);
           listed != lines.end() && listed->first < table.end; ++listed)
        EXPECT_TRUE(listed->second.data) << "jump table entry " << std::hex << listed->first;
    }
    // The words that MIPS16e's PC-relative loads read are its literal pool, data to kestrin.
    std::set<uint32_t> pool;
    for (const auto& [address, d] : decoded) {
      uint32_t target = 0;
      if (d.mnemonic == "lw" && d.operands.find('(') == std::string::npos &&
          symbolicAddress(d.operands, &target))
        pool.insert(target);
    }
    for (const uint32_t word : pool) {
      const auto listed = lines.find(word);
      if (word >= function.address && word < function.address + function.size &&
          listed != lines.end()) {
        EXPECT_TRUE(listed->second.data) << "literal word " << std::hex << word;
      }
    }
    for (const auto& [address, d] : decoded) {
      if (pool.count(address & ~3u) != 0) continue;
      ++outcome.compared;
      const auto listed = lines.find(address);
      const bool lineThere = listed != lines.end() && !listed->second.data &&
                             listed->second.code == d.code && listed->second.length == d.length;
      const bool unknown = lineThere && listed->second.mnemonic == "???";
      const char* reason = unknown && !isNoInstruction(d) ? acceptedReason(kUndecoded, d) : nullptr;
      bool same = lineThere && (listed->second.mnemonic == nameOf(d) ||
                                (unknown && (isNoInstruction(d) || reason != nullptr)));
      uint32_t expected = 0, actual = 0;
      if (same && isBranchOrJump(d.mnemonic) && symbolicAddress(d.operands, &expected))
        same = listedTarget(listed->second.operands, &actual) && actual == expected;
      if (same && reason != nullptr) {
        outcome.accept(reason);
        continue;
      }
      if (same) {
        ++outcome.agreed;
        continue;
      }
      outcome.unexpected.push_back(
          function.set + " " + function.name + " " + whereOf(address, d.code, d.length) +
          "objdump " + d.mnemonic + " " + d.operands + ", kestrin " +
          (listed == lines.end() ? std::string("no line")
                                 : listed->second.mnemonic + " " + listed->second.operands));
    }
  }
  ASSERT_GT(outcome.compared, 0u);
  expectAgreement(stem.substr(stem.rfind('/') + 1), outcome);
}

TEST_F(CompressedPrograms, ListEveryCompressedInstructionAsObjdumpDecodesIt) {
  for (const ElfFixture& c : kElfFixtures) {
    SCOPED_TRACE(c.folder);
    expectObjdumpsDecoding(listingOf(c), c.file(""));
  }
}

TEST_F(CompressedPrograms, ListEveryCompressedInstructionAsObjdumpDecodesItWithTheElf) {
  for (const ElfFixture& c : kElfFixtures) {
    SCOPED_TRACE(c.folder);
    const Listed listed = list(c, elfOf(c));
    EXPECT_EQ(listed.run.status, 0);
    EXPECT_EQ(listed.run.out, kAnnouncementWithElf);
    EXPECT_EQ(listed.run.err, "");
    expectObjdumpsDecoding(listed.listing, c.file(""));
  }
}

// The switch in gbinwin-mm-clock's printf: 53 addresses after its jrc, then code again.
TEST_F(CompressedPrograms, ListTheJumpTableOfASwitchAsDataWithAndWithoutTheElf) {
  const ElfFixture& c = kElfFixtures[1];
  ASSERT_STREQ(c.folder, "gbinwin-mm-clock");
  const std::map<uint32_t, uint8_t> image = hexImageOf(c.file(".hex"));
  std::string table = "0x9D0044DA\t0x00441118\tlwxs\t$v0,$v0($a0)\n"
                      "0x9D0044DE\t0x45A2\tjrc\t$v0\n"
                      "0x9D0044E0\t0x9D004725\t%G..\n"
                      "0x9D0044E4\t0x9D004833\t3H..\n";
  for (uint32_t address = 0x9D0044E8; address < 0x9D0045B0; address += 4) {
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i)
      word |= static_cast<uint32_t>(image.at(address + i)) << (8 * i);
    char line[64];
    snprintf(line, sizeof line, "0x%08X\t0x%08X\t%s\n", address, word, printable(word, 4).c_str());
    table += line;
  }
  table += "0x9D0045B0\t0x9D004739\t9G..\n"
           "0x9D0045B4\t0x52F70010\tori\t$s7,$s7,0x0010\n"
           "0x9D0045B8\t0xD2F7F7FF\tandi\t$s7,$s7,0xF7FF\n";
  EXPECT_NE(listingOf(c).find(table), std::string::npos) << table;
  EXPECT_NE(list(c, elfOf(c)).listing.find(table), std::string::npos) << table;
}

TEST_F(CompressedPrograms, HeadEveryCompressedFunctionTheMapNames) {
  for (const ElfFixture& c : kElfFixtures) {
    SCOPED_TRACE(c.folder);
    const std::string stem = c.file("");
    const std::string listing = listingOf(c);
    const std::string map = readFile(stem + ".map");
    for (const Function& function : compressedFunctionsOf(stem + ".elf")) {
      char symbol[64];
      snprintf(symbol, sizeof symbol, "0x%08x", (function.address & 0x1FFFFFFF) | 0x80000001);
      const std::regex named(std::string("\\n +") + symbol + " +" + function.name + "\\r?\\n");
      if (!std::regex_search(map, named)) continue;
      EXPECT_NE(headingsBefore(listing, function.address).find("\n" + function.name + ":\n"),
                std::string::npos)
          << function.name;
    }
  }
}

TEST_F(CompressedPrograms, ListEveryByteOfTheHexFileOnce) {
  for (const ElfFixture& c : kElfFixtures) {
    SCOPED_TRACE(c.folder);
    const std::set<uint32_t> bytes = hexBytesOf(c.file(".hex"));
    std::set<uint32_t> listed;
    for (const auto& [address, line] : linesOf(listingOf(c)))
      for (uint32_t i = 0; i < line.length; ++i)
        EXPECT_TRUE(listed.insert(address + i).second) << "twice: " << std::hex << address + i;
    EXPECT_EQ(listed, bytes);
  }
}

// The headings of the listing that stand before the same line more than once.
std::vector<std::string> repeatedHeadings(const std::string& listing) {
  std::vector<std::string> repeated;
  std::set<std::string> here; // before the next line
  std::istringstream text(listing);
  for (std::string row; std::getline(text, row);) {
    if (row.rfind("0x", 0) == 0) {
      here.clear();
    } else if (!row.empty() && !here.insert(row).second) {
      repeated.push_back(row + " before the line after it");
    }
  }
  return repeated;
}

// Every function and object of the ELF in flash, global or local, named once where it starts,
// whether the map names it too or not; an object's words listed as data.
TEST_F(CompressedPrograms, NameEveryFunctionAndObjectOfTheElf) {
  for (const ElfFixture& c : kElfFixtures) {
    SCOPED_TRACE(c.folder);
    const std::string elf = c.file(".elf");
    const Listed listed = list(c, elfOf(c));
    EXPECT_EQ(repeatedHeadings(listed.listing), std::vector<std::string>{});
    const std::map<uint32_t, Line> lines = linesOf(listed.listing);
    unsigned functions = 0;
    for (const ReadelfSymbol& s : readelfSymbolTable(elf)) {
      const std::string& type = s.type;
      const std::string& name = s.name;
      if ((type != "FUNC" && type != "OBJECT") || s.section == "ABS" || s.section == "UND")
        continue;
      const uint32_t physical = s.value & 0x1FFFFFFE;
      if (physical < 0x1D000000 || physical >= 0x1FC10000) continue;
      const uint32_t address = 0x80000000 | physical;
      if (lines.count(address) == 0) continue; // in flash but in no HEX record (.bss-like)
      functions += type == "FUNC" ? 1 : 0;
      EXPECT_NE(headingsBefore(listed.listing, address).find("\n" + name + ":\n"),
                std::string::npos)
          << type << " " << name;
      if (type != "OBJECT") continue;
      for (auto it = lines.lower_bound(address); it != lines.end() && it->first < address + s.size;
           ++it)
        EXPECT_TRUE(it->second.data) << name << " at " << std::hex << it->first;
    }
    EXPECT_GT(functions, 0u);
  }
}

// An ELF function's code ends at its size: a MIPS16e function cut to its first word by its
// symbol, listed without the map, goes on in MIPS32 (every word a MIPS32 line of its own).
TEST_F(CompressedPrograms, EndAnElfFunctionsCodeAtItsSize) {
  const ElfFixture& c = kElfFixtures[2];
  ASSERT_STREQ(c.folder, "chipkit-mx7-usb");
  std::string elf = elfOf(c);
  ReadelfSymbol cut{};
  for (const ReadelfSymbol& s : readelfSymbolTable(c.file(".elf")))
    if (s.type == "FUNC" && s.isa == ReadelfIsa::kMips16 && s.value % 4 == 0 && s.size >= 32) {
      cut = s;
      break;
    }
  ASSERT_NE(cut.size, 0u) << "a word-aligned MIPS16e function";
  Elf32_Ehdr header;
  memcpy(&header, elf.data(), sizeof header);
  unsigned patched = 0;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf32_Shdr section;
    memcpy(&section, elf.data() + header.e_shoff + i * sizeof section, sizeof section);
    if (section.sh_type != SHT_SYMTAB) continue;
    for (size_t at = section.sh_offset;
         at + sizeof(Elf32_Sym) <= section.sh_offset + section.sh_size; at += sizeof(Elf32_Sym)) {
      Elf32_Sym symbol;
      memcpy(&symbol, elf.data() + at, sizeof symbol);
      if (ELF32_ST_TYPE(symbol.st_info) != STT_FUNC || (symbol.st_value & ~1u) != cut.value ||
          symbol.st_size != cut.size)
        continue;
      symbol.st_size = 4;
      memcpy(elf.data() + at, &symbol, sizeof symbol);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 1u);
  const Listed listed = list(c, elf, "", false);
  EXPECT_EQ(listed.run.status, 0) << listed.run.err;
  const std::map<uint32_t, Line> lines = linesOf(listed.listing);
  const std::map<uint32_t, uint8_t> image = hexImageOf(c.file(".hex"));
  const uint32_t start = 0x80000000 | (cut.value & 0x1FFFFFFF);
  for (uint32_t address = start + 4; address < start + cut.size; address += 4) {
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i)
      word |= static_cast<uint32_t>(image.at(address + i)) << (8 * i);
    const auto line = lines.find(address);
    ASSERT_NE(line, lines.end()) << cut.name << " + " << address - start;
    EXPECT_TRUE(line->second.length == 4 && line->second.code == word && !line->second.data)
        << cut.name << " + " << address - start << ": " << line->second.mnemonic;
  }
}

// The code of chipkit's boot flash before main, which no symbol of the ELF covers, is MIPS32
// as objdump reads the ELF: every instruction objdump decodes there is a MIPS32 line.
TEST_F(CompressedPrograms, ListCodeThatNoSymbolCoversAsObjdumpReadsTheElf) {
  const ElfFixture& c = kElfFixtures[2];
  ASSERT_STREQ(c.folder, "chipkit-mx7-usb");
  uint32_t main = 0;
  for (const ReadelfSymbol& s : readelfSymbolTable(c.file(".elf")))
    if (s.name == "main") main = s.value & ~1u;
  ASSERT_NE(main, 0u);
  char from[32], to[32];
  snprintf(from, sizeof from, "--start-address=0x%08X", 0x9FC00498); // main.o's code
  snprintf(to, sizeof to, "--stop-address=0x%08X", main);
  const RunResult objdump = runProgram({findOnPath(kObjdump), "-d", from, to, c.file(".elf")});
  ASSERT_EQ(objdump.status, 0) << objdump.err;
  static const std::regex instruction("^([0-9a-f]{8}):\t([0-9a-f]{8}) \t.*$");
  const std::map<uint32_t, Line> lines = linesOf(list(c, elfOf(c)).listing);
  unsigned compared = 0;
  std::istringstream text(objdump.out);
  for (std::string row; std::getline(text, row);) {
    std::smatch m;
    if (!std::regex_match(row, m, instruction)) continue;
    const uint32_t address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    const uint32_t code = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
    const auto line = lines.find(address);
    ++compared;
    EXPECT_TRUE(line != lines.end() && line->second.length == 4 && line->second.code == code)
        << std::hex << address << ": objdump " << code;
  }
  EXPECT_EQ(compared, (main - 0x9FC00498) / 4);
}

// The same program written again in records of other lengths (some of them odd, whose last
// word the record reader pads) is still the ELF's build.
TEST_F(CompressedPrograms, TakeTheElfOfTheSameBuildInRecordsOfAnyLength) {
  const ElfFixture& c = kElfFixtures[0];
  const std::string original = readFile(c.file(".hex"));
  for (const HexLayout& layout : rewriteLayouts()) {
    SCOPED_TRACE(layout.name);
    const Listed listed = list(c, elfOf(c), rewrittenHex(original, layout));
    EXPECT_EQ(listed.run.out, kAnnouncementWithElf);
    EXPECT_EQ(listed.run.err, "");
  }
}

TEST_F(CompressedPrograms, RefuseTheElfOfAnotherBuild) {
  const ElfFixture& listed = kElfFixtures[0];
  const ElfFixture& other = kElfFixtures[1];
  const Listed stale = list(listed, elfOf(other));
  EXPECT_EQ(stale.run.status, 0);
  EXPECT_EQ(stale.run.out, kAnnouncement);
  EXPECT_TRUE(std::regex_match(
      stale.run.err, std::regex("prog\\.elf: not the build of prog\\.hex \\(first difference at "
                                "0x1[DF][0-9A-F]{6}\\); not used\n")))
      << stale.run.err;
  EXPECT_EQ(stale.listing, listingOf(listed)) << "a stale ELF changes nothing";
}

// Malformed ELF files, each made from a real one, refused with a line that says why; the
// listing is the one without them.
TEST_F(CompressedPrograms, RefuseAnElfThatIsNotSound) {
  const ElfFixture& c = kElfFixtures[2];
  const std::string elf = elfOf(c);
  ASSERT_GT(elf.size(), sizeof(Elf32_Ehdr));
  Elf32_Ehdr header;
  memcpy(&header, elf.data(), sizeof header);
  const auto withHeader = [&elf](const Elf32_Ehdr& changed) {
    std::string copy = elf;
    memcpy(copy.data(), &changed, sizeof changed);
    return copy;
  };
  // The symbol table's section header, with its offset past the end.
  std::string pastTheEnd = elf;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf32_Shdr section;
    const size_t at = header.e_shoff + i * sizeof section;
    memcpy(&section, elf.data() + at, sizeof section);
    if (section.sh_type != SHT_SYMTAB) continue;
    section.sh_offset = static_cast<Elf32_Off>(elf.size() - 16);
    memcpy(pastTheEnd.data() + at, &section, sizeof section);
  }
  Elf32_Ehdr wide = header;
  wide.e_ident[EI_CLASS] = ELFCLASS64;
  Elf32_Ehdr big = header;
  big.e_ident[EI_DATA] = ELFDATA2MSB;
  Elf32_Ehdr arm = header;
  arm.e_machine = EM_ARM;
  std::string scrambled = elf;
  for (size_t i = header.e_shoff; i < elf.size(); ++i)
    scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
  const struct {
    const char* why;
    std::string elf;
  } cases[] = {
      {"cut short in its header", elf.substr(0, 40)},
      {"cut short in its sections", elf.substr(0, elf.size() / 2)},
      {"with a scrambled section header table", scrambled},
      {"with a symbol table past the end", pastTheEnd},
      {"64-bit", withHeader(wide)},
      {"big-endian", withHeader(big)},
      {"for another machine", withHeader(arm)},
      {"no ELF at all", "just text\n"},
  };
  const std::string plain = listingOf(c);
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.why);
    const Listed refused = list(c, bad.elf);
    EXPECT_EQ(refused.run.status, 0);
    EXPECT_EQ(refused.run.out, kAnnouncement);
    EXPECT_TRUE(std::regex_match(refused.run.err, std::regex("prog\\.elf: [^\n]+; not used\n")))
        << refused.run.err;
    EXPECT_EQ(refused.listing, plain);
  }
}

} // namespace
