// The ELF reader on real PIC32 builds, against GNU readelf; on files broken in every way the
// reader must notice; and the check that a HEX file and an ELF file are one build.
#include "elffile.h"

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

#include "hexrecord.h"
#include "readelf.h"
#include "testsupport.h"

namespace {

// The longest result is ten characters and a terminator, so 16 bytes are enough. The tests below
// also compare addresses as this text, so that a failure shows them in hex instead of decimal.
std::string hexAddress(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

// Takes a physical address; callers holding a kseg0 or kseg1 address must mask it with
// kPhysicalAddressMask first. One test passes a result unmasked on purpose, to show that it is
// already physical.
bool inFlash(uint32_t physical) {
  // The distance from the start is compared instead of an end address, so no sum can overflow.
  // Each range includes its first byte and excludes the one at start plus size.
  return (physical >= kProgramFlashStart && physical - kProgramFlashStart < kProgramFlashSize) ||
         (physical >= kBootFlashStart && physical - kBootFlashStart < kBootFlashSize);
}

// ---- Reading ------------------------------------------------------------------------------------

// A read ELF file, released when the object goes. The symbols are too large for the stack.
struct ReadElf {
  std::unique_ptr<ElfSymbols> symbols = std::make_unique<ElfSymbols>();
  // Empty from the start, so the destructor may release it even when a failed ASSERT kept read()
  // from ever running.
  ElfSegments segments{};
  bool ok = false;
  std::string why;

  // Needed because declaring the deleted copy constructor suppresses the implicit default one.
  ReadElf() = default;
  // A copy would hold the same image, and both destructors would release it.
  ReadElf(const ReadElf&) = delete;
  ReadElf& operator=(const ReadElf&) = delete;
  ~ReadElf() { closeElfFile(&segments); }

  // The descriptor stays the caller's to close. Use an object for one read only: nothing here
  // releases the segments of an earlier one before they are overwritten.
  void read(int fd) {
    // Starts as an empty string, so `why` is well defined even if the reader writes no reason.
    char reason[80] = "";
    ok = readElfFile(fd, symbols.get(), &segments, reason, sizeof reason);
    why = reason;
  }
};

// ASSERT only returns from this function, not from the test that called it. If the file can't be
// opened, `ok` stays false, which is why callers assert it next.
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
  // The write leaves the descriptor at the end of the file and nothing rewinds it, so every read
  // through here also relies on the reader ignoring the position. An empty string passes too: zero
  // bytes written equal the zero asked for.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  elf->read(fd);
  close(fd);
}

// ---- GNU readelf as the oracle
// -------------------------------------------------------------------

struct Symbol {
  // The address as the ELF gives it, kseg bits included but bit 0 cleared. Only sorting and the
  // flash test mask it to the physical address.
  uint32_t address;
  uint32_t size;
  SymbolKind kind;
  SymbolIsa isa;
  bool local;
  std::string name;
  // std::find and the vector comparisons use this, so a symbol matches only if all six fields do.
  bool operator==(const Symbol& other) const {
    return address == other.address && size == other.size && kind == other.kind &&
           isa == other.isa && local == other.local && name == other.name;
  }
};

// GoogleTest picks this up to print symbols in failures. The enums are scoped and have no output
// of their own, hence the casts.
std::ostream& operator<<(std::ostream& os, const Symbol& s) {
  return os << "{" << hexAddress(s.address) << " size " << s.size << " kind "
            << static_cast<int>(s.kind) << " isa " << static_cast<int>(s.isa)
            << (s.local ? " local " : " global ") << s.name << "}";
}

Symbol symbolOf(const ElfSymbol& symbol) {
  return {symbol.address, symbol.size, symbol.kind, symbol.isa, symbol.local, symbol.name};
}

// Keeps the reader's order, because the comparison with readelf checks order as well as content.
std::vector<Symbol> symbolsOf(const ElfSymbols& symbols) {
  std::vector<Symbol> all;
  for (unsigned i = 0; i < symbols.count; ++i)
    all.push_back(symbolOf(symbols.symbol[i]));
  return all;
}

// readelf shows a control character in a name as '^' and the character 64 places above it.
std::string unescaped(const std::string& name) {
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    // Both characters are consumed: "^A" becomes 'A' - '@', which is 1, and "^_" becomes 31. A '^'
    // at the end of the name, or before a character outside '@' to '_', such as a lower-case
    // letter, stays as it is.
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
    // Undefined symbols have no place in this file and absolute ones are plain numbers, so even a
    // value that looks like a flash address must not count.
    if ((s.type != "FUNC" && s.type != "OBJECT" && s.type != "NOTYPE") || s.section == "UND" ||
        s.section == "ABS")
      continue;
    // Bit 0 of a MIPS code address marks a compressed instruction set and is not part of the
    // location: 0x9D000401 stands for code at 0x9D000400.
    const uint32_t address = s.value & ~1u;
    if (!inFlash(address & kPhysicalAddressMask)) continue;
    const SymbolIsa isa = s.isa == ReadelfIsa::kMicroMips ? SymbolIsa::kMicroMips
                          : s.isa == ReadelfIsa::kMips16  ? SymbolIsa::kMips16e
                                                          : SymbolIsa::kMips32;
    // The filter above let only three types through, so what is neither FUNC nor OBJECT here is
    // NOTYPE.
    const SymbolKind kind = s.type == "FUNC"     ? SymbolKind::kFunction
                            : s.type == "OBJECT" ? SymbolKind::kObject
                                                 : SymbolKind::kLabel;
    // The escapes are undone before the cut, because readelf shows one control character as two
    // and the limit counts the real ones. One place of kElfNameSize is left for the terminator.
    symbols.push_back({address, s.size, kind, isa, s.bind == "LOCAL",
                       unescaped(s.name).substr(0, kElfNameSize - 1)});
  }
  // The sort must be stable: several symbols can share an address, and the reader keeps those in
  // table order. Comparing physical addresses puts kseg0 and kseg1 views of the same flash into
  // one sequence.
  std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    return (a.address & kPhysicalAddressMask) < (b.address & kPhysicalAddressMask);
  });
  return symbols;
}

// A stretch of flash and the place in the file where its bytes begin. Two lists of these are
// compared whole, so both sides must join adjacent pieces in the same way.
struct FlashRun {
  uint32_t physicalAddress;
  uint32_t size;
  uint32_t fileOffset;
  bool operator==(const FlashRun& other) const {
    return physicalAddress == other.physicalAddress && size == other.size &&
           fileOffset == other.fileOffset;
  }
};

std::ostream& operator<<(std::ostream& os, const FlashRun& r) {
  return os << "{" << hexAddress(r.physicalAddress) << " size " << r.size << " at " << r.fileOffset
            << "}";
}

// The order is kept as well, so the comparison with readelfFlashRuns also checks that the reader's
// runs ascend by physical address.
std::vector<FlashRun> runsOf(const ElfSegments& segments) {
  std::vector<FlashRun> all;
  for (unsigned i = 0; i < segments.count; ++i)
    all.push_back(
        {segments.run[i].physicalAddress, segments.run[i].size, segments.run[i].fileOffset});
  return all;
}

// The sections with contents that readelf lists in flash, those that follow each other in
// flash and in the file joined. (In the fixtures each such section lies in a loadable segment
// at its own address.)
std::vector<FlashRun> readelfFlashRuns(const std::string& path) {
  // -W keeps each section on one line, which the pattern below depends on. ASSERT can't be used in
  // a function that returns a value; if readelf fails and prints no table, the caller's check for
  // an empty list stops the test.
  const RunResult readelf = runProgram({findOnPath(kReadelf), "-SW", path});
  EXPECT_EQ(readelf.status, 0) << readelf.err;
  // "  [25] .text             PROGBITS        9fc00498 010498 0011c4 00  AX  0   0  4"
  static const std::regex line(
      R"(^\s*\[\s*\d+\] \S*\s+(\w+)\s+([0-9a-f]{8}) ([0-9a-f]{6,}) ([0-9a-f]{6,}) [0-9a-f]+ +(\w*) .*)");
  std::vector<FlashRun> runs;
  size_t start = 0;
  // The output is cut into lines because regex_match must match the whole text it is given.
  // Headings and the legend don't fit the pattern and are passed over.
  for (size_t end; (end = readelf.out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch m;
    const std::string text = readelf.out.substr(start, end - start);
    if (!std::regex_match(text, m, line)) continue;
    // 9fc00498 from the sample becomes 0x1FC00498, the form in which the reader reports its runs.
    const uint32_t physical =
        static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)) & kPhysicalAddressMask;
    const uint32_t size = static_cast<uint32_t>(std::stoul(m[4], nullptr, 16));
    // NOBITS sections occupy no file bytes, and those without the A flag are not part of the
    // loaded image. An empty section would otherwise show up as a run of size zero.
    if (m[1] == "NOBITS" || m[5].str().find('A') == std::string::npos || size == 0 ||
        !inFlash(physical))
      continue;
    runs.push_back({physical, size, static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))});
  }
  std::sort(runs.begin(), runs.end(), [](const FlashRun& a, const FlashRun& b) {
    return a.physicalAddress < b.physicalAddress;
  });
  std::vector<FlashRun> joined;
  for (const FlashRun& run : runs) {
    // Both the flash address and the file offset must continue. The sample section ends at
    // 0x1FC0165C in flash and 0x1165C in the file, so only a section starting at exactly those two
    // places extends it; a gap in either one starts a new run.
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

// The top four bits decide: 1111 is MIPS16e, 10 followed by anything is microMIPS, and the rest is
// MIPS32. So 0xB0 (1011) is microMIPS while 0xC0 (1100) and 0xE0 (1110) are MIPS32. The low bits
// must have no influence, which the hidden and protected cases check.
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
  // The braces turn the byte into an int, since a uint8_t would be printed as a character.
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
      // Labels can carry an instruction set mark too, as the PIC32MZ's reset label does, so they
      // must be left out before the marks are counted.
      if (symbol.kind != SymbolKind::kFunction) continue;
      ++functions;
      // A bool adds 0 or 1. The three counts overlap: a local microMIPS function raises both
      // `locals` and `microMips`.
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
    // Without this an empty symbol list would pass, because the loop would check nothing.
    ASSERT_GT(elf.symbols->count, 0u);
    for (unsigned i = 0; i < elf.symbols->count; ++i) {
      const ElfSymbol& symbol = elf.symbols->symbol[i];
      EXPECT_EQ(symbol.address & 1, 0u) << symbol.name;
      EXPECT_TRUE(inFlash(symbol.address & kPhysicalAddressMask)) << symbol.name;
      EXPECT_NE(symbol.name[0], '\0') << hexAddress(symbol.address);
      if (i == 0) continue;
      // Equal addresses are allowed, since a function and a label, or two names of one function,
      // may share a place. Only a step backwards is an error.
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
  // The index ties this test to the order of kElfFixtures: the PIC32MZ build must stay the fourth
  // entry.
  readPath(kElfFixtures[3].file(".elf"), &elf);
  ASSERT_TRUE(elf.ok) << elf.why;
  const std::vector<Symbol> symbols = symbolsOf(*elf.symbols);
  // The address is the kseg1 one from the file, not the physical one, and the label has size 0.
  // Its instruction set must be kept although it is no function, because nothing else marks where
  // the microMIPS stretch begins. It ends 8 bytes on, at the second label.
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
    // An empty list would mean that readelf's output was not understood, not that the fixture has
    // no symbols.
    ASSERT_FALSE(expected.empty()) << fixture.folder;
    // Compares the lists whole, so a symbol too many, one missing, or two in the wrong order fails
    // just as a wrong field does.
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
    const std::vector<FlashRun> expected = readelfFlashRuns(path);
    ASSERT_FALSE(expected.empty()) << fixture.folder;
    EXPECT_EQ(runsOf(elf.segments), expected) << fixture.folder;
  }
}

// ---- Files made unusable -----------------------------------------------------------------------

// A fixture's bytes, and its headers as <elf.h> describes them, read and written in place.
struct ElfBytes {
  // The damage is done to this copy in memory; the fixture on disk is never written.
  std::string bytes;

  // Copied out because an offset in the string need not be aligned for T. The caller must keep the
  // whole value inside `bytes`. Fields are taken in the host's byte order, which has to be
  // little-endian like the fixtures.
  template <typename T> T get(size_t offset) const {
    T value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  // Overwrites in place and never lengthens the string, so the value must fit at `offset`.
  template <typename T> void put(size_t offset, const T& value) {
    memcpy(&bytes[offset], &value, sizeof value);
  }
  // Hands a copy to `how` and writes it back afterwards. T can't be deduced from the arguments, so
  // callers have to name it.
  template <typename T, typename Change> void change(size_t offset, Change how) {
    T value = get<T>(offset);
    how(value);
    put(offset, value);
  }

  Elf32_Ehdr header() const { return get<Elf32_Ehdr>(0); }
  void changeHeader(const std::function<void(Elf32_Ehdr&)>& how) { change<Elf32_Ehdr>(0, how); }

  // Steps by the size of the <elf.h> structure and not by e_shentsize, so sections can still be
  // found after a case has changed that field. The size_t product keeps the sum from wrapping at
  // 32 bits.
  size_t sectionAt(unsigned index) const {
    return header().e_shoff + size_t{index} * sizeof(Elf32_Shdr);
  }
  Elf32_Shdr section(unsigned index) const { return get<Elf32_Shdr>(sectionAt(index)); }
  // Searches afresh on every call, so it must run before a case changes the table's type or
  // damages the section headers. Once that is done it records a failure and returns 0.
  unsigned symbolTableIndex() const {
    for (unsigned i = 0; i < header().e_shnum; ++i)
      if (section(i).sh_type == SHT_SYMTAB) return i;
    ADD_FAILURE() << "no symbol table";
    return 0;
  }
  Elf32_Shdr symbolTable() const { return section(symbolTableIndex()); }
  // Follows the symbol table's sh_link, so it gives the right section only while that link is
  // intact.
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
    // `nth` is counted down only when the other conditions hold, because && stops at the first
    // false one. With nth = 1 the first matching segment lowers it to 0 and the second is
    // returned. Segments without file bytes, or outside flash, are not counted.
    for (unsigned i = 0; i < header().e_phnum; ++i) {
      const Elf32_Phdr program = get<Elf32_Phdr>(programAt(i));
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
    // The cases that damage a name use this entry because the reader has to keep the symbol and
    // therefore needs its name. Damage to a symbol that it drops might go unnoticed.
    const Elf32_Shdr table = symbolTable();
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

ElfBytes fixtureBytes(const ElfFixture& fixture) {
  return {readFile(fixture.file(".elf"))};
}

struct BrokenCase {
  const char* what;
  // Gets a fresh copy of a fixture's bytes and damages it in place. It may look up offsets and
  // sizes first, so a case adapts to every fixture.
  std::function<void(ElfBytes&)> breakIt;
  // The exact text the reader must give, not just part of it.
  const char* why;
};

// Each case does one kind of damage to an otherwise good file, so just one reason fits. Offsets of
// 0xFFFFFFF0 are there for checks that add in 32 bits: with a 32-byte header the sum wraps to 0x10
// and would look as if it lay inside the file. A new check in the reader, or a different order of
// checks, can change which reason comes first.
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
       // The table begins inside the file, but the 8 bytes left can't hold even one 32-byte
       // program header. Checking the start alone would miss this.
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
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
       // Leaves 20 bytes, half of one 40-byte section header.
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       e.changeHeader([size](Elf32_Ehdr& h) { h.e_shoff = size - 20; });
     },
     "cut short"},
    {"section headers at 0xFFFFFFF0",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_shoff = 0xFFFFFFF0; }); },
     "cut short"},
    {"65000 sections",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_shnum = 65000; }); }, "cut short"},
    {"section headers of 64 bytes",
     [](ElfBytes& e) { e.changeHeader([](Elf32_Ehdr& h) { h.e_shentsize = 64; }); },
     "section headers of an unknown size"},
    {"section headers overwritten with 0xFF",
     [](ElfBytes& e) {
       // The ELF header still gives a valid place and count for the table, so it is not cut short;
       // there is just no entry left with the type SHT_SYMTAB. The zeros in the next case do the
       // same, as type 0 marks an unused entry.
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
       // An ELF file may go without section headers, so offset and count are cleared together and
       // the reader must miss the symbols instead of calling the file cut short.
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
       // One 16-byte entry still fits and the following ones don't, so the end of the table has to
       // be checked as well as its start.
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       e.changeSymbolTable([size](Elf32_Shdr& s) { s.sh_offset = size - 16; });
     },
     "symbol table outside the file"},
    {"symbol table at 0xFFFFFFF0",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_offset = 0xFFFFFFF0; }); },
     "symbol table outside the file"},
    {"symbol table of 0x7FFFFFF0 bytes",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_size = 0x7FFFFFF0; }); },
     "symbol table outside the file"},
    {"symbol entries of 24 bytes",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_entsize = 24; }); },
     "symbol table of an unknown entry size"},
    {"names in section 0",
     [](ElfBytes& e) { e.changeSymbolTable([](Elf32_Shdr& s) { s.sh_link = 0; }); },
     "symbol names without a string table"},
    {"names in a section past the last",
     [](ElfBytes& e) {
       // Sections are numbered from 0, so the count itself is the first index without a section.
       const unsigned count = e.header().e_shnum;
       e.changeSymbolTable([count](Elf32_Shdr& s) { s.sh_link = count; });
     },
     "symbol names without a string table"},
    {"names in the symbol table itself",
     [](ElfBytes& e) {
       // The index is valid this time, but the section is a symbol table and not a string table,
       // so the type must be checked too.
       const unsigned self = e.symbolTableIndex();
       e.changeSymbolTable([self](Elf32_Shdr& s) { s.sh_link = self; });
     },
     "symbol names without a string table"},
    {"names past the end",
     [](ElfBytes& e) {
       // An offset equal to the file size is the first one outside: the table begins where the
       // file ends.
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       e.changeNames([size](Elf32_Shdr& s) { s.sh_offset = size; });
     },
     "symbol names outside the file"},
    {"names one byte longer than the file",
     [](ElfBytes& e) {
       // With a file of 1000 bytes and names at 900, the size becomes 101 where only 100 bytes are
       // left. This catches a bound that is off by one.
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
       e.changeNames([size](Elf32_Shdr& s) { s.sh_size = size - s.sh_offset + 1; });
     },
     "symbol names outside the file"},
    {"a name beyond its table",
     [](ElfBytes& e) {
       const uint32_t size = e.names().sh_size;
       e.change<Elf32_Sym>(e.flashFunctionAt(), [size](Elf32_Sym& s) { s.st_name = size + 100; });
     },
     "symbol name outside the string table"},
    {"a name at the very end of its table",
     [](ElfBytes& e) {
       // Valid name offsets run from 0 to size - 1, so this is the smallest one that is wrong. The
       // case before goes well past the end.
       const uint32_t size = e.names().sh_size;
       e.change<Elf32_Sym>(e.flashFunctionAt(), [size](Elf32_Sym& s) { s.st_name = size; });
     },
     "symbol name outside the string table"},
    {"the last name without its terminator",
     [](ElfBytes& e) {
       // Every name offset is still inside the table, but the last string now runs up to the
       // table's end without a zero byte.
       const Elf32_Shdr names = e.names();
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
       // Only two bytes of the segment remain in the file. The symbols are untouched, so the fault
       // has to be found in the program headers.
       const uint32_t size = static_cast<uint32_t>(e.bytes.size());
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
       // Both segments have file bytes, as flashSegment passes over empty ones, so sharing a start
       // means sharing at least one byte. The address changed is p_paddr, the physical one.
       const uint32_t address = e.get<Elf32_Phdr>(e.programAt(e.flashSegment(0))).p_paddr;
       e.changeFlashSegment(1, [address](Elf32_Phdr& p) { p.p_paddr = address; });
     },
     "loadable bytes overlap in flash"},
};

TEST(BrokenElf, EachGivesItsReason) {
  REQUIRE_FIXTURES();
  for (const ElfFixture& fixture : kElfFixtures) {
    for (const BrokenCase& c : kBrokenCases) {
      // Taken anew for each case, so damage never adds up from one to the next.
      ElfBytes elf = fixtureBytes(fixture);
      c.breakIt(elf);
      ReadElf read;
      readBytes(elf.bytes, &read);
      EXPECT_FALSE(read.ok) << fixture.folder << ", " << c.what;
      EXPECT_EQ(read.why, c.why) << fixture.folder << ", " << c.what;
      // A failed read must leave nothing behind: no symbols, no runs and no image, even when the
      // fault was found late, in the segments.
      EXPECT_EQ(read.symbols->count, 0u);
      EXPECT_EQ(read.segments.count, 0u);
      EXPECT_EQ(read.segments.elf, nullptr);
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
    // This and the check below confirm the file layout on which the expected reasons rest. A
    // fixture laid out differently stops the test here instead of failing it with misleading
    // reasons.
    ASSERT_EQ(names.sh_offset + names.sh_size, whole.bytes.size()) << fixture.folder;
    const size_t sectionHeadersEnd =
        whole.header().e_shoff + whole.header().e_shnum * sizeof(Elf32_Shdr);
    ASSERT_LE(sectionHeadersEnd, table.sh_offset) << fixture.folder;

    // A cut is the number of bytes kept. These lie on both sides of each boundary where the reason
    // changes, or inside a header.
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
    // Adds cuts spread evenly over the file: 61000 bytes give a step of 1000. The file must have
    // at least 61 bytes, or the step would be zero and the loop would not end.
    for (size_t cut = 0; cut < whole.bytes.size(); cut += whole.bytes.size() / 61)
      cuts.push_back(cut);
    for (size_t cut : cuts) {
      // The first limit that the cut falls short of gives the reason. A cut of exactly 4 keeps the
      // whole magic and is already "cut short"; one at sectionHeadersEnd keeps all the headers, so
      // the symbol table is what is missing; one at the end of the symbol table leaves only the
      // names outside.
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
  // The seed is fixed and the standard defines the generator's output, so every run tries the same
  // bytes and a failure can be repeated.
  std::mt19937 random(20);
  for (const ElfFixture& fixture : kElfFixtures) {
    for (int round = 0; round < 8; ++round) {
      ElfBytes elf = fixtureBytes(fixture);
      const size_t start = elf.header().e_shoff;
      // Only the section headers are overwritten. The ELF header still points to them with the
      // right count, so the reader really gets as far as interpreting the random fields.
      for (size_t i = 0; i < elf.header().e_shnum * sizeof(Elf32_Shdr); ++i)
        elf.bytes[start + i] = static_cast<char>(random());
      ReadElf read;
      readBytes(elf.bytes, &read);
      EXPECT_FALSE(read.ok) << fixture.folder << " round " << round;
      // Which reason comes up depends on the bytes, so only its presence is checked.
      EXPECT_FALSE(read.why.empty());
    }
  }
}

TEST(BrokenElf, FilesThatAreNoElf) {
  // The magic is written as two literals because a hex escape takes in every hex digit that
  // follows, and the 'E' would become part of it. Three bytes of it are not recognised as ELF; all
  // four are, and then the rest of the header is missing.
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
  // All other identity fields are valid and the machine is MIPS, so the class is the only ground
  // for refusal. At 64 bytes it is also longer than a 32-bit header, so it can't count as cut
  // short.
  Elf64_Ehdr header{};
  memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_MIPS;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  ReadElf read;
  readBytes(std::string(reinterpret_cast<const char*>(&header), sizeof header), &read);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.why, "a 64-bit ELF");
}

TEST(BrokenElf, ADirectory) {
  TempDir dir;
  // A directory can be opened for reading although it can't be read like a file, so the reader has
  // to look at the file type and give that as the reason.
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ReadElf read;
  read.read(fd);
  close(fd);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.why, "not a regular file");
}

TEST(BrokenElf, TheReasonFitsItsBuffer) {
  // The file is empty, so the full reason would be "not an ELF file". The reader is called
  // directly because ReadElf always passes a buffer of 80 bytes.
  const int fd = memfd_create("elf", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto symbols = std::make_unique<ElfSymbols>();
  ElfSegments segments{};
  // Filled beforehand, so the comparison can only succeed if the reader wrote the text. Of the
  // five bytes four hold text and one the terminator, which cuts the reason to "not ".
  char why[5] = "....";
  EXPECT_FALSE(readElfFile(fd, symbols.get(), &segments, why, sizeof why));
  EXPECT_STREQ(why, "not ");
  // A caller that wants no reason may pass a null buffer of size 0; the read must still fail in
  // the normal way.
  EXPECT_FALSE(readElfFile(fd, symbols.get(), &segments, nullptr, 0));
  close(fd);
}

// ---- Names -------------------------------------------------------------------------------------

// Joining a flash function's name with the names after it makes one too long to keep whole.
TEST(ElfNames, ALongNameKeepsItsFirst99Characters) {
  REQUIRE_FIXTURES();
  ElfBytes elf = fixtureBytes(kElfFixtures[2]);
  // Read before the names are changed. The changes below touch only the string table, so the entry
  // and its st_name stay valid.
  const Elf32_Sym function = elf.get<Elf32_Sym>(elf.flashFunctionAt());
  const Elf32_Shdr names = elf.names();
  const size_t start = names.sh_offset + function.st_name;
  size_t end = start;
  // Turns each terminator in the first 150 bytes into '_', so "main", "foo" become "main_foo_" and
  // so on. The name now has at least 150 characters and ends at the next zero byte after them.
  while (end - start < 150) {
    if (elf.bytes[end] == '\0') elf.bytes[end] = '_';
    ++end;
  }
  const std::string longName = elf.bytes.substr(start, elf.bytes.find('\0', start) - start);
  // Makes sure the name is longer than the reader can keep, or the test would show nothing about
  // cutting.
  ASSERT_GT(longName.size(), kElfNameSize - 1);

  ReadElf read;
  readBytes(elf.bytes, &read);
  ASSERT_TRUE(read.ok) << read.why;
  const uint32_t address = function.st_value & ~1u;
  bool found = false;
  for (unsigned i = 0; i < read.symbols->count; ++i) {
    const ElfSymbol& symbol = read.symbols->symbol[i];
    // The reader clears bit 0 of the address, so the expected one is cleared too. Several
    // functions may share it, which is why the loop looks for any match and doesn't stop at the
    // first function there.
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
  // The function returns a value, so ASSERT is not possible: the failure is recorded here and the
  // empty list is returned below.
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return records;
  // The record and the reader both outlive the loop, since in Intel HEX an extended address record
  // applies to the data records that follow it.
  HexRecord record;
  HexRecordReader reader;
  // Any non-zero result ends the list, whatever its cause.
  while (reader.importHexRecord(file, &record) == 0) {
    if (record.wordCount == 0) continue;
    Record bytes{record.address, {}};
    // Splits each word into bytes from the lowest up, the order in which a little-endian PIC32 has
    // them in flash: 0x12345678 gives 78 56 34 12.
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
  // A physical address, to be relied on only when `same` is false.
  uint32_t firstDifference;
};

// Runs the check in its required order: start once, compare each record in the order given, then
// finish, which also accounts for the ELF bytes that no record covered.
Verdict checkBuild(const std::vector<Record>& records, const ElfSegments& segments) {
  // Being static, it still holds the previous check when the next one begins, so startBuildCheck
  // has to reset all of it.
  static BuildCheck check; // too large for the stack
  startBuildCheck(&check);
  for (const Record& record : records)
    compareHexBytes(&check, segments, record.address, record.bytes.data(),
                    static_cast<unsigned>(record.bytes.size()));
  // The starting value lies outside flash, so a difference reported without an address stands out
  // in the tests.
  Verdict verdict{false, 0xDEADBEEF};
  verdict.same = finishBuildCheck(&check, segments, &verdict.firstDifference);
  return verdict;
}

class BuildCheckTest : public testing::Test {
protected:
  void SetUp() override {
    REQUIRE_FIXTURES();
    for (const ElfFixture& fixture : kElfFixtures) {
      // Held by pointer because a ReadElf can be neither copied nor moved, which a vector of the
      // objects themselves would need in order to grow.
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
    // One comparison checks both ends: an address below the run wraps to a huge unsigned number.
    // For a run at 0x1FC00498, the address 0x1FC00000 gives 0xFFFFFB68, which is not below the
    // size.
    for (const FlashRun& run : runsOf(segments(fixture)))
      if (physical - run.physicalAddress < run.size) return true;
    return false;
  }

  // Both vectors run parallel to kElfFixtures, so one index selects a fixture, its ELF file and
  // its HEX records.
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
      // Passed without a mask, so this also requires the address to be physical and not a kseg0 or
      // kseg1 one.
      EXPECT_TRUE(inFlash(verdict.firstDifference)) << hexAddress(verdict.firstDifference);
    }
  }
}

// The bytes at kseg0 or kseg1 addresses, and beside them bytes outside flash, which the ELF
// need not hold.
TEST_F(BuildCheckTest, AddressesAsTheirPhysicalOnesOnlyFlashCompared) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    std::vector<Record> records;
    // Taken by value, so the fixture's own records keep their addresses.
    for (Record record : records_[i]) {
      // Moves every record to kseg1, whatever form it had: 0x1D000000 becomes 0xBD000000. The
      // verdict must not change, because the check compares physical addresses.
      record.address = (record.address & kPhysicalAddressMask) | 0xA0000000;
      records.push_back(record);
    }
    records.push_back({0x1F800000, {1, 2, 3, 4}});             // peripheral registers
    records.push_back({0x00000000, {5, 6, 7, 8}});             // RAM
    // The two bytes end at 0x1CFFFFFF, right below 0x1D000000, so a lower bound that is off by one
    // would show. This record and the next also have lengths that are no multiple of a word.
    records.push_back({0x1CFFFFFE, {9, 9}});                   // below program flash
    records.push_back({0x1FC10000, {10, 10, 10}});             // above boot flash
    records.insert(records.begin(), Record{0x9D200000, {11}}); // above program flash, kseg0
    const Verdict verdict = checkBuild(records, segments(i));
    EXPECT_TRUE(verdict.same) << kElfFixtures[i].folder << ": first difference at "
                              << hexAddress(verdict.firstDifference);
  }
}

TEST_F(BuildCheckTest, AByteChangedIsTheFirstDifference) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    std::vector<Record> records = records_[i];
    // From the middle of the file, so equal records come before and after it. It must hold at
    // least six bytes for the index below.
    Record& changed = records[records.size() / 2];
    changed.bytes[5] ^= 0x40;
    // The byte's own address is expected, five past the record's start, and not the start of the
    // record.
    const uint32_t expected = (changed.address + 5) & kPhysicalAddressMask;
    const Verdict verdict = checkBuild(records, segments(i));
    EXPECT_FALSE(verdict.same) << kElfFixtures[i].folder;
    EXPECT_EQ(hexAddress(verdict.firstDifference), hexAddress(expected)) << kElfFixtures[i].folder;
  }
}

// The HEX file's record order, not the addresses: the fixtures have boot flash records first.
TEST_F(BuildCheckTest, TheFirstDifferenceInRecordOrder) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    std::vector<Record> records = records_[i];
    // Three records are changed, and the first in the file must win. As it lies in boot flash,
    // above program flash, a check that went by the lowest address would report another one.
    records.front().bytes[0] ^= 1;
    records.back().bytes[1] ^= 1;
    records[records.size() / 2].bytes[2] ^= 1;
    const Verdict verdict = checkBuild(records, segments(i));
    EXPECT_FALSE(verdict.same);
    EXPECT_EQ(hexAddress(verdict.firstDifference),
              hexAddress(records.front().address & kPhysicalAddressMask))
        << kElfFixtures[i].folder;
  }
}

TEST_F(BuildCheckTest, AMissingRecordIsTheLowestDifference) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    std::vector<Record> records = records_[i];
    const size_t late = records.size() - 2;
    const size_t early = records.size() / 3;
    // Both addresses are noted before the records are erased.
    const uint32_t lateAddress = records[late].address & kPhysicalAddressMask;
    const uint32_t earlyAddress = records[early].address & kPhysicalAddressMask;
    // The later record goes first, since erasing the earlier one would shift it to another index.
    records.erase(records.begin() + static_cast<long>(late));
    records.erase(records.begin() + static_cast<long>(early));
    const Verdict verdict = checkBuild(records, segments(i));
    EXPECT_FALSE(verdict.same);
    // Missing bytes can only be known once all records are in, and they are then reported by
    // address and not by file order. The record earlier in the file may well have the higher
    // address, hence the minimum.
    EXPECT_EQ(hexAddress(verdict.firstDifference), hexAddress(std::min(lateAddress, earlyAddress)))
        << kElfFixtures[i].folder;
  }
}

TEST_F(BuildCheckTest, ADifferenceFoundBeatsALowerMissingByte) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    std::vector<Record> records = records_[i];
    // Finds the lowest record by physical address, which need not be the first in the file.
    auto lowest =
        std::min_element(records.begin(), records.end(), [](const Record& a, const Record& b) {
          return (a.address & kPhysicalAddressMask) < (b.address & kPhysicalAddressMask);
        });
    records.erase(lowest);
    // Taken only after the erase, which moves elements and would leave an earlier reference
    // pointing at the wrong record or past the end.
    Record& changed = records.back();
    changed.bytes.back() ^= 0x80;
    // The last byte of the record: 16 bytes starting at an address ending in 0x10 give one ending
    // in 0x1F.
    const uint32_t expected =
        (changed.address + static_cast<uint32_t>(changed.bytes.size()) - 1) & kPhysicalAddressMask;
    const Verdict verdict = checkBuild(records, segments(i));
    EXPECT_FALSE(verdict.same);
    // A wrong byte is noticed while the records are compared, a missing one only at the end, so
    // the wrong byte is reported even though the missing ones lie lower.
    EXPECT_EQ(hexAddress(verdict.firstDifference), hexAddress(expected)) << kElfFixtures[i].folder;
  }
}

// A record in flash where the ELF has no loadable byte: the HEX file holds more than the build.
TEST_F(BuildCheckTest, AByteTheElfLacksDiffers) {
  for (size_t i = 0; i < std::size(kElfFixtures); ++i) {
    // One address near the end of program flash and one high in boot flash, both inside the
    // compared ranges.
    for (uint32_t address : {0x1D1FFFF0u, 0x1FC0FF00u}) {
      // Confirms first that no fixture has bytes there; otherwise the record might be compared
      // with real contents and the test would mean something else.
      for (uint32_t byte = 0; byte < 4; ++byte)
        ASSERT_FALSE(held(i, address + byte))
            << kElfFixtures[i].folder << " " << hexAddress(address);
      std::vector<Record> records = records_[i];
      // 0xFF is what erased flash reads as, but a record that spells it out must still count as a
      // difference when the ELF has nothing there. The insertion needs at least three records
      // before it.
      records.insert(records.begin() + 3, Record{address, {0xFF, 0xFF, 0xFF, 0xFF}});
      const Verdict verdict = checkBuild(records, segments(i));
      EXPECT_FALSE(verdict.same);
      EXPECT_EQ(hexAddress(verdict.firstDifference), hexAddress(address)) << kElfFixtures[i].folder;
    }
  }
}

// The image stays with the read, not with the descriptor.
TEST_F(BuildCheckTest, TheDescriptorMayBeClosedAndTheReadReleased) {
  ReadElf elf;
  const std::string path = kElfFixtures[1].file(".elf");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  lseek(fd, 1000, SEEK_SET); // the file is read from its start wherever the descriptor stands
  elf.read(fd);
  close(fd);
  ASSERT_TRUE(elf.ok) << elf.why;
  // The descriptor is already closed here, so the comparison has to work from the image that the
  // read kept.
  EXPECT_TRUE(checkBuild(records_[1], elf.segments).same);
  closeElfFile(&elf.segments);
  EXPECT_EQ(elf.segments.elf, nullptr);
  EXPECT_EQ(elf.segments.count, 0u);
  closeElfFile(&elf.segments); // a second time does nothing
  // With no segments left, every flash record of the HEX file is a byte the ELF lacks, so the same
  // records that matched above now differ. The destructor will release the object once more, which
  // the call above shows to be harmless.
  EXPECT_FALSE(checkBuild(records_[1], elf.segments).same);
}

} // namespace
