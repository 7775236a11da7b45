// The ELF reader on real PIC32 builds, against GNU readelf; on files broken in every way the
// reader must notice; and the check that a HEX file and an ELF file are one build.
#include "symbols/elffile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "input/hexrecord.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

// Eight digits are printed even for small addresses, so equal addresses give equal text. Tests can
// therefore compare two of these strings and show both in hex when they fail. "0x", eight digits
// and the terminator take 11 of the 16 bytes.
std::string hexAddress(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

// Takes a physical address, so callers holding a kseg0 or kseg1 address mask it first. The start
// is compared before it is subtracted, so the difference cannot wrap, and the size is compared
// with that difference rather than with a computed end.
bool inFlash(uint32_t physical) {
  return (physical >= kProgramFlashStart && physical - kProgramFlashStart < kProgramFlashSize) ||
         (physical >= kBootFlashStart && physical - kBootFlashStart < kBootFlashSize);
}

// ---- Reading ------------------------------------------------------------------------------------

// A read ELF file, released when the object goes. The symbols are too large for the stack.
struct ReadElf {
  std::unique_ptr<ElfSymbols> symbols = std::make_unique<ElfSymbols>();
  ElfSegments segments{};
  bool ok = false;
  std::string why;

  ReadElf() = default;
  // A copy would make two destructors release the same segments. Declaring these also leaves the
  // type without a move, which is why the fixture class keeps its objects behind unique_ptr.
  ReadElf(const ReadElf&) = delete;
  ReadElf& operator=(const ReadElf&) = delete;
  ~ReadElf() { closeElfFile(&segments); }

  void read(int fd) {
    // Starts as an empty string, so `why` is valid text even when the reader writes no reason. The
    // descriptor is only borrowed here: whoever opened it closes it.
    char reason[80] = "";
    ok = readElfFile(fd, symbols.get(), &segments, reason, sizeof reason);
    why = reason;
  }
};

// The result goes through a pointer because gtest's ASSERT macros can only return from a void
// function. A failed open ends this helper and not the test, so callers go on to assert `ok`,
// which is still false in an object not yet read.
void readPath(const std::string& path, ReadElf* elf) {
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  elf->read(fd);
  close(fd);
}

// Bytes as a file in memory, read from its start.
void readBytes(const std::string& bytes, ReadElf* elf) {
  const int fd = memfd_create("elf", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The write leaves the descriptor's offset at the end of the data, and nothing here rewinds it,
  // so the reader has to find the start by itself. An empty string writes 0 bytes, which equals
  // its size, and passes.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  elf->read(fd);
  close(fd);
}

// ---- GNU readelf as the oracle
// -------------------------------------------------------------------

struct Symbol {
  uint32_t address;
  uint32_t size;
  SymbolKind kind;
  SymbolIsa isa;
  bool local;
  std::string name;
  // The address is compared as it was linked and not as a physical one, so the same place seen
  // through kseg0 and through kseg1 makes two different symbols. Both vector comparison and
  // std::find rest on this operator.
  bool operator==(const Symbol& other) const {
    return address == other.address && size == other.size && kind == other.kind &&
           isa == other.isa && local == other.local && name == other.name;
  }
};

// gtest finds this operator when a comparison of symbols, or of vectors of them, fails. Kind and
// instruction set are shown as the numbers of their enumerators.
std::ostream& operator<<(std::ostream& os, const Symbol& s) {
  return os << "{" << hexAddress(s.address) << " size " << s.size << " kind "
            << static_cast<int>(s.kind) << " isa " << static_cast<int>(s.isa)
            << (s.local ? " local " : " global ") << s.name << "}";
}

// The name becomes a std::string, so the result stays valid after the ElfSymbols it came from has
// been released.
Symbol symbolOf(const ElfSymbol& symbol) {
  return {symbol.address, symbol.size, symbol.kind, symbol.isa, symbol.local, symbol.name};
}

std::vector<Symbol> symbolsOf(const ElfSymbols& symbols) {
  std::vector<Symbol> all;
  // Only the first `count` entries are in use. The reader's order is kept, because the comparison
  // with readelf checks order as well as content.
  for (unsigned i = 0; i < symbols.count; ++i)
    all.push_back(symbolOf(symbols.symbol[i]));
  return all;
}

// readelf shows a control character in a name as '^' and the character 64 places above it.
std::string unescaped(const std::string& name) {
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    // "^A" becomes the byte 0x41 - 0x40 = 1. A caret at the end of the name, or before a character
    // outside '@' to '_', such as "^a", stays as it is. The pre-increment consumes the second
    // character of the pair, so the loop does not see it again.
    if (name[i] == '^' && i + 1 < name.size() && name[i + 1] >= '@' && name[i + 1] <= '_')
      text += static_cast<char>(name[++i] - '@');
    else
      text += name[i];
  }
  return text;
}

// The symbols readelf lists that the reader must keep, in the reader's order: defined FUNC,
// OBJECT and NOTYPE symbols in flash, by physical address, then by table order.
std::vector<Symbol> readelfSymbols(const std::string& path) {
  std::vector<Symbol> symbols;
  for (const ReadelfSymbol& s : readelfSymbolTable(path)) {
    // UND marks a symbol that the program only refers to, and ABS a plain number that belongs to
    // no section. Neither names something placed in flash, even where its value happens to look
    // like a flash address.
    if ((s.type != "FUNC" && s.type != "OBJECT" && s.type != "NOTYPE") || s.section == "UND" ||
        s.section == "ABS")
      continue;
    // Bit 0 of the value marks compressed code and is no part of the address: 0x9D000007 stands
    // for code at 0x9D000006. The segment bits stay in the stored address; they are masked off
    // only for the flash test and for sorting.
    const uint32_t address = s.value & ~1u;
    if (!inFlash(address & kPhysicalAddressMask)) continue;
    const SymbolIsa isa = s.isa == ReadelfIsa::kMicroMips ? SymbolIsa::kMicroMips
                          : s.isa == ReadelfIsa::kMips16  ? SymbolIsa::kMips16e
                                                          : SymbolIsa::kMips32;
    const SymbolKind kind = s.type == "FUNC"     ? SymbolKind::kFunction
                            : s.type == "OBJECT" ? SymbolKind::kObject
                                                 : SymbolKind::kLabel;
    // The escapes are undone before the name is cut, since "^A" is two characters in readelf's
    // text but one in the file. Cutting first would drop characters that the reader keeps. One
    // place of kElfNameSize belongs to the terminator.
    symbols.push_back({address, s.size, kind, isa, s.bind == "LOCAL",
                       unescaped(s.name).substr(0, kElfNameSize - 1)});
  }
  // The sort has to be stable: several symbols can share an address, and the reader is expected to
  // leave those in table order. A plain std::sort could swap them and fail the comparison of whole
  // vectors. Masked keys bring kseg0 and kseg1 addresses into one order.
  std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    return (a.address & kPhysicalAddressMask) < (b.address & kPhysicalAddressMask);
  });
  return symbols;
}

struct FlashRun {
  uint32_t physicalAddress;
  uint32_t size;
  uint32_t fileOffset;
  // The file offset counts too, so a run with the right address and size but taken from the wrong
  // place in the file is a mismatch.
  bool operator==(const FlashRun& other) const {
    return physicalAddress == other.physicalAddress && size == other.size &&
           fileOffset == other.fileOffset;
  }
};

std::ostream& operator<<(std::ostream& os, const FlashRun& r) {
  return os << "{" << hexAddress(r.physicalAddress) << " size " << r.size << " at " << r.fileOffset
            << "}";
}

// Keeps the order of the reader's runs, so a comparison with readelf's list also proves that they
// ascend by address.
std::vector<FlashRun> runsOf(const ElfSegments& segments) {
  std::vector<FlashRun> all;
  for (const ElfFlashRun& run : segments.run)
    all.push_back({run.physicalAddress, run.size, run.fileOffset});
  return all;
}

// The sections with contents that readelf lists in flash, those that follow each other in
// flash and in the file joined. (In the fixtures each such section lies in a loadable segment
// at its own address.)
std::vector<FlashRun> readelfFlashRuns(const std::string& path) {
  // -S lists the section headers and -W keeps each one on a single line, however wide. The
  // expression below matches whole lines and depends on that.
  const RunResult readelf = runProgram({findOnPath(kReadelf), "-SW", path});
  // An EXPECT, since this function returns a value and ASSERT macros need a void one. Callers also
  // assert that the list is not empty, so missing output cannot pass as agreement.
  EXPECT_EQ(readelf.status, 0) << readelf.err;
  // "  [25] .text             PROGBITS        9fc00498 010498 0011c4 00  AX  0   0  4"
  static const std::regex line(
      R"(^\s*\[\s*\d+\] \S*\s+(\w+)\s+([0-9a-f]{8}) ([0-9a-f]{6,}) ([0-9a-f]{6,}) [0-9a-f]+ +(\w*) .*)");
  std::vector<FlashRun> runs;
  size_t start = 0;
  for (size_t end; (end = readelf.out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch m;
    // The match results hold iterators into this string, so it must be a named object that lives
    // as long as `m` is used. Passing the substring directly would leave them dangling, and the
    // standard library rejects it.
    const std::string text = readelf.out.substr(start, end - start);
    if (!std::regex_match(text, m, line)) continue;
    // A section at 9fc00498 lies at physical address 0x1FC00498, which is the form in which the
    // reader's runs are given.
    const uint32_t physical =
        static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)) & kPhysicalAddressMask;
    const uint32_t size = static_cast<uint32_t>(std::stoul(m[4], nullptr, 16));
    // NOBITS sections have no bytes in the file, and those without the A flag, such as debug
    // information, are not part of the memory image. Empty sections would add runs of size 0,
    // which the reader's list must not be compared with.
    if (m[1] == "NOBITS" || m[5].str().find('A') == std::string::npos || size == 0 ||
        !inFlash(physical))
      continue;
    runs.push_back({physical, size, static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))});
  }
  std::sort(runs.begin(), runs.end(), [](const FlashRun& a, const FlashRun& b) {
    return a.physicalAddress < b.physicalAddress;
  });
  std::vector<FlashRun> joined;
  // Joining looks only at the run before, so the sections must already be sorted. A run at
  // 0x1D000000 of size 6 at offset 100 takes in one at 0x1D000006 at offset 106 and grows to 12. A
  // gap in flash or in the file starts a new run.
  for (const FlashRun& run : runs) {
    if (!joined.empty() &&
        joined.back().physicalAddress + joined.back().size == run.physicalAddress &&
        joined.back().fileOffset + joined.back().size == run.fileOffset)
      joined.back().size += run.size;
    else
      joined.push_back(run);
  }
  return joined;
}

// ---- symbolIsaOf -------------------------------------------------------------------------------

struct IsaCase {
  uint8_t other;
  SymbolIsa isa;
};

// The cases follow one rule: a value whose upper four bits are all set is MIPS16e, one whose top
// two bits are 10 is microMIPS, and the rest are MIPS32. So 0xB0 (1011 0000) is microMIPS, while
// 0xE0 (1110 0000) meets neither condition.
const IsaCase kIsaCases[] = {
    {0x00, SymbolIsa::kMips32},
    {0x02, SymbolIsa::kMips32},    // hidden: visibility, not an instruction set
    {0x08, SymbolIsa::kMips32},    // a PLT entry
    {0x20, SymbolIsa::kMips32},    // PIC code
    {0x40, SymbolIsa::kMips32},    // the lower of the two microMIPS bits alone
    {0xC0, SymbolIsa::kMips32},    // both microMIPS bits: neither set's mark
    {0x80, SymbolIsa::kMicroMips}, // the microMIPS mark
    {0x82, SymbolIsa::kMicroMips}, // and hidden
    {0xB0, SymbolIsa::kMicroMips}, // top bits 10 whatever follows
    {0xF0, SymbolIsa::kMips16e},   // the MIPS16 mark
    {0xF3, SymbolIsa::kMips16e},   // and protected
    {0xE0, SymbolIsa::kMips32},    // three of the four MIPS16 bits
    {0x70, SymbolIsa::kMips32},
};

TEST(SymbolIsaOf, ReadsTheInstructionSetBitsOfStOther) {
  // The byte is widened to int for the message, because a uint8_t would be streamed as a
  // character.
  for (const IsaCase& c : kIsaCases)
    EXPECT_EQ(symbolIsaOf(c.other), c.isa) << "st_other " << int{c.other};
}

// ---- The fixtures ------------------------------------------------------------------------------

TEST(ElfFixtures, FunctionsInFlashWithTheirInstructionSets) {
  REQUIRE_FIXTURES();
  for (const ElfFixture& fixture : kElfFixtures) {
    ReadElf elf;
    readPath(fixture.file(".elf"), &elf);
    ASSERT_TRUE(elf.ok) << fixture.folder << ": " << elf.why;
    unsigned functions = 0, locals = 0, mips16e = 0, microMips = 0;
    for (unsigned i = 0; i < elf.symbols->count; ++i) {
      const ElfSymbol& symbol = elf.symbols->symbol[i];
      // Objects and labels are stored in the same array and have an instruction set of their own,
      // so they must be passed over before counting. The flags below add 0 or 1. MIPS32 functions
      // are checked indirectly, as what remains of the total.
      if (symbol.kind != SymbolKind::kFunction) continue;
      ++functions;
      locals += symbol.local;
      mips16e += symbol.isa == SymbolIsa::kMips16e;
      microMips += symbol.isa == SymbolIsa::kMicroMips;
    }
    EXPECT_EQ(functions, fixture.functions) << fixture.folder;
    EXPECT_EQ(locals, fixture.localFunctions) << fixture.folder;
    EXPECT_EQ(mips16e, fixture.mips16eFunctions) << fixture.folder;
    EXPECT_EQ(microMips, fixture.microMipsFunctions) << fixture.folder;
  }
}

TEST(ElfFixtures, SymbolsInAddressOrderWithoutTheInstructionSetBit) {
  REQUIRE_FIXTURES();
  for (const ElfFixture& fixture : kElfFixtures) {
    ReadElf elf;
    readPath(fixture.file(".elf"), &elf);
    ASSERT_TRUE(elf.ok) << fixture.folder << ": " << elf.why;
    // Without this, a reader that found no symbols would pass, since the loop would have nothing
    // to check.
    ASSERT_GT(elf.symbols->count, 0u);
    for (unsigned i = 0; i < elf.symbols->count; ++i) {
      const ElfSymbol& symbol = elf.symbols->symbol[i];
      EXPECT_EQ(symbol.address & 1, 0u) << symbol.name;
      EXPECT_TRUE(inFlash(symbol.address & kPhysicalAddressMask)) << symbol.name;
      EXPECT_NE(symbol.name[0], '\0') << hexAddress(symbol.address);
      // The first symbol has no predecessor, and i - 1 would wrap around. Equal neighbours are
      // allowed below, since several symbols may name one address.
      if (i == 0) continue;
      EXPECT_LE(elf.symbols->symbol[i - 1].address & kPhysicalAddressMask,
                symbol.address & kPhysicalAddressMask)
          << symbol.name;
    }
  }
}

// The PIC32MZ's reset code: a microMIPS stretch marked by a local label, then MIPS32 again.
TEST(ElfFixtures, ResetLabelsOfThePic32Mz) {
  REQUIRE_FIXTURES();
  ReadElf elf;
  // The PIC32MZ is taken by its position in kElfFixtures, so reordering that table breaks this
  // test.
  readPath(kElfFixtures[3].file(".elf"), &elf);
  ASSERT_TRUE(elf.ok) << elf.why;
  const std::vector<Symbol> symbols = symbolsOf(*elf.symbols);
  // Labels have size 0, and their addresses are expected as linked in kseg1, with bit 0 cleared
  // even for the microMIPS one. The stretch between the two labels runs from 0xBFC00008 to
  // 0xBFC00010, 8 bytes.
  const Symbol micro{
      0xBFC00008, 0, SymbolKind::kLabel, SymbolIsa::kMicroMips, true, "__reset_micromips_isa"};
  const Symbol back{0xBFC00010,         0,    SymbolKind::kLabel,
                    SymbolIsa::kMips32, true, "__reset_switch_isa"};
  EXPECT_NE(std::find(symbols.begin(), symbols.end(), micro), symbols.end());
  EXPECT_NE(std::find(symbols.begin(), symbols.end(), back), symbols.end());
}

TEST(ElfFixtures, EverySymbolAsReadelfListsIt) {
  REQUIRE_FIXTURES();
  SKIP_WITHOUT_READELF();
  for (const ElfFixture& fixture : kElfFixtures) {
    const std::string path = fixture.file(".elf");
    ReadElf elf;
    readPath(path, &elf);
    ASSERT_TRUE(elf.ok) << fixture.folder << ": " << elf.why;
    const std::vector<Symbol> expected = readelfSymbols(path);
    ASSERT_FALSE(expected.empty()) << fixture.folder;
    // Comparing the whole vectors catches a missing symbol, an extra one and a wrong order,
    // besides a wrong field.
    EXPECT_EQ(symbolsOf(*elf.symbols), expected) << fixture.folder;
  }
}

TEST(ElfFixtures, LoadableFlashBytesAsReadelfListsTheirSections) {
  REQUIRE_FIXTURES();
  SKIP_WITHOUT_READELF();
  for (const ElfFixture& fixture : kElfFixtures) {
    const std::string path = fixture.file(".elf");
    ReadElf elf;
    readPath(path, &elf);
    ASSERT_TRUE(elf.ok) << fixture.folder << ": " << elf.why;
    // Sections and segments describe the same bytes in two ways: the expected runs come from the
    // section headers, and the reader's from the loadable segments. Agreement therefore checks one
    // table of the file against the other.
    const std::vector<FlashRun> expected = readelfFlashRuns(path);
    ASSERT_FALSE(expected.empty()) << fixture.folder;
    EXPECT_EQ(runsOf(elf.segments), expected) << fixture.folder;
  }
}

// ---- Files made here ---------------------------------------------------------------------------

// The parts of a generated ELF file, appended in order.
struct ElfWriter {
  std::string bytes;

  template <typename T> size_t append(const T& value) {
    // Returns where the value starts, so that it can be overwritten once later offsets are known.
    // An offset stays right as the string grows, where a pointer into it might not. The value's
    // memory is copied as it is, so the host must be little-endian, as the headers made here claim
    // to be.
    const size_t at = bytes.size();
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return at;
  }
  size_t appendText(const std::string& text) {
    const size_t at = bytes.size();
    bytes += text;
    return at;
  }
};

// The header of a little-endian MIPS program of either class, without any table.
template <typename Header> Header mipsHeader(unsigned char elfClass) {
  // Value initialisation zeroes the fields, so the table offsets and counts not set below are 0,
  // which in ELF means that there is no such table.
  Header header{};
  memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elfClass;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_MIPS;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  return header;
}

Elf32_Ehdr mipsHeader() {
  // The explicit template argument selects the function above, so this overload does not call
  // itself. The entry sizes must be right even where a test adds just one table, because a wrong
  // size is a reason for refusal of its own.
  Elf32_Ehdr header = mipsHeader<Elf32_Ehdr>(ELFCLASS32);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_shentsize = sizeof(Elf32_Shdr);
  return header;
}

// A program as a linker that keeps a section for each function writes it: `count` microMIPS
// functions of `size` bytes each, one after the other from 0x9D000000, each in its own
// section, all in one loadable segment, with a symbol each.
std::string elfOfAdjacentFunctions(unsigned count, uint32_t size) {
  constexpr uint32_t kStart = 0x9D000000;
  // The file is laid out as ELF header, program header, code, symbols, names and section headers.
  // Both leading headers are appended first to take up their room, and overwritten when the
  // offsets that they must contain are known.
  ElfWriter elf;
  Elf32_Ehdr header = mipsHeader();
  header.e_phoff = sizeof header;
  header.e_phnum = 1;
  elf.append(header);
  Elf32_Phdr program{};
  const size_t programAt = elf.append(program);

  std::string code;
  // Since i * 7 alone repeats after 256 bytes, i / 256 is added to make the next block differ:
  // byte 0 is 0 and byte 256 is 1. Bytes taken from a place a multiple of 256 away are then
  // noticed.
  for (uint32_t i = 0; i < count * size; ++i)
    code += static_cast<char>(i * 7 + i / 256);
  const uint32_t codeAt = static_cast<uint32_t>(elf.appendText(code));
  // The fields are type, file offset, virtual address, physical address, size in the file, size in
  // memory, flags and alignment. The two sizes are equal, so no part of the segment lacks bytes in
  // the file.
  program = {PT_LOAD, codeAt, kStart, kStart, count * size, count * size, PF_R | PF_X, 4};
  memcpy(&elf.bytes[programAt], &program, sizeof program);

  // ELF reserves the first entry of both tables: name offset 0 is the empty name and symbol 0 is
  // all zeros. That is why the first function's name starts at offset 1.
  std::string names(1, '\0');
  std::string symbols(sizeof(Elf32_Sym), '\0');
  for (unsigned i = 0; i < count; ++i) {
    Elf32_Sym symbol{};
    symbol.st_name = static_cast<uint32_t>(names.size());
    // Sets the compressed code bit as a linker does: with a size of 6, function 1 has the value
    // 0x9D000007. The size must be even, or functions would start at odd addresses and the
    // reader's clearing of bit 0 would move them.
    symbol.st_value = (kStart + i * size) | 1;
    symbol.st_size = size;
    symbol.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
    symbol.st_other = 0x80; // microMIPS
    // Section 0 is the reserved empty one, so function i lies in section 1 + i. The field has 16
    // bits and its values from SHN_LORESERVE up are special, which limits `count`; 3000 is far
    // below that.
    symbol.st_shndx = static_cast<uint16_t>(1 + i);
    symbols.append(reinterpret_cast<const char*>(&symbol), sizeof symbol);
    names += "f" + std::to_string(i) + '\0';
  }
  const uint32_t symbolsAt = static_cast<uint32_t>(elf.appendText(symbols));
  const uint32_t namesAt = static_cast<uint32_t>(elf.appendText(names));

  // The section headers start where the file ends at this point, so the offset must be taken
  // before they are appended. The three sections besides the functions are the reserved one, the
  // symbol table and the names.
  header.e_shoff = static_cast<uint32_t>(elf.bytes.size());
  header.e_shnum = static_cast<uint16_t>(count + 3);
  memcpy(&elf.bytes[0], &header, sizeof header);
  elf.append(Elf32_Shdr{});
  // Address and file offset advance by the same size, so each section touches the one before in
  // flash and in the file. That is the condition under which they form one run.
  for (unsigned i = 0; i < count; ++i)
    elf.append(Elf32_Shdr{0, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kStart + i * size,
                          codeAt + i * size, size, 0, 0, 2, 0});
  // The symbol table follows the reserved section and the `count` functions, and its link names
  // the section right after it, the strings. The info field, 1, is the index of the first symbol
  // that is not local: only the reserved one comes before it.
  const uint32_t symbolTable = count + 1;
  elf.append(Elf32_Shdr{0, SHT_SYMTAB, 0, 0, symbolsAt, static_cast<uint32_t>(symbols.size()),
                        symbolTable + 1, 1, 4, sizeof(Elf32_Sym)});
  elf.append(
      Elf32_Shdr{0, SHT_STRTAB, 0, 0, namesAt, static_cast<uint32_t>(names.size()), 0, 0, 1, 0});
  return elf.bytes;
}

// ---- Files made unusable -----------------------------------------------------------------------

// A fixture's bytes, and its headers as <elf.h> describes them, read and written in place.
struct ElfBytes {
  std::string bytes;

  template <typename T> T get(size_t offset) const {
    // Copied with memcpy because a header may lie at an offset that does not suit its alignment.
    // Nothing checks the range: offset plus the size of T must lie within the bytes, here and in
    // put.
    T value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  template <typename T> void put(size_t offset, const T& value) {
    memcpy(&bytes[offset], &value, sizeof value);
  }
  template <typename T, typename Change> void change(size_t offset, Change how) {
    // T has to be named by the caller, since neither the offset nor the callable tells it. The
    // callable works on a copy, which is then written back whole.
    T value = get<T>(offset);
    how(value);
    put(offset, value);
  }

  Elf32_Ehdr header() const { return get<Elf32_Ehdr>(0); }
  void changeHeader(const std::function<void(Elf32_Ehdr&)>& how) { change<Elf32_Ehdr>(0, how); }

  size_t sectionAt(unsigned index) const {
    // Finds the table through the header's current e_shoff, so a case that moves the table must
    // take whatever it needs from the sections first. Entries are taken to have the standard
    // 32-bit size.
    return header().e_shoff + size_t{index} * sizeof(Elf32_Shdr);
  }
  Elf32_Shdr section(unsigned index) const { return get<Elf32_Shdr>(sectionAt(index)); }
  // The section count in section 0, as a file of more than SHN_LORESERVE sections has it.
  void countSectionsInSectionZero(uint32_t count) {
    // A count of 0 in the header together with a table offset tells a reader to look in section 0.
    // Afterwards symbolTableIndex finds nothing, because it loops up to the header's count.
    changeHeader([](Elf32_Ehdr& h) { h.e_shnum = 0; });
    change<Elf32_Shdr>(sectionAt(0), [count](Elf32_Shdr& s) { s.sh_size = count; });
  }
  unsigned symbolTableIndex() const {
    for (unsigned i = 0; i < header().e_shnum; ++i)
      if (section(i).sh_type == SHT_SYMTAB) return i;
    // Not a fatal failure, because this method returns a value. It goes on with section 0 and the
    // test is marked as failed.
    ADD_FAILURE() << "no symbol table";
    return 0;
  }
  Elf32_Shdr symbolTable() const { return section(symbolTableIndex()); }
  // The names are the section that the symbol table links to, looked up anew at each call, so a
  // changed sh_link changes which section this and changeNames use.
  Elf32_Shdr names() const { return section(symbolTable().sh_link); }
  void changeSymbolTable(const std::function<void(Elf32_Shdr&)>& how) {
    change<Elf32_Shdr>(sectionAt(symbolTableIndex()), how);
  }
  void changeNames(const std::function<void(Elf32_Shdr&)>& how) {
    change<Elf32_Shdr>(sectionAt(symbolTable().sh_link), how);
  }

  size_t programAt(unsigned index) const {
    return header().e_phoff + size_t{index} * sizeof(Elf32_Phdr);
  }
  // The index of the `nth` loadable segment with file bytes in flash.
  unsigned flashSegment(unsigned nth) const {
    for (unsigned i = 0; i < header().e_phnum; ++i) {
      const Elf32_Phdr program = get<Elf32_Phdr>(programAt(i));
      // The countdown stands last in the condition, so only segments that pass the other tests use
      // it up. With nth 1, the first match compares 1 with 0 and leaves 0 behind, and the second
      // match is returned.
      if (program.p_type == PT_LOAD && program.p_filesz != 0 &&
          inFlash(program.p_paddr & kPhysicalAddressMask) && nth-- == 0)
        return i;
    }
    ADD_FAILURE() << "too few segments in flash";
    return 0;
  }
  void changeFlashSegment(unsigned nth, const std::function<void(Elf32_Phdr&)>& how) {
    change<Elf32_Phdr>(programAt(flashSegment(nth)), how);
  }

  // The first kept symbol (a function in flash) and where its entry lies.
  size_t flashFunctionAt() const {
    const Elf32_Shdr table = symbolTable();
    // Walks the entries in table order and returns a file offset, so that a case can change the
    // entry in place. Undefined symbols are passed over, because the reader drops them and a name
    // broken there need not be noticed.
    for (size_t offset = table.sh_offset; offset < table.sh_offset + table.sh_size;
         offset += sizeof(Elf32_Sym)) {
      const Elf32_Sym symbol = get<Elf32_Sym>(offset);
      if (ELF32_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_shndx != SHN_UNDEF &&
          inFlash(symbol.st_value & kPhysicalAddressMask))
        return offset;
    }
    ADD_FAILURE() << "no function in flash";
    return 0;
  }
};

// Reads the file anew for each call, so the changes that one case makes do not reach the next.
ElfBytes fixtureBytes(const ElfFixture& fixture) {
  return {readFile(fixture.file(".elf"))};
}

struct BrokenCase {
  const char* what;
  std::function<void(ElfBytes&)> breakIt;
  // Compared as a whole and not as a part, so the wording of the reader's messages, with the
  // commas in their numbers, is fixed by this table.
  const char* why;
};

// Each case runs on each fixture, so a change may rely only on what they share, such as a second
// flash segment. Where a change upsets several things at once, the reason given here also fixes
// which check comes first.
const BrokenCase kBrokenCases[] = {
    // The header's identity.
    {"no ELF magic", [](ElfBytes& e) { e.bytes[1] = 'X'; }, "not an ELF file"},
    {"64-bit", [](ElfBytes& e) { e.bytes[EI_CLASS] = ELFCLASS64; }, "a 64-bit ELF"},
    {"no class", [](ElfBytes& e) { e.bytes[EI_CLASS] = ELFCLASSNONE; }, "an unknown ELF class"},
    {"class 3", [](ElfBytes& e) { e.bytes[EI_CLASS] = 3; }, "an unknown ELF class"},
    {"big-endian", [](ElfBytes& e) { e.bytes[EI_DATA] = ELFDATA2MSB; }, "big-endian"},
    {"byte order 7", [](ElfBytes& e) { e.bytes[EI_DATA] = 7; }, "an unknown byte order"},
    {"version 0", [](ElfBytes& e) { e.bytes[EI_VERSION] = EV_NONE; }, "an unknown ELF version"},
    {"ARM", [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_machine = EM_ARM; }); },
     "not a MIPS ELF"},
    {"MIPS RS3000 little-endian (not what the PIC32 tools write)",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_machine = EM_MIPS_RS3_LE; }); },
     "not a MIPS ELF"},
    // The program header table.
    {"program headers past the end",
     [](ElfBytes& e) {
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       // Leaves 8 bytes for a table whose first entry alone takes 32. The offset itself is inside
       // the file, so the reader must look at the table's end as well.
       e.changeHeader([size](Elf32_Ehdr& h) { h.e_phoff = size - 8; });
     },
     "cut short"},
    {"program headers at 0xFFFFFFF0",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_phoff = 0xFFFFFFF0; }); },
     "cut short"},
    {"65000 program headers",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_phnum = 65000; }); }, "cut short"},
    {"program headers of 56 bytes",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_phentsize = 56; }); },
     "program headers of an unknown size"},
    // The section header table.
    {"section headers past the end",
     [](ElfBytes& e) {
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       // Only 20 bytes remain, half of one 40-byte section header.
       e.changeHeader([size](Elf32_Ehdr& h) { h.e_shoff = size - 20; });
     },
     "cut short"},
    {"section headers at 0xFFFFFFF0",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_shoff = 0xFFFFFFF0; }); },
     "cut short"},
    {"65000 sections",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_shnum = 65000; }); }, "cut short"},
    // Counts beyond the header's fields, in section 0: a count over its limit is refused
    // before anything is read for it, whatever the file holds.
    {"6,700,000 section headers counted in section 0",
     [](ElfBytes& e) { e.countSectionsInSectionZero(6700000); },
     "6,700,000 section headers, more than 65,536"},
    {"one section header more than is read",
     [](ElfBytes& e) { e.countSectionsInSectionZero(65537); },
     "65,537 section headers, more than 65,536"},
    {"as many section headers as are read, more than the file holds",
     [](ElfBytes& e) { e.countSectionsInSectionZero(65536); }, "cut short"},
    {"program headers counted in section 0",
     [](ElfBytes& e) {
       // PN_XNUM in the header says that the real count stands in sh_info of section 0. 70,000 is
       // over the limit, so the count is refused without regard to whether the headers fit in the
       // file.
       e.changeHeader([](Elf32_Ehdr& h) { h.e_phnum = PN_XNUM; });
       e.change<Elf32_Shdr>(e.sectionAt(0), [](Elf32_Shdr& s) { s.sh_info = 70000; });
     },
     "70,000 program headers, more than 65,535"},
    {"section 0 past the end, counting the sections",
     [](ElfBytes& e) {
       // 39 bytes remain, one fewer than a section header needs. The count of 0 sends the reader
       // to section 0, which it must find incomplete before taking a count from it.
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       e.changeHeader([size](Elf32_Ehdr& h) {
         h.e_shnum = 0;
         h.e_shoff = size - 39;
       });
     },
     "cut short"},
    {"section headers of 64 bytes",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_shentsize = 64; }); },
     "section headers of an unknown size"},
    {"section headers overwritten with 0xFF",
     [](ElfBytes& e) {
       // The header keeps its offset and count, so the table can still be read. The type of its
       // entries becomes 0xFFFFFFFF, which is not that of a symbol table.
       memset(&e.bytes[e.header().e_shoff], 0xFF, e.header().e_shnum * sizeof(Elf32_Shdr));
     },
     "no symbol table"},
    {"section headers overwritten with zeros",
     [](ElfBytes& e) {
       memset(&e.bytes[e.header().e_shoff], 0, e.header().e_shnum * sizeof(Elf32_Shdr));
     },
     "no symbol table"},
    {"no section headers",
     [](ElfBytes& e) {
       // With offset and count both 0 the file simply has no sections, which ELF permits. The
       // complaint is thus about the missing symbols and not about a file cut short.
       e.changeHeader([](Elf32_Ehdr& h) {
         h.e_shoff = 0;
         h.e_shnum = 0;
       });
     },
     "no symbol table"},
    // The symbol table and its names.
    {"symbol table as program bits",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_type = SHT_PROGBITS; }); },
     "no symbol table"},
    {"symbol table past the end",
     [](ElfBytes& e) {
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       // Exactly one 16-byte entry still fits, so checking only the start of the table, or its
       // first entry, would not notice this.
       e.changeSymbolTable([size](Elf32_Shdr& s) { s.sh_offset = size - 16; });
     },
     "symbol table outside the file"},
    {"symbol table at 0xFFFFFFF0",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_offset = 0xFFFFFFF0; }); },
     "symbol table outside the file"},
    {"symbol table of 0x3FFFF0 bytes, more than the file",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_size = 0x3FFFF0; }); },
     "symbol table outside the file"},
    {"symbol table of 0x7FFFFFF0 bytes",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_size = 0x7FFFFFF0; }); },
     "a symbol table of 134,217,727 symbols, more than 262,144"},
    {"symbol table of one symbol more than is read",
     [](ElfBytes& e) {
       // 262,145 entries of 16 bytes are 4,194,320 bytes. The count limit is expected to apply
       // before the file's size does. The case of 0x3FFFF0 bytes stands on the other side of it:
       // 262,143 entries are within the limit, so the file's size is what refuses them.
       e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_size = (262144 + 1) * sizeof(Elf32_Sym); });
     },
     "a symbol table of 262,145 symbols, more than 262,144"},
    {"symbol entries of 24 bytes",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_entsize = 24; }); },
     "symbol table of an unknown entry size"},
    {"names in section 0",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_link = 0; }); },
     "symbol names without a string table"},
    {"names in a section past the last",
     [](ElfBytes& e) {
       // The last section has the index count - 1, so the count itself is the first index that
       // does not exist.
       const unsigned count = e.header().e_shnum;
       e.changeSymbolTable([count](Elf32_Shdr& s) { s.sh_link = count; });
     },
     "symbol names without a string table"},
    {"names in the symbol table itself",
     [](ElfBytes& e) {
       // This index exists, but its section is no string table, so checking the range of the link
       // is not enough.
       const unsigned self = e.symbolTableIndex();
       e.changeSymbolTable([self](Elf32_Shdr& s) { s.sh_link = self; });
     },
     "symbol names without a string table"},
    {"names past the end",
     [](ElfBytes& e) {
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       // An offset equal to the file's size still passes a test of the start alone; the table's
       // bytes are what lie outside.
       e.changeNames([size](Elf32_Shdr& s) { s.sh_offset = size; });
     },
     "symbol names outside the file"},
    {"names of 8 MiB, more than the file",
     [](ElfBytes& e) { e.changeNames([](Elf32_Shdr& s) { s.sh_size = 8u << 20; }); },
     "symbol names outside the file"},
    {"names of one byte more than is read",
     [](ElfBytes& e) { e.changeNames([](Elf32_Shdr& s) { s.sh_size = (8u << 20) + 1; }); },
     "symbol names of 8,388,609 bytes, more than 8,388,608"},
    {"names one byte longer than the file",
     [](ElfBytes& e) {
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       // Offset plus size comes to the file's size plus 1, the smallest excess there is.
       e.changeNames([size](Elf32_Shdr& s) { s.sh_size = size - s.sh_offset + 1; });
     },
     "symbol names outside the file"},
    {"a name beyond its table",
     [](ElfBytes& e) {
       const uint32_t size = e.names().sh_size;
       // The function changed must be one that the reader keeps, which is why it is looked up as
       // defined and in flash.
       e.change<Elf32_Sym>(e.flashFunctionAt(), [size](Elf32_Sym& s) { s.st_name = size + 100; });
     },
     "symbol name outside the string table"},
    {"a name at the very end of its table",
     [](ElfBytes& e) {
       const uint32_t size = e.names().sh_size;
       // Valid name offsets run from 0 to size - 1, so size is the first bad one. A test with >
       // instead of >= would let it through.
       e.change<Elf32_Sym>(e.flashFunctionAt(), [size](Elf32_Sym& s) { s.st_name = size; });
     },
     "symbol name outside the string table"},
    {"the last name without its terminator",
     [](ElfBytes& e) {
       const Elf32_Shdr names = e.names();
       // The table's final byte ends its last name. Without it that name would run on past the
       // table, so looking for a terminator has to stop at the table's end.
       e.bytes[names.sh_offset + names.sh_size - 1] = 'x';
     },
     "symbol name without terminator"},
    {"no terminator in the names",
     [](ElfBytes& e) {
       const Elf32_Shdr names = e.names();
       memset(&e.bytes[names.sh_offset], 'A', names.sh_size);
     },
     "symbol name without terminator"},
    // The loadable segments in flash.
    {"a flash segment past the end",
     [](ElfBytes& e) {
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       // Two bytes of the segment are still in the file, so its start passes and only its end
       // gives it away.
       e.changeFlashSegment(0, [size](Elf32_Phdr& p) { p.p_offset = size - 2; });
     },
     "loadable segment outside the file"},
    {"a flash segment at 0xFFFFFFF0",
     [](ElfBytes& e) { e.changeFlashSegment(1, [](Elf32_Phdr& p) { p.p_offset = 0xFFFFFFF0; }); },
     "loadable segment outside the file"},
    {"a flash segment of 16 MiB",
     [](ElfBytes& e) { e.changeFlashSegment(0, [](Elf32_Phdr& p) { p.p_filesz = 0x1000000; }); },
     "loadable segment outside the file"},
    {"two flash segments at one address",
     [](ElfBytes& e) {
       // The address is read before the second segment is changed to it. File offsets and sizes
       // stay valid, which leaves the overlap in flash as the only thing wrong.
       const uint32_t address = e.get<Elf32_Phdr>(e.programAt(e.flashSegment(0))).p_paddr;
       e.changeFlashSegment(1, [address](Elf32_Phdr& p) { p.p_paddr = address; });
     },
     "loadable bytes overlap in flash"},
};

TEST(BrokenElf, EachGivesItsReason) {
  REQUIRE_FIXTURES();
  for (const ElfFixture& fixture : kElfFixtures) {
    for (const BrokenCase& c : kBrokenCases) {
      // A fresh copy for each case, since breakIt changes the bytes in place.
      ElfBytes elf = fixtureBytes(fixture);
      c.breakIt(elf);
      ReadElf read;
      readBytes(elf.bytes, &read);
      EXPECT_FALSE(read.ok) << fixture.folder << ", " << c.what;
      EXPECT_EQ(read.why, c.why) << fixture.folder << ", " << c.what;
      // A failed read must leave both results empty, so that a caller cannot go on with part of a
      // file.
      EXPECT_EQ(read.symbols->count, 0u);
      EXPECT_TRUE(read.segments.run.empty());
      EXPECT_TRUE(read.segments.bytes.empty());
    }
  }
}

// The fixtures end with the names; before them lie the symbol table, the section headers and
// everything else, so the reason tells where a file was cut.
TEST(BrokenElf, CutShortAnywhere) {
  REQUIRE_FIXTURES();
  for (const ElfFixture& fixture : kElfFixtures) {
    const ElfBytes whole = fixtureBytes(fixture);
    const Elf32_Shdr table = whole.symbolTable();
    const Elf32_Shdr names = whole.names();
    // The reasons expected below hold only for this layout: section headers, then the symbol
    // table, then the names up to the end of the file. Fixtures built with another layout stop
    // here instead of failing with misleading reasons.
    ASSERT_EQ(names.sh_offset + names.sh_size, whole.bytes.size()) << fixture.folder;
    const size_t sectionHeadersEnd =
        whole.header().e_shoff + whole.header().e_shnum * sizeof(Elf32_Shdr);
    ASSERT_LE(sectionHeadersEnd, table.sh_offset) << fixture.folder;

    // Cuts on both sides of the boundaries where the reason changes: 3 and 4 bytes around the
    // magic, and the last byte and the end of the section headers and of the symbol table.
    std::vector<size_t> cuts = {0,
                                1,
                                3,
                                4,
                                EI_NIDENT - 1,
                                EI_NIDENT,
                                sizeof(Elf32_Ehdr) - 1,
                                sizeof(Elf32_Ehdr),
                                sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) + 5,
                                whole.header().e_shoff,
                                sectionHeadersEnd - 1,
                                sectionHeadersEnd,
                                table.sh_offset + table.sh_size - 1,
                                table.sh_offset + table.sh_size,
                                whole.bytes.size() - 1};
    // Adds about 61 cuts spread evenly over the file. The division must not give 0, so the file
    // needs at least 61 bytes. The full length is not among the cuts, because that file would be
    // read without error.
    for (size_t cut = 0; cut < whole.bytes.size(); cut += whole.bytes.size() / 61)
      cuts.push_back(cut);
    for (size_t cut : cuts) {
      // The first condition that holds decides. A cut exactly at the end of a part leaves that
      // part whole, so the reason belongs to the next one: 4 bytes contain the full magic and
      // count as cut short.
      const char* expected = cut < SELFMAG             ? "not an ELF file"
                             : cut < sectionHeadersEnd ? "cut short"
                             : cut < table.sh_offset + table.sh_size
                                 ? "symbol table outside the file"
                                 : "symbol names outside the file";
      ReadElf read;
      readBytes(whole.bytes.substr(0, cut), &read);
      EXPECT_FALSE(read.ok) << fixture.folder << " cut to " << cut;
      EXPECT_EQ(read.why, expected) << fixture.folder << " cut to " << cut;
    }
  }
}

TEST(BrokenElf, SectionHeadersOfRandomBytesNeverCrash) {
  REQUIRE_FIXTURES();
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(20);
  for (const ElfFixture& fixture : kElfFixtures) {
    for (int round = 0; round < 8; ++round) {
      ElfBytes elf = fixtureBytes(fixture);
      // The ELF header stays intact: offset and count still lead to the table, and only its
      // contents are random. Which check refuses them depends on the bytes, so the test asks just
      // for some reason.
      const size_t start = elf.header().e_shoff;
      for (size_t i = 0; i < elf.header().e_shnum * sizeof(Elf32_Shdr); ++i)
        elf.bytes[start + i] = static_cast<char>(random());
      ReadElf read;
      readBytes(elf.bytes, &read);
      EXPECT_FALSE(read.ok) << fixture.folder << " round " << round;
      EXPECT_FALSE(read.why.empty());
    }
  }
}

TEST(BrokenElf, FilesThatAreNoElf) {
  // The magic is split into two literals because a hex escape takes in all the hex digits that
  // follow: in "\x7fELF" the E would become part of the number.
  const struct {
    const char* what;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"empty", "", "not an ELF file"},
      {"text", "hello, world\n", "not an ELF file"},
      {"an archive", "!<arch>\n", "not an ELF file"},
      {"Intel HEX", ":020000041D00DD\n:00000001FF\n", "not an ELF file"},
      {"three bytes of the magic",
       "\x7f"
       "EL",
       "not an ELF file"},
      {"the magic alone",
       "\x7f"
       "ELF",
       "cut short"},
  };
  for (const auto& c : cases) {
    ReadElf read;
    readBytes(c.bytes, &read);
    EXPECT_FALSE(read.ok) << c.what;
    EXPECT_EQ(read.why, c.why) << c.what;
  }
}

// A whole header of the 64-bit class, without any table.
TEST(BrokenElf, SixtyFourBitHeader) {
  const Elf64_Ehdr header = mipsHeader<Elf64_Ehdr>(ELFCLASS64);
  ReadElf read;
  // The length is passed explicitly, since the header contains zero bytes at which a plain C
  // string would end.
  readBytes(std::string(reinterpret_cast<const char*>(&header), sizeof header), &read);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.why, "a 64-bit ELF");
}

// 6,700,000 empty section headers, all in the file, their count in section 0: sparse, so that
// only the header and section 0 take room on disk. Refused on its count, before libelf would
// allocate for every header.
TEST(BrokenElf, MillionsOfEmptySectionHeadersThatTheFileHolds) {
  constexpr uint32_t kSections = 6700000;
  Elf32_Ehdr header = mipsHeader();
  // e_shnum stays 0, so the count is taken from sh_size of the first section header, which lies
  // directly behind the ELF header.
  header.e_shoff = sizeof header;
  Elf32_Shdr first{};
  first.sh_size = kSections;
  TempDir dir;
  const std::string path = dir.file("hostile.elf");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
  ASSERT_EQ(pwrite(fd, &first, sizeof first, sizeof header), static_cast<ssize_t>(sizeof first));
  // Extends the file to its full length, 52 + 6,700,000 * 40 = 268,000,052 bytes, without writing
  // them. The headers really are within the file, so it cannot be refused as cut short and only
  // the limit on the count applies.
  ASSERT_EQ(ftruncate(fd, sizeof header + off_t{kSections} * sizeof(Elf32_Shdr)), 0);
  close(fd);
  ReadElf read;
  readPath(path, &read);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.why, "6,700,000 section headers, more than 65,536");
}

TEST(BrokenElf, ADirectory) {
  TempDir dir;
  // Opening a directory for reading succeeds, so the refusal has to come from the reader's own
  // look at the kind of file.
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ReadElf read;
  read.read(fd);
  close(fd);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.why, "not a regular file");
}

TEST(BrokenElf, TheReasonFitsItsBuffer) {
  const int fd = memfd_create("elf", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto symbols = std::make_unique<ElfSymbols>();
  ElfSegments segments{};
  // The empty file gives "not an ELF file", of which four characters and the terminator fit. The
  // dots would show if the buffer were left untouched. The second call passes no buffer at all,
  // which must be allowed when the size is 0.
  char why[5] = "....";
  EXPECT_FALSE(readElfFile(fd, symbols.get(), &segments, why, sizeof why));
  EXPECT_STREQ(why, "not ");
  EXPECT_FALSE(readElfFile(fd, symbols.get(), &segments, nullptr, 0));
  close(fd);
}

// ---- Names -------------------------------------------------------------------------------------

// Joining a flash function's name with the names after it makes one too long to keep whole.
TEST(ElfNames, ALongNameKeepsItsFirst99Characters) {
  REQUIRE_FIXTURES();
  ElfBytes elf = fixtureBytes(kElfFixtures[2]);
  const Elf32_Sym function = elf.get<Elf32_Sym>(elf.flashFunctionAt());
  const Elf32_Shdr names = elf.names();
  const size_t start = names.sh_offset + function.st_name;
  size_t end = start;
  // Replaces the terminators among the first 150 bytes, so the name runs on to the first
  // terminator after them. Symbols whose names began in that stretch get longer names too, which
  // does no harm: only the one function is looked for.
  while (end - start < 150) {
    if (elf.bytes[end] == '\0') elf.bytes[end] = '_';
    ++end;
  }
  const std::string longName = elf.bytes.substr(start, elf.bytes.find('\0', start) - start);
  ASSERT_GT(longName.size(), kElfNameSize - 1);

  ReadElf read;
  readBytes(elf.bytes, &read);
  ASSERT_TRUE(read.ok) << read.why;
  const uint32_t address = function.st_value & ~1u;
  bool found = false;
  for (unsigned i = 0; i < read.symbols->count; ++i) {
    const ElfSymbol& symbol = read.symbols->symbol[i];
    // Other symbols may share the address, so the search goes through them all and accepts any
    // function with the shortened name.
    if (symbol.address != address || symbol.kind != SymbolKind::kFunction) continue;
    found = found || std::string(symbol.name) == longName.substr(0, kElfNameSize - 1);
  }
  EXPECT_TRUE(found) << longName;
}

// ---- One build or two --------------------------------------------------------------------------

struct Record {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// The HEX file's data records in flash as the listing reads them, in file order.
std::vector<Record> hexRecords(const std::string& path) {
  std::vector<Record> records;
  FILE* file = fopen(path.c_str(), "r");
  // The failure is recorded without leaving, as the function returns a value; the return below
  // then keeps the null pointer from being read. SetUp notices the empty list.
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return records;
  HexRecord record;
  HexRecordReader reader(false, RecordWords::kFilled);
  while (reader.importHexRecord(file, &record) == 0) {
    if (record.wordCount == 0) continue;
    Record bytes{record.address, {}};
    // The words are taken apart lowest byte first, the order in which a little-endian chip stores
    // them: 0x12345678 gives 78 56 34 12. Byte n of the result thus belongs to address + n.
    for (uint32_t i = 0; i < record.wordCount; ++i)
      for (int shift = 0; shift < 32; shift += 8)
        bytes.bytes.push_back(static_cast<uint8_t>(record.words[i] >> shift));
    records.push_back(bytes);
  }
  fclose(file);
  return records;
}

struct Verdict {
  bool same;
  // Has a meaning only when `same` is false.
  uint32_t firstDifference;
};

Verdict checkBuild(const std::vector<Record>& records, const ElfSegments& segments) {
  // Being static, it is shared by the calls, so startBuildCheck must clear whatever an earlier
  // check left behind. The tests call this many times in a row and would notice remains.
  static BuildCheck check; // too large for the stack
  startBuildCheck(&check, segments);
  for (const Record& record : records)
    compareHexBytes(&check, segments, record.address, record.bytes.data(),
                    static_cast<unsigned>(record.bytes.size()));
  // The starting value lies outside flash. If a difference were reported without its address, the
  // tests that compare the address or ask whether it is in flash would fail.
  Verdict verdict{false, 0xDEADBEEF};
  verdict.same = finishBuildCheck(&check, segments, &verdict.firstDifference);
  return verdict;
}

class BuildCheckTest : public testing::Test {
protected:
  void SetUp() override {
    REQUIRE_FIXTURES();
    // Both vectors are filled in the order of kElfFixtures, so one index finds a fixture, its ELF
    // file and its records. A fatal failure in SetUp keeps gtest from running the test body, so
    // the bodies can rely on complete vectors.
    for (const ElfFixture& fixture : kElfFixtures) {
      elves_.push_back(std::make_unique<ReadElf>());
      readPath(fixture.file(".elf"), elves_.back().get());
      ASSERT_TRUE(elves_.back()->ok) << fixture.folder << ": " << elves_.back()->why;
      records_.push_back(hexRecords(fixture.file(".hex")));
      ASSERT_FALSE(records_.back().empty()) << fixture.folder;
    }
  }

  const ElfSegments& segments(size_t fixture) const { return elves_[fixture]->segments; }

  // Whether a physical address is in one of the fixture's segments.
  bool held(size_t fixture, uint32_t physical) const {
    // One comparison covers both ends: an address below the run wraps to a huge unsigned number,
    // which is not less than the size.
    for (const FlashRun& run : runsOf(segments(fixture)))
      if (physical - run.physicalAddress < run.size) return true;
    return false;
  }

  std::vector<std::unique_ptr<ReadElf>> elves_;
  std::vector<std::vector<Record>> records_;
};

TEST_F(BuildCheckTest, EachFixtureIsOneBuild) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    const Verdict verdict = checkBuild(records_[i], segments(i));
    EXPECT_TRUE(verdict.same) << kElfFixtures[i].folder << ": first difference at "
                              << hexAddress(verdict.firstDifference);
  }
}

TEST_F(BuildCheckTest, AnotherFixturesElfDiffers) {
  for (size_t hex = 0; hex < std::size(kElfFixtures); ++hex) {
    for (size_t elf = 0; elf < std::size(kElfFixtures); ++elf) {
      if (hex == elf) continue;
      const Verdict verdict = checkBuild(records_[hex], segments(elf));
      EXPECT_FALSE(verdict.same) << kElfFixtures[hex].stem << ".hex with " << kElfFixtures[elf].stem
                                 << ".elf";
      // The address must be a real place in flash, which also rules out the value that checkBuild
      // starts with.
      EXPECT_TRUE(inFlash(verdict.firstDifference)) << hexAddress(verdict.firstDifference);
    }
  }
}

// The bytes at kseg0 or kseg1 addresses, and beside them bytes outside flash, which the ELF
// need not hold.
TEST_F(BuildCheckTest, AddressesAsTheirPhysicalOnesOnlyFlashCompared) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    std::vector<Record> records;
    for (Record record : records_[i]) {
      // Moves the record to kseg1: a record at 0x1D000000, or at its kseg0 address 0x9D000000, is
      // then at 0xBD000000. The ELF side is unchanged, so the two match only if both are reduced
      // to physical addresses.
      record.address = (record.address & kPhysicalAddressMask) | 0xA0000000;
      records.push_back(record);
    }
    records.push_back({0x1F800000, {1, 2, 3, 4}});             // peripheral registers
    records.push_back({0x00000000, {5, 6, 7, 8}});             // RAM
    // The two bytes end at 0x1CFFFFFF, the last address before program flash, so a limit that is
    // off by one would count them as a difference.
    records.push_back({0x1CFFFFFE, {9, 9}});                   // below program flash
    records.push_back({0x1FC10000, {10, 10, 10}});             // above boot flash
    // Put in front of the records, so that a byte to be ignored is also met before anything has
    // been compared.
    records.insert(records.begin(), Record{0x9D200000, {11}}); // above program flash, kseg0
    const Verdict verdict = checkBuild(records, segments(i));
    EXPECT_TRUE(verdict.same) << kElfFixtures[i].folder << ": first difference at "
                              << hexAddress(verdict.firstDifference);
  }
}

// The physical address of a record's byte.
uint32_t physicalOf(const Record& record, size_t byte) {
  return (record.address + static_cast<uint32_t>(byte)) & kPhysicalAddressMask;
}

// A fixture's HEX records changed, and the first difference that the change makes.
struct HexChange {
  const char* what;
  // Changes the records in place and returns the physical address that the check must report. The
  // segments are passed for changes that depend on where the ELF's runs end.
  std::function<uint32_t(std::vector<Record>&, const ElfSegments&)> change;
};

const HexChange kHexChanges[] = {
    {"a byte changed",
     [](std::vector<Record>& records, const ElfSegments&) {
       Record& changed = records[records.size() / 2];
       // Flipping a bit changes the byte whatever its value, where writing a fixed one might not.
       // The record must have at least 6 bytes; whole words are read, so two words are enough.
       changed.bytes[5] ^= 0x40;
       return physicalOf(changed, 5);
     }},
    // The HEX file's record order, not the addresses: the fixtures have boot flash records first.
    {"bytes changed in three records, the first difference in record order",
     [](std::vector<Record>& records, const ElfSegments&) {
       // The front record is compared first, so its byte is the one reported, although the other
       // two are changed as well and may have lower addresses.
       records.front().bytes[0] ^= 1;
       records.back().bytes[1] ^= 1;
       records[records.size() / 2].bytes[2] ^= 1;
       return physicalOf(records.front(), 0);
     }},
    // Records that descend, each a step back from where the last was found.
    {"the records backwards and a byte changed",
     [](std::vector<Record>& records, const ElfSegments&) {
       std::reverse(records.begin(), records.end());
       Record& changed = records[records.size() / 3];
       changed.bytes.back() ^= 0x10;
       return physicalOf(changed, changed.bytes.size() - 1);
     }},
    {"records joined across the runs that they fill, the last byte changed",
     [](std::vector<Record>& records, const ElfSegments&) {
       std::vector<Record> joined;
       for (const Record& record : records) {
         Record* last = joined.empty() ? nullptr : &joined.back();
         // The size is tested before the record is added, so a joined record can pass 4096 bytes
         // by less than one record. The pointer is fetched anew in each round, because push_back
         // may move the elements.
         if (last != nullptr && last->bytes.size() < 4096 &&
             physicalOf(*last, last->bytes.size()) == physicalOf(record, 0))
           last->bytes.insert(last->bytes.end(), record.bytes.begin(), record.bytes.end());
         else
           joined.push_back(record);
       }
       records = joined;
       records.back().bytes.back() ^= 0x02;
       return physicalOf(records.back(), records.back().bytes.size() - 1);
     }},
    {"two records missing, the lower the first difference",
     [](std::vector<Record>& records, const ElfSegments&) {
       const size_t late = records.size() - 2;
       const size_t early = records.size() / 3;
       // Missing bytes show only after the last record, when the whole ELF is looked through, so
       // address and not record order decides which one is first. The addresses are taken before
       // the records are erased.
       const uint32_t lowest =
           std::min(physicalOf(records[late], 0), physicalOf(records[early], 0));
       // The later record goes first; erasing the earlier one would move it down by one place and
       // make its index wrong.
       records.erase(records.begin() + static_cast<long>(late));
       records.erase(records.begin() + static_cast<long>(early));
       return lowest;
     }},
    {"a difference found beats a lower missing byte",
     [](std::vector<Record>& records, const ElfSegments&) {
       // Removes the record with the lowest address and then changes a byte in the last one. The
       // changed byte is reported although the gap lies lower, because it is found while comparing
       // and the gap only at the end.
       records.erase(
           std::min_element(records.begin(), records.end(), [](const Record& a, const Record& b) {
             return physicalOf(a, 0) < physicalOf(b, 0);
           }));
       Record& changed = records.back();
       changed.bytes.back() ^= 0x80;
       return physicalOf(changed, changed.bytes.size() - 1);
     }},
    {"the last byte of the highest run missing",
     [](std::vector<Record>& records, const ElfSegments& segments) {
       // The runs ascend by address, so the last is the highest.
       const ElfFlashRun& highest = segments.run.back();
       const uint32_t last = highest.physicalAddress + highest.size - 1;
       for (size_t r = 0; r < records.size(); ++r) {
         // For a record that starts above the wanted byte the subtraction wraps to a huge number,
         // so this one test rejects records on either side.
         const uint32_t offset = last - physicalOf(records[r], 0);
         if (offset >= records[r].bytes.size()) continue;
         Record& holder = records[r];
         // The bytes behind the removed one are copied before the resize discards them, and become
         // a record of their own. With the byte at offset 11 of 16, the holder keeps 0 to 10 and
         // the new record starts at address + 12, so just one byte is missing.
         const Record after{
             holder.address + offset + 1,
             std::vector<uint8_t>(holder.bytes.begin() + offset + 1, holder.bytes.end())};
         holder.bytes.resize(offset);
         if (!after.bytes.empty())
           records.insert(records.begin() + static_cast<long>(r) + 1, after);
         // Leaving here is necessary: the insertion may have moved the records, so `holder` can no
         // longer be used.
         break;
       }
       return last;
     }},
};

TEST_F(BuildCheckTest, EachChangeIsNotTheBuildAtItsFirstDifference) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    for (const HexChange& c : kHexChanges) {
      // A copy, because the change works in place and the later changes need the records as they
      // were read.
      std::vector<Record> records = records_[i];
      const uint32_t expected = c.change(records, segments(i));
      const Verdict verdict = checkBuild(records, segments(i));
      EXPECT_FALSE(verdict.same) << kElfFixtures[i].folder << ", " << c.what;
      EXPECT_EQ(hexAddress(verdict.firstDifference), hexAddress(expected))
          << kElfFixtures[i].folder << ", " << c.what;
    }
  }
}

// A record in flash where the ELF has no loadable byte: the HEX file holds more than the build.
TEST_F(BuildCheckTest, AByteTheElfLacksDiffers) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    // One address near the end of each flash area. The assertions below make sure that the
    // fixture's ELF really has nothing there, without which the test would prove nothing.
    for (uint32_t address : {0x1D1FFFF0u, 0x1FC0FF00u}) {
      for (uint32_t byte = 0; byte < 4; ++byte)
        ASSERT_FALSE(held(i, address + byte))
            << kElfFixtures[i].folder << " " << hexAddress(address);
      std::vector<Record> records = records_[i];
      // The bytes are 0xFF, the value of erased flash, and must still count as a difference: a
      // byte that the ELF does not hold is not taken as matching an erased one. Placed among the
      // first records, it is met before the end of the comparison.
      records.insert(records.begin() + 3, Record{address, {0xFF, 0xFF, 0xFF, 0xFF}});
      const Verdict verdict = checkBuild(records, segments(i));
      EXPECT_FALSE(verdict.same);
      EXPECT_EQ(hexAddress(verdict.firstDifference), hexAddress(address)) << kElfFixtures[i].folder;
    }
  }
}

// More sections than any fixed count of pieces would hold, as XC32 links a section for each
// function: one run, and the HEX file of its bytes is its build.
TEST(BuildCheckOfAGeneratedElf, ThousandsOfAdjacentSectionsAreOneRun) {
  constexpr unsigned kFunctions = 3000;
  constexpr uint32_t kSize = 6;
  const std::string bytes = elfOfAdjacentFunctions(kFunctions, kSize);
  ReadElf elf;
  readBytes(bytes, &elf);
  ASSERT_TRUE(elf.ok) << elf.why;
  ASSERT_EQ(elf.segments.run.size(), 1u);
  const ElfFlashRun& run = elf.segments.run[0];
  EXPECT_EQ(hexAddress(run.physicalAddress), "0x1D000000");
  // 3000 functions of 6 bytes make 18,000 bytes. The symbol count below shows that the reserved
  // first entry is not kept and that none is lost in the joining.
  EXPECT_EQ(run.size, kFunctions * kSize);
  EXPECT_EQ(elf.symbols->count, kFunctions);

  std::vector<Record> records;
  for (uint32_t done = 0; done < run.size; done += 16) {
    const char* from = bytes.data() + run.fileOffset + done;
    // The records are cut directly from the file at the run's offset, so a wrong fileOffset would
    // show as a difference. 18,000 bytes make 1125 full records of 16; the minimum takes care of a
    // shorter last one should the sizes change.
    records.push_back(
        {0x1D000000 + done, std::vector<uint8_t>(from, from + std::min(16u, run.size - done))});
  }
  EXPECT_TRUE(checkBuild(records, elf.segments).same);
  // Leaves out the last byte of the program. The check must name its address, 0x1D000000 + 17,999
  // = 0x1D00464F.
  records.back().bytes.pop_back();
  const Verdict verdict = checkBuild(records, elf.segments);
  EXPECT_FALSE(verdict.same);
  EXPECT_EQ(hexAddress(verdict.firstDifference), hexAddress(0x1D000000 + run.size - 1));
}

// The flash bytes stay with the read, not with the descriptor.
TEST_F(BuildCheckTest, TheDescriptorMayBeClosedAndTheReadReleased) {
  ReadElf elf;
  const std::string path = kElfFixtures[1].file(".elf");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  lseek(fd, 1000, SEEK_SET); // the file is read from its start wherever the descriptor stands
  elf.read(fd);
  close(fd);
  ASSERT_TRUE(elf.ok) << elf.why;
  EXPECT_TRUE(checkBuild(records_[1], elf.segments).same);
  // Released by hand before the destructor does it again, so releasing must be repeatable and must
  // leave the lists empty.
  closeElfFile(&elf.segments);
  EXPECT_TRUE(elf.segments.run.empty());
  EXPECT_TRUE(elf.segments.bytes.empty());
  closeElfFile(&elf.segments); // a second time does nothing
  // With no runs left, the HEX file's bytes in flash have no counterpart, so the comparison must
  // fail and not pass for want of anything to compare.
  EXPECT_FALSE(checkBuild(records_[1], elf.segments).same);
}

} // namespace
