// The linker map read into headings and instruction-set regions.
#include "symbols/mapfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "symbols/addresses.h"

namespace {

// Which part of the linker's report the reader is in; only the headings change it.
enum MapState : unsigned {
  kIdle = 0,
  kKseg0Program = 1,
  kKseg0Boot = 2,
  kExceptionMemory = 4,
  kKseg1Boot = 8,
  kKseg1Data = 16,
  kTextSymbols = 32,
  kMemoryMap = 64,
};

struct Heading {
  const char* text;
  MapState state;
};

// Tried in this order, each as the beginning of a normalised line.
constexpr Heading headings[] = {
    {"kseg0 Program-Memory Usage", kKseg0Program},
    {"kseg0 Boot-Memory Usage", kKseg0Boot},
    {"Exception-Memory Usage", kExceptionMemory},
    {"kseg1 Boot-Memory Usage", kKseg1Boot},
    {"kseg1 Data-Memory Usage", kKseg1Data},
    {"*(.text .stub .text.* .gnu.linkonce.t.*)", kTextSymbols},
    {"*(.text.*personality*)", kIdle}, // memory map once read
    {"Linker script and memory map", kMemoryMap},
};

struct SectionPrefix {
  MapState state;
  const char* prefix;
};

// The section lines each usage table contributes; ".vector" covers .vector_0 and so on. The
// program memory's data sections beside .rodata are the compiler's and linker's records, which
// some builds place in flash between functions.
constexpr SectionPrefix sectionPrefixes[] = {
    {kKseg0Program, ".text"},          {kKseg0Program, ".rodata"},
    {kKseg0Program, ".data"},          {kKseg0Program, ".dinit"},
    {kKseg0Program, ".MIPS.abiflags"}, {kKseg0Program, ".sdata2"},
    {kKseg0Program, ".eh_frame"},      {kKseg0Program, ".gcc_except_table"},
    {kKseg0Program, ".ctors"},         {kKseg0Program, ".dtors"},
    {kKseg0Program, ".init_array"},    {kKseg0Program, ".fini_array"},
    {kKseg0Program, ".preinit_array"}, {kKseg0Program, ".jcr"},
    {kKseg0Boot, ".startup"},          {kExceptionMemory, ".app_excpt"},
    {kExceptionMemory, ".vector"},     {kKseg1Boot, ".reset"},
    {kKseg1Boot, ".bev_excpt"},
};

constexpr unsigned kSectionTokens = 5;     // name, address, length, decimal length, description
constexpr unsigned kBareSectionTokens = 4; // a function's own section has no description
constexpr unsigned kMaxSymbolDigits = 16;  // 64-bit linkers print addresses in 16 digits

bool beginsWith(const char* line, const char* prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

bool wordBeginsWith(const MapLine& line, unsigned index, const char* prefix) {
  const size_t length = strlen(prefix);
  return index < line.count && line.length[index] >= length &&
         memcmp(line.word[index], prefix, length) == 0;
}

// The whole line with single blanks, in place, and its words found again there.
const char* slimLine(MapLine* line) {
  restOfLine(line, 0);
  splitMapLine(line->text, line);
  return line->text;
}

// The state a heading line opens, or false when the line is no heading. A heading spans words:
// it is looked for in the line slimmed, which only a line that may be one is.
bool headingState(MapLine* line, MapState* state) {
  if (line->count == 0) return false;
  bool slimmed = false; // once: slimming is idempotent but not free
  for (const Heading& heading : headings) {
    // Most lines are no heading; their first character tells most of them apart.
    if (line->text[0] != heading.text[0]) continue;
    if (!slimmed) slimLine(line);
    slimmed = true;
    if (beginsWith(line->text, heading.text)) {
      *state = heading.state;
      return true;
    }
  }
  return false;
}

bool isSectionLine(MapState state, const MapLine& line) {
  for (const SectionPrefix& section : sectionPrefixes)
    if (section.state == state && wordBeginsWith(line, 0, section.prefix)) return true;
  return false;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A word as a token keeps it: its first kTokenSize - 1 characters.
unsigned tokenLength(const MapLine& line, unsigned index) {
  return std::min(line.length[index], kTokenSize - 1);
}

// Hexadecimal with or without 0x; stops at the first non-digit; more than 8 digits keep the
// low 32 bits.
uint32_t readHex(const MapLine& line, unsigned index) {
  const char* token = line.word[index];
  const char* end = token + tokenLength(line, index);
  if (end - token >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token += 2;
  uint32_t value = 0;
  for (int digit; token < end && (digit = hexDigitValue(*token)) >= 0; ++token)
    value = value << 4 | static_cast<uint32_t>(digit);
  return value;
}

void copyText(char* field, const char* text, size_t length) {
  length = std::min(length, size_t{kMapTextSize - 1});
  memcpy(field, text, length);
  field[length] = '\0';
}

void copyWord(char* field, const MapLine& line, unsigned index) {
  copyText(field, line.word[index], line.length[index]);
}

// "0x" and one to sixteen hexadecimal digits, nothing else, for a value below 2^32: the address
// of a symbol line in the linker's memory map.
bool readSymbolAddress(const MapLine& line, unsigned index, uint32_t* address) {
  const char* token = line.word[index];
  const unsigned length = tokenLength(line, index);
  if (length < 2 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X')) return false;
  uint64_t value = 0;
  unsigned digits = 0;
  for (unsigned i = 2; i < length; ++i) {
    const int digit = hexDigitValue(token[i]);
    if (digit < 0 || ++digits > kMaxSymbolDigits) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  if (digits == 0 || value > UINT32_MAX) return false;
  *address = static_cast<uint32_t>(value);
  return true;
}

// A line of the memory map that names a symbol: an address and a name, read once for both the
// entries and the regions.
struct SymbolLine {
  bool found;
  uint32_t address;
};

SymbolLine symbolOfLine(const MapLine& line) {
  SymbolLine symbol{false, 0};
  // Most lines of the memory map name sections and files: not worth looking at further.
  if (line.count == 2 && line.text[0] == '0')
    symbol.found = readSymbolAddress(line, 0, &symbol.address);
  return symbol;
}

void makeLabel(MapEntry* entry, uint32_t address, const MapLine& line) {
  entry->address = address;
  entry->kind = EntryKind::kFunction;
  copyWord(entry->name, line, 1);
  entry->description[0] = '\0';
}

// Any two-word line under the old compiler's text input sections is a label.
bool textSymbolEntry(const MapLine& line, MapEntry* entry) {
  if (line.count != 2) return false;
  makeLabel(entry, readHex(line, 0), line);
  return true;
}

// In the memory map only an address and a name are a label: not two numbers (the second line of
// a wrapped section name), not an assignment, not a 64-bit value.
bool memoryMapEntry(const MapLine& line, const SymbolLine& symbol, MapEntry* entry) {
  if (!symbol.found || (line.word[1][0] >= '0' && line.word[1][0] <= '9')) return false;
  // A function of MIPS16e or microMIPS code carries the instruction-set bit in its address.
  makeLabel(entry, symbol.address & ~1u, line);
  return true;
}

// A report line with a description, or without one (a function's own section).
bool sectionEntry(MapState state, MapLine* line, MapEntry* entry) {
  if (!isSectionLine(state, *line)) return false;
  if (line->count != kSectionTokens && line->count != kBareSectionTokens) return false;
  entry->address = readHex(*line, 1);
  entry->kind = EntryKind::kSection;
  copyWord(entry->name, *line, 0);
  if (line->count == kSectionTokens) {
    const char* description = restOfLine(line, 4);
    copyText(entry->description, description, strlen(description));
  } else {
    entry->description[0] = '\0';
  }
  return true;
}

// The entry a line makes in `state`, if any.
bool entryOfLine(MapState state, MapLine* line, const SymbolLine& symbol, MapEntry* entry) {
  if (state == kTextSymbols) return textSymbolEntry(*line, entry);
  if (state == kMemoryMap) return memoryMapEntry(*line, symbol, entry);
  return sectionEntry(state, line, entry);
}

// The memory map's input sections and the symbols under them, as instruction-set regions:
// within a section each symbol's range, up to the next symbol or the section's end, is
// compressed code when the symbol's address is odd; the bytes before the first symbol take its
// set, a guess (static functions of the section's file); a section without symbols takes the
// program's default.
constexpr unsigned kMaxSectionSymbols = 4096;

struct RegionReader {
  IsaRegions* regions;
  bool microMips;   // the compressed set is microMIPS
  bool namePending; // a long section name stood alone; its address and size follow
  bool inSection;
  uint32_t start;
  uint32_t end;
  unsigned symbolCount;
  uint32_t symbol[kMaxSectionSymbols]; // in map order, the instruction-set bit kept
};

bool isHexNumber(const MapLine& line, unsigned index) {
  const char* token = line.word[index];
  return line.length[index] >= 3 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') &&
         hexDigitValue(token[2]) >= 0;
}

// An odd symbol is compressed code: microMIPS on a PIC32MM, MZ or MK, MIPS16e otherwise.
InstructionSet setOfSymbol(const RegionReader& reader, uint32_t address) {
  if ((address & 1) == 0) return InstructionSet::kMips32;
  return reader.microMips ? InstructionSet::kMicroMips : InstructionSet::kMips16e;
}

void closeSection(RegionReader* reader) {
  if (!reader->inSection) return;
  reader->inSection = false;
  // Below the flash no HEX byte is listed.
  if (reader->symbolCount == 0 || physicalAddress(reader->start) < kProgramFlashStart) return;
  std::sort(reader->symbol, reader->symbol + reader->symbolCount,
            [](uint32_t a, uint32_t b) { return (a & ~1u) < (b & ~1u); });
  uint32_t from = reader->symbol[0] & ~1u;
  if (physicalAddress(from) > physicalAddress(reader->start))
    addRegion(reader->regions, reader->start, from, setOfSymbol(*reader, reader->symbol[0]), true);
  else
    from = reader->start;
  for (unsigned i = 0; i < reader->symbolCount; ++i) {
    const uint32_t to = i + 1 < reader->symbolCount ? reader->symbol[i + 1] & ~1u : reader->end;
    addRegion(reader->regions, from, to, setOfSymbol(*reader, reader->symbol[i]));
    from = to;
  }
}

// A section from the line's words `at` (its address) and the next (its size).
void openSection(RegionReader* reader, const MapLine& line, unsigned at) {
  closeSection(reader);
  reader->inSection = true;
  reader->start = readHex(line, at);
  reader->end = reader->start + readHex(line, at + 1);
  reader->symbolCount = 0;
}

// A folder named "micromips" in a library path, with either kind of slash.
bool linksMicroMipsLibraries(const char* line) {
  for (const char* p = strstr(line, "micromips"); p != nullptr; p = strstr(p + 1, "micromips")) {
    const bool before = p > line && (p[-1] == '/' || p[-1] == '\\');
    const bool after = p[9] == '/' || p[9] == '\\';
    if (before && after) return true;
  }
  return false;
}

bool namesProcessor(const char* line, const char* family) {
  char slash[12] = "proc/";
  char backslash[12] = "proc\\";
  strcat(slash, family);
  strcat(backslash, family);
  return strstr(line, slash) != nullptr || strstr(line, backslash) != nullptr;
}

void readLoadLine(RegionReader* reader, const char* line) {
  if (linksMicroMipsLibraries(line)) reader->regions->defaultSet = InstructionSet::kMicroMips;
  if (linksMicroMipsLibraries(line) || namesProcessor(line, "32MZ") || namesProcessor(line, "32MK"))
    reader->microMips = true;
}

bool isLoadLine(const MapLine& line) {
  return line.count >= 2 && line.length[0] == 4 && memcmp(line.word[0], "LOAD", 4) == 0;
}

// One line of the memory map. An input section's line begins with one blank, an output
// section's at the margin, a symbol's after many blanks.
void readRegionLine(RegionReader* reader, MapLine* line, const SymbolLine& symbol) {
  if (isLoadLine(*line)) {
    readLoadLine(reader, slimLine(line));
    return;
  }
  const char* raw = line->lead;
  const bool margin = raw[0] != ' ' && raw[0] != '\t';
  const bool inputSection = raw[0] == ' ' && raw[1] != ' ' && line->text[0] == '.';
  if (margin && line->count != 0) {
    closeSection(reader);
    reader->namePending = false;
    return;
  }
  // Most lines of the memory map are none of these.
  if (!inputSection && !reader->namePending && (!reader->inSection || line->text[0] != '0')) return;
  if (inputSection) {
    closeSection(reader);
    reader->namePending = line->count == 1;
    if (line->count >= 3 && isHexNumber(*line, 1) && isHexNumber(*line, 2))
      openSection(reader, *line, 1);
    return;
  }
  if (reader->namePending) {
    reader->namePending = false;
    if (line->count >= 2 && isHexNumber(*line, 0) && isHexNumber(*line, 1))
      openSection(reader, *line, 0);
    return;
  }
  if (!symbol.found || !reader->inSection) return;
  const uint32_t physical = physicalAddress(symbol.address & ~1u);
  const bool inside = physical - physicalAddress(reader->start) < reader->end - reader->start;
  if (inside && reader->symbolCount < kMaxSectionSymbols)
    reader->symbol[reader->symbolCount++] = symbol.address;
}

// What a line's characters are to its words and its end.
enum CharacterKind : uint8_t { kOrdinary, kBlank, kLineEnd };

constexpr std::array<CharacterKind, 256> characterKinds() {
  std::array<CharacterKind, 256> kinds{};
  kinds[' '] = kinds['\t'] = kBlank;
  kinds['\0'] = kinds['\r'] = kinds['\n'] = kLineEnd;
  return kinds;
}
constexpr std::array<CharacterKind, 256> characterKind = characterKinds();

CharacterKind kindOf(char c) {
  return characterKind[static_cast<unsigned char>(c)];
}

// The scans below read eight characters at a time and stop at the first that may end what they
// skip; every stop is checked character by character, so a false one costs only time.
constexpr uint64_t kEveryByte = 0x0101010101010101;

uint64_t loadEight(const char* p) {
  uint64_t chunk;
  memcpy(&chunk, p, sizeof chunk);
  return chunk;
}

// The place of the first (lowest-addressed) byte of `flags` that is not zero; flags != 0.
unsigned firstFlagged(uint64_t flags) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<unsigned>(__builtin_clzll(flags)) / 8;
#else
  return static_cast<unsigned>(__builtin_ctzll(flags)) / 8;
#endif
}

// The first character from `p` on that is no blank.
char* skipBlanks(char* p) {
  for (;;) {
    const uint64_t other = loadEight(p) ^ (kEveryByte * ' '); // zero where a space is
    if (other == 0) {
      p += 8;
      continue;
    }
    p += firstFlagged(other);
    if (*p != '\t') return p;
    ++p;
  }
}

// The first character from `p` on that ends a word: a blank or a line end, all below '!'.
char* skipWord(char* p) {
  for (;;) {
    const uint64_t chunk = loadEight(p);
    const uint64_t low = (chunk - kEveryByte * '!') & ~chunk & (kEveryByte * 0x80);
    if (low == 0) {
      p += 8;
      continue;
    }
    p += firstFlagged(low);
    if (kindOf(*p) != kOrdinary) return p;
    ++p;
  }
}

constexpr unsigned kPieceSize = 256; // a line is read 255 characters at a time, as fgets reads

// A line longer than a piece, kept as its pieces come in: as slimDownLine would see the whole
// line, but bounded. Each run of blanks becomes one blank and each word keeps kTokenSize - 1
// characters; nothing after a CR or a NUL is kept.
struct LongLine {
  char* text;
  unsigned used;
  unsigned wordLength;
  bool cut;

  void keep(const char* piece, unsigned count) {
    for (unsigned i = 0; i < count && !cut && used < kMapLineSize - 1; ++i) {
      switch (kindOf(piece[i])) {
      case kLineEnd: cut = true; break;
      case kBlank:
        if (used == 0 || text[used - 1] != ' ') text[used++] = ' ';
        wordLength = 0;
        break;
      case kOrdinary:
        if (wordLength == kTokenSize - 1) break;
        ++wordLength;
        text[used++] = piece[i];
        break;
      }
    }
  }
};

} // namespace

void splitMapLine(char* text, MapLine* line) {
  char* p = skipBlanks(text);
  line->text = p;
  line->count = 0;
  while (line->count < kMapLineWords && kindOf(*p) != kLineEnd) {
    char* end = skipWord(p);
    line->word[line->count] = p;
    line->length[line->count] = static_cast<unsigned>(end - p);
    ++line->count;
    p = skipBlanks(end);
  }
}

char* restOfLine(MapLine* line, unsigned index) {
  return slimDownLine(index < line->count ? line->word[index] : line->text);
}

void MapLineReader::readLongLine(FILE* file, MapLine* line) {
  LongLine kept{long_, 0, 0, false};
  for (;;) {
    const char* start = blocks_.text + blocks_.begin;
    const void* newline = memchr(start, '\n', blocks_.end - blocks_.begin);
    const unsigned size = newline != nullptr
                              ? static_cast<unsigned>(static_cast<const char*>(newline) - start) + 1
                              : blocks_.end - blocks_.begin;
    kept.keep(start, size);
    blocks_.begin += size;
    if (newline != nullptr) break;
    blocks_.refill(file);
    if (blocks_.begin == blocks_.end) break;
  }
  long_[kept.used] = '\0';
  line->lead[0] = long_[0];
  line->lead[1] = long_[0] != '\0' ? long_[1] : '\0';
  splitMapLine(long_, line);
}

bool MapLineReader::next(FILE* file, MapLine* line) {
  const void* newline = nullptr;
  char* start = blocks_.lineAhead(file, &newline);
  if (blocks_.begin == blocks_.end) return false;
  const unsigned size =
      newline != nullptr ? static_cast<unsigned>(static_cast<const char*>(newline) - start) : 0;
  // A line and its LF in one piece; the last line, without a LF, is read as a long one.
  if (newline == nullptr || size + 1 >= kPieceSize) {
    readLongLine(file, line);
    return true;
  }
  blocks_.begin += size + 1;
  line->lead[0] = start[0];
  line->lead[1] = start[0] != '\0' && size > 0 ? start[1] : '\0';
  splitMapLine(start, line);
  return true;
}

char* slimDownLine(char* line) {
  char* from = line;
  char* to = line;
  // A word at a time: the blanks before it skipped, then moved down behind one blank.
  for (;;) {
    from += strspn(from, " \t");
    const size_t length = strcspn(from, " \t\r\n"); // the terminator ends a word too
    if (length == 0) break;                         // at the line end
    if (to != line) *to++ = ' ';
    memmove(to, from, length);
    to += length;
    from += length;
  }
  *to = '\0';
  return line;
}

unsigned parseFile(FILE* file, MapTable* map) {
  return parseFile(file, map, nullptr);
}

void sayMapOverflow(const MapTable& map, const char* mapName) {
  if (map.overflowed)
    fprintf(stderr, "Map file \"%s\" has more than %u entries; kept the first %u\n", mapName,
            kMaxMapEntries, kMaxMapEntries);
}

unsigned parseFile(FILE* file, MapTable* map, IsaRegions* regions) {
  const auto lines = std::make_unique<MapLineReader>();
  MapLine line;
  MapEntry spare; // the entry of a line beyond the table's capacity, which is not kept
  RegionReader reader{};
  reader.regions = regions;
  if (regions != nullptr) clearRegions(regions);
  MapState state = kIdle;
  bool memoryMapRead = false;
  map->count = 0;
  map->overflowed = false;
  while (lines->next(file, &line)) {
    MapState opened = kIdle;
    if (headingState(&line, &opened)) {
      memoryMapRead = memoryMapRead || opened == kMemoryMap;
      state = opened == kIdle && memoryMapRead ? kMemoryMap : opened;
      continue;
    }
    const SymbolLine symbol = memoryMapRead ? symbolOfLine(line) : SymbolLine{false, 0};
    if (regions != nullptr && memoryMapRead) readRegionLine(&reader, &line, symbol);
    MapEntry* entry = map->count < kMaxMapEntries ? &map->entry[map->count] : &spare;
    if (map->overflowed || !entryOfLine(state, &line, symbol, entry)) continue;
    if (map->count == kMaxMapEntries) {
      map->overflowed = true;
      if (regions == nullptr) break;
      continue;
    }
    ++map->count;
  }
  if (regions != nullptr) {
    closeSection(&reader);
    sealRegions(regions);
  }
  indexMapTable(map);
  return map->count;
}
