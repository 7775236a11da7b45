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

#include "hexrecord.h"
#include "testsupport.h"

namespace {

const std::string kFixtures = TEST_DATA_DIR "/fixtures";
constexpr const char* kObjdump = "mipsel-linux-gnu-objdump";
constexpr const char* kReadelf = "mipsel-linux-gnu-readelf";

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

std::vector<Function> compressedFunctionsOf(const std::string& elf) {
  std::vector<Function> functions;
  std::istringstream text(runProgram({findOnPath(kReadelf), "-sW", elf}).out);
  for (std::string row; std::getline(text, row);) {
    std::istringstream words(row);
    std::string number, value, size, type, bind, visibility, flag, index, name;
    words >> number >> value >> size >> type >> bind >> visibility >> flag >> index >> name;
    if (type != "FUNC" || (flag != "[MIPS16]" && flag != "[MICROMIPS]")) continue;
    const uint32_t address = static_cast<uint32_t>(std::stoul(value, nullptr, 16)) & ~1u;
    if (((address & 0x1FFFFFFF) < 0x1D000000) || std::stoul(size) == 0) continue;
    functions.push_back({name, 0x80000000 | (address & 0x1FFFFFFF),
                         static_cast<uint32_t>(std::stoul(size)), flag.substr(1, flag.size() - 2)});
  }
  return functions;
}

struct Decoded {
  uint32_t address;
  unsigned length;
  uint32_t code;
  std::string mnemonic;
  std::string operands;
};

// objdump's decoding of the ELF's code, each function in the set its symbol is flagged with.
std::map<uint32_t, Decoded> objdumpOf(const std::string& elf) {
  static const std::regex line(
      "^ *([0-9a-f]+):\t([0-9a-f]{4})(?: ([0-9a-f]{4}))? *\t([^\t ]+)\t?(.*)$");
  std::map<uint32_t, Decoded> decoded;
  std::istringstream text(runProgram({findOnPath(kObjdump), "-d", elf}).out);
  for (std::string row; std::getline(text, row);) {
    std::smatch m;
    if (!std::regex_match(row, m, line)) continue;
    const uint32_t address = 0x80000000 | (std::stoul(m[1], nullptr, 16) & 0x1FFFFFFF);
    uint32_t code = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
    unsigned length = 2;
    if (m[3].matched) {
      code = code << 16 | static_cast<uint32_t>(std::stoul(m[3], nullptr, 16));
      length = 4;
    }
    decoded[address] = {address, length, code, m[4], m[5]};
  }
  return decoded;
}

// The address objdump shows for a branch or a PC-relative load ("9fc00bec <main+0x120>").
bool symbolicAddress(const std::string& operands, uint32_t* address) {
  static const std::regex target("([0-9a-f]+) <[^>]*>$");
  std::smatch m;
  if (!std::regex_search(operands, m, target)) return false;
  *address = 0x80000000 | (std::stoul(m[1], nullptr, 16) & 0x1FFFFFFF);
  return true;
}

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
  FILE* file = fopen(hexPath.c_str(), "rb");
  if (file == nullptr) return bytes;
  HexRecord record;
  HexRecordReader reader;
  while (!feof(file) && reader.importHexRecord(file, &record) == 0)
    for (uint32_t i = 0; i < 4 * record.wordCount; ++i)
      bytes.insert(record.address + i);
  fclose(file);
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

struct FixtureCase {
  const char* folder;
  const char* stem;
};

const FixtureCase kFixtureCases[] = {
    {"walik50-mm0128", "Pic32mm0128_ili9163.X.production"},
    {"gbinwin-mm-clock", "clock.X.production"},
    {"chipkit-mx7-usb", "MX7-USB"},
    {"bbales-mz-brain2", "brain2.production"},
};

class CompressedPrograms : public testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {kObjdump, kReadelf})
      if (findOnPath(tool).empty())
        GTEST_SKIP() << tool << " is not installed (Debian package binutils-mipsel-linux-gnu)";
  }

  struct Listed {
    RunResult run;
    std::string listing;
  };

  // The fixture's HEX file and map as prog.hex and prog.map, and `elf` as prog.elf unless it
  // is empty, listed.
  static Listed list(const FixtureCase& c, const std::string& elf) {
    TempDir dir;
    const std::string stem = kFixtures + "/" + c.folder + "/" + c.stem;
    writeFile(dir.file("prog.hex"), readFile(stem + ".hex"));
    writeFile(dir.file("prog.map"), readFile(stem + ".map"));
    if (!elf.empty()) writeFile(dir.file("prog.elf"), elf);
    Listed listed;
    listed.run = runProgram({KESTRIN_BIN, "prog.hex"}, dir.path());
    listed.listing = readFile(dir.file("prog.hex.s"));
    return listed;
  }

  // The listing from the HEX file and map alone.
  static std::string listingOf(const FixtureCase& c) {
    const Listed listed = list(c, "");
    EXPECT_EQ(listed.run.status, 0) << listed.run.out << listed.run.err;
    return listed.listing;
  }

  static std::string elfOf(const FixtureCase& c) {
    return readFile(kFixtures + "/" + c.folder + "/" + c.stem + ".elf");
  }
};

const std::string kAnnouncement =
    "Input files:\n  prog.hex\n  prog.map\nOutput file:\n  prog.hex.s\n\n";
const std::string kAnnouncementWithElf =
    "Input files:\n  prog.hex\n  prog.map\n  prog.elf\nOutput file:\n  prog.hex.s\n\n";

// Compares the listing's lines with objdump's decoding of every compressed function of the ELF;
// requires `perMille` of them to agree. The literal pools that objdump's PC-relative loads read
// must be data lines.
void expectObjdumpsDecoding(const std::string& listing, const std::string& elf, unsigned perMille) {
  const std::map<uint32_t, Line> lines = linesOf(listing);
  const std::map<uint32_t, Decoded> decoded = objdumpOf(elf);
  std::set<uint32_t> pool;
  for (const auto& [address, instruction] : decoded) {
    uint32_t target = 0;
    if (!isBranchOrJump(instruction.mnemonic) && symbolicAddress(instruction.operands, &target))
      pool.insert(target);
  }
  unsigned agreed = 0, total = 0, shown = 0;
  for (const Function& function : compressedFunctionsOf(elf)) {
    for (auto it = decoded.lower_bound(function.address);
         it != decoded.end() && it->first < function.address + function.size; ++it) {
      const Decoded& d = it->second;
      if (pool.count(d.address & ~3u) != 0) continue;
      ++total;
      const auto listed = lines.find(d.address);
      bool same = listed != lines.end() && !listed->second.data && listed->second.code == d.code &&
                  listed->second.length == d.length && listed->second.mnemonic == d.mnemonic;
      uint32_t expected = 0, actual = 0;
      if (same && isBranchOrJump(d.mnemonic) && symbolicAddress(d.operands, &expected))
        same = listedTarget(listed->second.operands, &actual) && actual == expected;
      agreed += same ? 1 : 0;
      if (!same && ++shown <= 10) {
        char where[16];
        snprintf(where, sizeof where, "0x%08X", d.address);
        ADD_FAILURE() << function.set << " " << function.name << " " << where << ": objdump "
                      << d.mnemonic << " " << d.operands << ", kestrin "
                      << (listed == lines.end()
                              ? std::string("no line")
                              : listed->second.mnemonic + " " + listed->second.operands);
      }
    }
  }
  ASSERT_GT(total, 0u);
  EXPECT_GE(agreed * 1000, total * perMille) << agreed << " of " << total << " agree";
  for (uint32_t word : pool) {
    const auto listed = lines.find(word);
    if (listed != lines.end() && (listed->first & 0x1FFFFFFF) >= 0x1D000000) {
      EXPECT_TRUE(listed->second.data) << "literal word " << std::hex << word;
    }
  }
}

TEST_F(CompressedPrograms, ListEveryCompressedInstructionAsObjdumpDecodesIt) {
  for (const FixtureCase& c : kFixtureCases) {
    SCOPED_TRACE(c.folder);
    expectObjdumpsDecoding(listingOf(c), kFixtures + "/" + c.folder + "/" + c.stem + ".elf", 995);
  }
}

TEST_F(CompressedPrograms, ListEveryCompressedInstructionAsObjdumpDecodesItWithTheElf) {
  for (const FixtureCase& c : kFixtureCases) {
    SCOPED_TRACE(c.folder);
    const Listed listed = list(c, elfOf(c));
    EXPECT_EQ(listed.run.status, 0);
    EXPECT_EQ(listed.run.out, kAnnouncementWithElf);
    EXPECT_EQ(listed.run.err, "");
    expectObjdumpsDecoding(listed.listing, kFixtures + "/" + c.folder + "/" + c.stem + ".elf", 999);
  }
}

TEST_F(CompressedPrograms, HeadEveryCompressedFunctionTheMapNames) {
  for (const FixtureCase& c : kFixtureCases) {
    SCOPED_TRACE(c.folder);
    const std::string stem = kFixtures + "/" + c.folder + "/" + c.stem;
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
  for (const FixtureCase& c : kFixtureCases) {
    SCOPED_TRACE(c.folder);
    const std::set<uint32_t> bytes = hexBytesOf(kFixtures + "/" + c.folder + "/" + c.stem + ".hex");
    std::set<uint32_t> listed;
    for (const auto& [address, line] : linesOf(listingOf(c)))
      for (uint32_t i = 0; i < line.length; ++i)
        EXPECT_TRUE(listed.insert(address + i).second) << "twice: " << std::hex << address + i;
    EXPECT_EQ(listed, bytes);
  }
}

// Every function and object of the ELF in flash, global or local, named where it starts; an
// object's words listed as data.
TEST_F(CompressedPrograms, NameEveryFunctionAndObjectOfTheElf) {
  for (const FixtureCase& c : kFixtureCases) {
    SCOPED_TRACE(c.folder);
    const std::string elf = kFixtures + "/" + c.folder + "/" + c.stem + ".elf";
    const Listed listed = list(c, elfOf(c));
    const std::map<uint32_t, Line> lines = linesOf(listed.listing);
    std::istringstream text(runProgram({findOnPath(kReadelf), "-sW", elf}).out);
    unsigned functions = 0;
    for (std::string row; std::getline(text, row);) {
      std::istringstream words(row);
      std::string number, value, size, type, bind, visibility, index, name;
      words >> number >> value >> size >> type >> bind >> visibility >> index;
      if (index[0] == '[') words >> index;
      words >> name;
      if ((type != "FUNC" && type != "OBJECT") || index == "ABS" || index == "UND") continue;
      const uint32_t physical = std::stoul(value, nullptr, 16) & 0x1FFFFFFE;
      if (physical < 0x1D000000 || physical >= 0x1FC10000) continue;
      const uint32_t address = 0x80000000 | physical;
      if (lines.count(address) == 0) continue; // in flash but in no HEX record (.bss-like)
      functions += type == "FUNC" ? 1 : 0;
      EXPECT_NE(headingsBefore(listed.listing, address).find("\n" + name + ":\n"),
                std::string::npos)
          << type << " " << name;
      if (type != "OBJECT") continue;
      for (auto it = lines.lower_bound(address);
           it != lines.end() && it->first < address + std::stoul(size); ++it)
        EXPECT_TRUE(it->second.data) << name << " at " << std::hex << it->first;
    }
    EXPECT_GT(functions, 0u);
  }
}

TEST_F(CompressedPrograms, RefuseTheElfOfAnotherBuild) {
  const FixtureCase& listed = kFixtureCases[0];
  const FixtureCase& other = kFixtureCases[1];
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
  const FixtureCase& c = kFixtureCases[2];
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
