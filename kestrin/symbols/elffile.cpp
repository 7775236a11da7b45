// The ELF file read with libelf within its limits, and the check that it is the HEX file's build.
#include "symbols/elffile.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "symbols/elfsections.h"
#include "symbols/runlookup.h"

namespace {

// st_other's upper bits on MIPS, as binutils' include/elf/mips.h defines them: MIPS16 sets all
// four, microMIPS only the top two as 10.
constexpr uint8_t kStoMips16 = 0xF0;
constexpr uint8_t kStoMipsIsa = 0xC0;
constexpr uint8_t kStoMicroMips = 0x80;

constexpr uint32_t kIsaBit = 1; // set in the address of MIPS16e and microMIPS code

constexpr uint32_t kNotInFlash = ~0u;

// The bit of a flash byte in BuildCheck::given: program flash first, boot flash after it.
uint32_t flashBit(uint32_t physical) {
  if (physical - kProgramFlashStart < kProgramFlashSize) return physical - kProgramFlashStart;
  if (physical - kBootFlashStart < kBootFlashSize)
    return kProgramFlashSize + (physical - kBootFlashStart);
  return kNotInFlash;
}

bool inFlash(uint32_t physical) {
  return flashBit(physical) != kNotInFlash;
}

// Whether [offset, offset + size) lies within a file of `fileSize` bytes, without overflow.
bool withinFile(uint64_t offset, uint64_t size, size_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

// Little-endian fields of the headers, as the file holds them, before libelf sees it.
uint16_t field16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
uint32_t field32(const uint8_t* bytes) {
  return static_cast<uint32_t>(field16(bytes)) | static_cast<uint32_t>(field16(bytes + 2)) << 16;
}

// What a read has open, and what the steps below have learnt of the file.
struct Reading {
  int fd;
  Elf* elf;
  size_t size; // of the file
  uint8_t raw[sizeof(Elf32_Ehdr)];
  size_t rawSize; // of the header, less when the file is shorter
  GElf_Ehdr header;
  size_t programHeaders;
  size_t sections;
  char reason[96]; // a reason composed with its numbers
};

// Whether `count` bytes at `offset` were read whole.
bool readAt(int fd, uint64_t offset, void* into, size_t count) {
  uint8_t* to = static_cast<uint8_t*>(into);
  for (size_t done = 0; done < count;) {
    const ssize_t got = pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// 6700000 as "6,700,000".
void groupDigits(uint64_t value, char* text, size_t size) {
  char digits[24];
  const int length =
      snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  size_t at = 0;
  for (int i = 0; i < length && at + 1 < size; ++i) {
    if (i != 0 && (length - i) % 3 == 0 && at + 2 < size) text[at++] = ',';
    text[at++] = digits[i];
  }
  text[at] = '\0';
}

// "6,700,000 section headers, more than 65,536".
const char* tooMany(Reading* reading, const char* before, uint64_t count, const char* what,
                    uint64_t limit) {
  char claimed[32];
  char most[32];
  groupDigits(count, claimed, sizeof claimed);
  groupDigits(limit, most, sizeof most);
  snprintf(reading->reason, sizeof reading->reason, "%s%s %s, more than %s", before, claimed, what,
           most);
  return reading->reason;
}

const char* readHead(int fd, Reading* reading) {
  struct stat status;
  if (fstat(fd, &status) != 0) return "unreadable";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  reading->fd = fd;
  reading->size = static_cast<size_t>(status.st_size);
  reading->rawSize = std::min(reading->size, sizeof reading->raw);
  if (!readAt(fd, 0, reading->raw, reading->rawSize)) return "unreadable";
  return nullptr;
}

// From the bytes themselves: to libelf a file shorter than its header is no ELF file at all.
const char* checkIdentity(const Reading& reading) {
  const uint8_t* ident = reading.raw;
  if (reading.rawSize < SELFMAG || memcmp(ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
  if (reading.rawSize < EI_NIDENT) return "cut short";
  if (ident[EI_CLASS] == ELFCLASS64) return "a 64-bit ELF";
  if (ident[EI_CLASS] != ELFCLASS32) return "an unknown ELF class";
  if (ident[EI_DATA] == ELFDATA2MSB) return "big-endian";
  if (ident[EI_DATA] != ELFDATA2LSB) return "an unknown byte order";
  if (ident[EI_VERSION] != EV_CURRENT) return "an unknown ELF version";
  if (reading.rawSize < sizeof(Elf32_Ehdr)) return "cut short";
  return nullptr;
}

// libelf allocates for every section header as it opens a file, and reads every program header
// at once, so their counts are checked first: the header's own or, past what its fields hold,
// those in section 0. A count over its limit is refused before the file's size is looked at,
// which a file that holds them all would pass.
const char* checkHeaderCounts(Reading* reading) {
  const uint8_t* raw = reading->raw;
  const uint32_t programOffset = field32(raw + offsetof(Elf32_Ehdr, e_phoff));
  const uint32_t sectionOffset = field32(raw + offsetof(Elf32_Ehdr, e_shoff));
  uint64_t programs = field16(raw + offsetof(Elf32_Ehdr, e_phnum));
  uint64_t sections = field16(raw + offsetof(Elf32_Ehdr, e_shnum));
  if (sectionOffset != 0 && (sections == 0 || programs == PN_XNUM)) {
    uint8_t first[sizeof(Elf32_Shdr)];
    if (!withinFile(sectionOffset, sizeof first, reading->size) ||
        !readAt(reading->fd, sectionOffset, first, sizeof first))
      return "cut short";
    if (sections == 0) sections = field32(first + offsetof(Elf32_Shdr, sh_size));
    if (programs == PN_XNUM) programs = field32(first + offsetof(Elf32_Shdr, sh_info));
  }
  if (sections > kMaxElfSectionHeaders)
    return tooMany(reading, "", sections, "section headers", kMaxElfSectionHeaders);
  if (programs > kMaxElfProgramHeaders)
    return tooMany(reading, "", programs, "program headers", kMaxElfProgramHeaders);
  if (sectionOffset != 0 &&
      !withinFile(sectionOffset, sections * sizeof(Elf32_Shdr), reading->size))
    return "cut short";
  if (programs != 0 && !withinFile(programOffset, programs * sizeof(Elf32_Phdr), reading->size))
    return "cut short";
  return nullptr;
}

// libelf reads from `fd` only what is asked of it, until elf_end.
const char* openElf(Reading* reading) {
  if (elf_version(EV_CURRENT) == EV_NONE) return elf_errmsg(-1);
  reading->elf = elf_begin(reading->fd, ELF_C_READ, nullptr);
  if (reading->elf == nullptr) return elf_errmsg(-1);
  return nullptr;
}

const char* readHeader(Reading* reading) {
  if (elf_kind(reading->elf) != ELF_K_ELF) return "not an ELF file";
  if (gelf_getehdr(reading->elf, &reading->header) == nullptr) return elf_errmsg(-1);
  if (reading->header.e_machine != EM_MIPS) return "not a MIPS ELF";
  return nullptr;
}

// libelf quietly counts only the headers that the file holds, so its counts are checked
// against the header's own and against the file's size.
const char* checkProgramHeaders(Reading* reading) {
  const GElf_Ehdr& header = reading->header;
  if (header.e_phnum == 0) return nullptr;
  if (elf_getphdrnum(reading->elf, &reading->programHeaders) != 0) return "cut short";
  if (header.e_phnum != PN_XNUM && reading->programHeaders != header.e_phnum) return "cut short";
  if (header.e_phentsize != sizeof(Elf32_Phdr)) return "program headers of an unknown size";
  if (!withinFile(header.e_phoff, uint64_t{reading->programHeaders} * sizeof(Elf32_Phdr),
                  reading->size))
    return "cut short";
  return nullptr;
}

const char* checkSectionHeaders(Reading* reading) {
  const GElf_Ehdr& header = reading->header;
  if (header.e_shoff == 0) return nullptr;
  if (elf_getshdrnum(reading->elf, &reading->sections) != 0) return "cut short";
  if (header.e_shnum != 0 && reading->sections != header.e_shnum) return "cut short";
  // With more sections than e_shnum holds, the count is in the first section header.
  const uint64_t headers = std::max<uint64_t>(reading->sections, 1);
  if (header.e_shentsize != sizeof(Elf32_Shdr)) return "section headers of an unknown size";
  if (!withinFile(header.e_shoff, headers * sizeof(Elf32_Shdr), reading->size)) return "cut short";
  return nullptr;
}

// The part of a loadable segment that lies in one flash region.
struct FlashSegment {
  uint64_t physical;
  uint64_t fileOffset;
  uint64_t size;
};

struct FlashSegments {
  FlashSegment segment[kMaxElfFlashSegments];
  unsigned count;
};

const char* addFlashPart(const GElf_Phdr& program, const FlashRegion& region,
                         FlashSegments* segments) {
  const uint64_t start = program.p_paddr & kPhysicalAddressMask;
  const uint64_t partStart = std::max<uint64_t>(start, region.start);
  const uint64_t partEnd =
      std::min<uint64_t>(start + program.p_filesz, uint64_t{region.start} + region.size);
  if (partStart >= partEnd) return nullptr;
  if (segments->count == kMaxElfFlashSegments) return "more than 64 loadable segments in flash";
  segments->segment[segments->count++] = {partStart, program.p_offset + (partStart - start),
                                          partEnd - partStart};
  return nullptr;
}

const char* readFlashSegments(const Reading& reading, FlashSegments* segments) {
  segments->count = 0;
  for (size_t i = 0; i < reading.programHeaders; ++i) {
    GElf_Phdr program;
    if (gelf_getphdr(reading.elf, static_cast<int>(i), &program) == nullptr) return elf_errmsg(-1);
    if (program.p_type != PT_LOAD || program.p_filesz == 0) continue;
    const unsigned before = segments->count;
    for (const FlashRegion& region : kFlashRegions) {
      const char* reason = addFlashPart(program, region, segments);
      if (reason != nullptr) return reason;
    }
    if (segments->count != before && !withinFile(program.p_offset, program.p_filesz, reading.size))
      return "loadable segment outside the file";
  }
  return nullptr;
}

constexpr uint64_t kFlashBytes = uint64_t{kProgramFlashSize} + kBootFlashSize;

// Whether `run` follows `last` in flash and in the file, so that both are one.
bool continues(const ElfFlashRun& last, const ElfFlashRun& run) {
  return run.physicalAddress == last.physicalAddress + last.size &&
         run.fileOffset == last.fileOffset + last.size;
}

// The bytes of `section` that `segment` loads, if any, joined to the piece before when they
// follow it, as the sections of a linked file mostly do. Pieces that share no byte fit in
// flash, so more bytes than flash holds are an overlap, and the pieces stay within its size.
const char* addFlashRun(const GElf_Shdr& section, const FlashSegment& segment, uint64_t* bytes,
                        ElfSegments* runs) {
  const uint64_t start = std::max<uint64_t>(section.sh_offset, segment.fileOffset);
  const uint64_t end =
      std::min<uint64_t>(section.sh_offset + section.sh_size, segment.fileOffset + segment.size);
  if (start >= end) return nullptr;
  *bytes += end - start;
  if (*bytes > kFlashBytes) return "loadable bytes overlap in flash";
  const ElfFlashRun run = {static_cast<uint32_t>(segment.physical + (start - segment.fileOffset)),
                           static_cast<uint32_t>(end - start), static_cast<uint32_t>(start), 0};
  if (!runs->run.empty() && continues(runs->run.back(), run))
    runs->run.back().size += run.size;
  else
    runs->run.push_back(run);
  return nullptr;
}

// One byte of flash has one value in a HEX file, so runs must not share one; runs that follow
// each other in flash and in the file become one.
const char* sortFlashRuns(ElfSegments* runs) {
  std::vector<ElfFlashRun>& all = runs->run;
  std::sort(all.begin(), all.end(), [](const ElfFlashRun& a, const ElfFlashRun& b) {
    return a.physicalAddress < b.physicalAddress;
  });
  size_t kept = 0;
  for (const ElfFlashRun& run : all) {
    ElfFlashRun* last = kept == 0 ? nullptr : &all[kept - 1];
    if (last != nullptr && run.physicalAddress - last->physicalAddress < last->size)
      return "loadable bytes overlap in flash";
    if (last != nullptr && continues(*last, run))
      last->size += run.size;
    else
      all[kept++] = run;
  }
  all.resize(kept);
  all.shrink_to_fit();
  return nullptr;
}

// The runs' bytes, copied from the file one run after the other.
const char* copyFlashBytes(const Reading& reading, ElfSegments* runs) {
  uint64_t total = 0;
  for (ElfFlashRun& run : runs->run) {
    run.byteOffset = static_cast<uint32_t>(total);
    total += run.size;
  }
  runs->bytes.resize(total);
  for (const ElfFlashRun& run : runs->run)
    if (!readAt(reading.fd, run.fileOffset, runs->bytes.data() + run.byteOffset, run.size))
      return "cut short";
  return nullptr;
}

const char* readFlashRuns(const Reading& reading, ElfSegments* runs) {
  FlashSegments segments;
  const char* reason = readFlashSegments(reading, &segments);
  if (reason != nullptr) return reason;
  uint64_t bytes = 0;
  for (Elf_Scn* scn = elf_nextscn(reading.elf, nullptr); scn != nullptr;
       scn = elf_nextscn(reading.elf, scn)) {
    GElf_Shdr section;
    if (gelf_getshdr(scn, &section) == nullptr) return elf_errmsg(-1);
    if ((section.sh_flags & SHF_ALLOC) == 0 || section.sh_type == SHT_NOBITS) continue;
    for (unsigned i = 0; i < segments.count; ++i) {
      reason = addFlashRun(section, segments.segment[i], &bytes, runs);
      if (reason != nullptr) return reason;
    }
  }
  reason = sortFlashRuns(runs);
  return reason != nullptr ? reason : copyFlashBytes(reading, runs);
}

// A section's data as libelf gives it, checked to be what its header places in the file.
const char* sectionData(Elf_Scn* section, const GElf_Shdr& header, Elf_Type type, size_t fileSize,
                        const char* outside, Elf_Data** data) {
  if (!withinFile(header.sh_offset, header.sh_size, fileSize)) return outside;
  *data = elf_getdata(section, nullptr);
  if (*data == nullptr) return elf_errmsg(-1);
  if ((*data)->d_type != type || (*data)->d_size != header.sh_size ||
      ((*data)->d_buf == nullptr && header.sh_size != 0))
    return type == ELF_T_SYM ? "unreadable symbol table" : "unreadable symbol names";
  return nullptr;
}

// The symbol table and its names.
struct SymbolTable {
  Elf_Data* symbols;
  size_t count;
  const char* names;
  size_t namesSize;
  size_t terminated; // the names that begin below this offset end within the table
};

const char* openSymbolTable(Reading* reading, SymbolTable* table) {
  GElf_Shdr header;
  Elf_Scn* section = findSymbolTable(reading->elf, &header);
  if (section == nullptr) return "no symbol table";
  if (header.sh_entsize != sizeof(Elf32_Sym)) return "symbol table of an unknown entry size";
  if (header.sh_size / sizeof(Elf32_Sym) > kMaxElfSymbolTable)
    return tooMany(reading, "a symbol table of ", header.sh_size / sizeof(Elf32_Sym), "symbols",
                   kMaxElfSymbolTable);
  const char* reason = sectionData(section, header, ELF_T_SYM, reading->size,
                                   "symbol table outside the file", &table->symbols);
  if (reason != nullptr) return reason;
  table->count = header.sh_size / sizeof(Elf32_Sym);

  GElf_Shdr namesHeader;
  Elf_Scn* names = header.sh_link != 0 && header.sh_link < reading->sections
                       ? elf_getscn(reading->elf, header.sh_link)
                       : nullptr;
  if (names == nullptr || gelf_getshdr(names, &namesHeader) == nullptr ||
      namesHeader.sh_type != SHT_STRTAB)
    return "symbol names without a string table";
  if (namesHeader.sh_size > kMaxElfSymbolNames)
    return tooMany(reading, "symbol names of ", namesHeader.sh_size, "bytes", kMaxElfSymbolNames);
  Elf_Data* data = nullptr;
  reason = sectionData(names, namesHeader, ELF_T_BYTE, reading->size,
                       "symbol names outside the file", &data);
  if (reason != nullptr) return reason;
  table->names = static_cast<const char*>(data->d_buf);
  table->namesSize = data->d_size;
  table->terminated = table->namesSize;
  while (table->terminated > 0 && table->names[table->terminated - 1] != '\0')
    --table->terminated;
  return nullptr;
}

const char* checkName(const SymbolTable& table, const GElf_Sym& symbol) {
  if (symbol.st_name >= table.namesSize) return "symbol name outside the string table";
  if (symbol.st_name >= table.terminated) return "symbol name without terminator";
  return nullptr;
}

bool isKept(const GElf_Sym& symbol) {
  const unsigned type = GELF_ST_TYPE(symbol.st_info);
  if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) return false;
  // Absolute symbols are the linker script's values, not code or data of a section.
  if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) return false;
  return inFlash(static_cast<uint32_t>(symbol.st_value & ~kIsaBit) & kPhysicalAddressMask);
}

SymbolKind kindOf(const GElf_Sym& symbol) {
  switch (GELF_ST_TYPE(symbol.st_info)) {
  case STT_FUNC: return SymbolKind::kFunction;
  case STT_OBJECT: return SymbolKind::kObject;
  default: return SymbolKind::kLabel;
  }
}

ElfSymbol elfSymbolOf(const SymbolTable& table, const GElf_Sym& symbol) {
  ElfSymbol kept;
  kept.address = static_cast<uint32_t>(symbol.st_value & ~kIsaBit);
  kept.size = static_cast<uint32_t>(symbol.st_size);
  kept.kind = kindOf(symbol);
  kept.isa = symbolIsaOf(symbol.st_other);
  kept.local = GELF_ST_BIND(symbol.st_info) == STB_LOCAL;
  const char* name = table.names + symbol.st_name;
  const size_t length = strnlen(name, kElfNameSize - 1);
  memcpy(kept.name, name, length);
  kept.name[length] = '\0';
  return kept;
}

// Every name is checked, of kept symbols or not: a table with one name out of place is broken.
const char* readSymbols(Reading* reading, ElfSymbols* symbols, const ElfSymbolVisitor* visitor) {
  ElfSymbolRow* rows = symbols->sortRows;
  SymbolTable table;
  const char* reason = openSymbolTable(reading, &table);
  if (reason != nullptr) return reason;
  unsigned count = 0;
  for (size_t i = 0; i < table.count; ++i) {
    GElf_Sym symbol;
    if (gelf_getsym(table.symbols, static_cast<int>(i), &symbol) == nullptr)
      return "unreadable symbol table";
    reason = checkName(table, symbol);
    if (reason != nullptr) return reason;
    if (visitor != nullptr)
      visitor->visit(visitor->context, symbol, table.names + symbol.st_name,
                     static_cast<uint32_t>(i));
    if (!isKept(symbol)) continue;
    if (count == kMaxElfSymbols) return "more than 16384 symbols in flash";
    const uint32_t address = static_cast<uint32_t>(symbol.st_value & ~kIsaBit);
    rows[count++] = {address & kPhysicalAddressMask, static_cast<uint32_t>(i)};
  }
  std::sort(rows, rows + count);
  for (unsigned i = 0; i < count; ++i) {
    GElf_Sym symbol;
    gelf_getsym(table.symbols, static_cast<int>(rows[i].index), &symbol);
    symbols->symbol[i] = elfSymbolOf(table, symbol);
  }
  symbols->count = count;
  return nullptr;
}

const char* readAll(int fd, Reading* reading, ElfSymbols* symbols, ElfSegments* segments,
                    const ElfSymbolVisitor* visitor) {
  const char* reason = readHead(fd, reading);
  if (reason == nullptr) reason = checkIdentity(*reading);
  if (reason == nullptr) reason = checkHeaderCounts(reading);
  if (reason == nullptr) reason = openElf(reading);
  if (reason == nullptr) reason = readHeader(reading);
  if (reason == nullptr) reason = checkProgramHeaders(reading);
  if (reason == nullptr) reason = checkSectionHeaders(reading);
  if (reason == nullptr) reason = readFlashRuns(*reading, segments);
  if (reason == nullptr) reason = readSymbols(reading, symbols, visitor);
  return reason;
}

// Marks the `count` flash bytes from `bit` on as given.
void markGiven(BuildCheck* check, uint32_t bit, uint32_t count) {
  for (; count != 0 && bit % 8 != 0; ++bit, --count)
    check->given[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  memset(check->given + bit / 8, 0xFF, count / 8);
  bit += count / 8 * 8;
  for (count %= 8; count != 0; ++bit, --count)
    check->given[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

bool isGiven(const BuildCheck& check, uint32_t bit) {
  return (check.given[bit / 8] >> (bit % 8) & 1) != 0;
}

// How many of the `count` flash bytes from `bit` on were given before the first that was not.
uint32_t givenBefore(const BuildCheck& check, uint32_t bit, uint32_t count) {
  uint32_t done = 0;
  for (; done < count && (bit + done) % 8 != 0; ++done)
    if (!isGiven(check, bit + done)) return done;
  for (; count - done >= 8 && check.given[(bit + done) / 8] == 0xFF; done += 8) {
  }
  for (; done < count; ++done)
    if (!isGiven(check, bit + done)) return done;
  return count;
}

// Clears the bits of the runs' bytes: bits of other bytes are set only by a difference, and
// never read.
void clearRunBits(BuildCheck* check, const ElfSegments& segments) {
  for (const ElfFlashRun& run : segments.run) {
    const uint32_t bit = flashBit(run.physicalAddress);
    const uint32_t first = bit / 8;
    memset(check->given + first, 0, (bit + run.size + 7) / 8 - first);
  }
}

void noteDifference(BuildCheck* check, uint32_t physical) {
  check->differs = true;
  check->firstDifference = physical;
}

// The bytes of one flash region from `physical` on, compared with the runs that hold them.
void compareFlashBytes(BuildCheck* check, const ElfSegments& segments, uint32_t physical,
                       const uint8_t* bytes, uint32_t count) {
  while (count != 0 && !check->differs) {
    const ElfFlashRun* run =
        findRunFrom(segments.run, &ElfFlashRun::physicalAddress, physical, &check->run);
    if (run == nullptr) {
      markGiven(check, flashBit(physical), 1);
      noteDifference(check, physical);
      return;
    }
    const uint32_t offset = physical - run->physicalAddress;
    const uint32_t length = std::min(count, run->size - offset);
    const uint8_t* elf = segments.bytes.data() + run->byteOffset + offset;
    const uint32_t same =
        static_cast<uint32_t>(std::mismatch(bytes, bytes + length, elf).first - bytes);
    markGiven(check, flashBit(physical), same < length ? same + 1 : length);
    if (same < length) noteDifference(check, physical + same);
    physical += length;
    bytes += length;
    count -= length;
  }
}

} // namespace

const ElfFlashRun* runHolding(const ElfSegments& runs, uint32_t physical) {
  return findRun(runs.run, &ElfFlashRun::physicalAddress, physical);
}

SymbolIsa symbolIsaOf(uint8_t other) {
  if ((other & kStoMips16) == kStoMips16) return SymbolIsa::kMips16e;
  if ((other & kStoMipsIsa) == kStoMicroMips) return SymbolIsa::kMicroMips;
  return SymbolIsa::kMips32;
}

bool readElfFile(int fd, ElfSymbols* symbols, ElfSegments* segments, char* why, size_t whySize,
                 const ElfSymbolVisitor* visitor) {
  symbols->count = 0;
  closeElfFile(segments);
  Reading reading = {};
  const char* reason = readAll(fd, &reading, symbols, segments, visitor);
  if (reason != nullptr && whySize != 0) snprintf(why, whySize, "%s", reason);
  elf_end(reading.elf);
  if (reason == nullptr) return true;
  symbols->count = 0;
  closeElfFile(segments);
  return false;
}

void closeElfFile(ElfSegments* segments) {
  *segments = {}; // gives the vectors' memory back
}

void startBuildCheck(BuildCheck* check, const ElfSegments& segments) {
  clearRunBits(check, segments);
  check->differs = false;
  check->firstDifference = 0;
  check->run = 0;
}

void compareHexBytes(BuildCheck* check, const ElfSegments& segments, uint32_t physicalAddress,
                     const uint8_t* bytes, unsigned count) {
  // A byte at a time outside flash, a flash region's bytes at once.
  for (unsigned i = 0; i < count && !check->differs;) {
    const uint32_t physical = (physicalAddress + i) & kPhysicalAddressMask;
    const FlashRegion* region = nullptr;
    for (const FlashRegion& flash : kFlashRegions)
      if (physical - flash.start < flash.size) region = &flash;
    if (region == nullptr) {
      ++i;
      continue;
    }
    const uint32_t length = std::min(count - i, region->start + region->size - physical);
    compareFlashBytes(check, segments, physical, bytes + i, length);
    i += length;
  }
}

bool finishBuildCheck(BuildCheck* check, const ElfSegments& segments, uint32_t* firstDifference) {
  // The runs are in address order, so the first byte missing is the lowest.
  for (size_t r = 0; r < segments.run.size() && !check->differs; ++r) {
    const ElfFlashRun& run = segments.run[r];
    const uint32_t given = givenBefore(*check, flashBit(run.physicalAddress), run.size);
    if (given < run.size) noteDifference(check, run.physicalAddress + given);
  }
  if (!check->differs) return true;
  *firstDifference = check->firstDifference;
  return false;
}
