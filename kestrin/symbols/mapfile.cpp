// The linker map read into headings and instruction-set regions.
#include "symbols/mapfile.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "hexfile.h"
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

// The state a heading line opens, or false when the line is no heading.
bool headingState(const char* line, MapState* state) {
  for (const Heading& heading : headings) {
    // Most lines are no heading; their first character tells most of them apart.
    if (line[0] == heading.text[0] && beginsWith(line, heading.text)) {
      *state = heading.state;
      return true;
    }
  }
  return false;
}

bool isSectionLine(MapState state, const char* line) {
  for (const SectionPrefix& section : sectionPrefixes)
    if (section.state == state && beginsWith(line, section.prefix)) return true;
  return false;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal with or without 0x; stops at the first non-digit; more than 8 digits keep the
// low 32 bits.
uint32_t readHex(const char* token) {
  if (token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token += 2;
  uint32_t value = 0;
  for (int digit; (digit = hexDigitValue(*token)) >= 0; ++token)
    value = value << 4 | static_cast<uint32_t>(digit);
  return value;
}

// Copies at most kTokenSize - 1 characters of [begin, end) and terminates the slot.
void storeToken(char* slot, const char* begin, const char* end) {
  const size_t length = std::min(static_cast<size_t>(end - begin), size_t{kTokenSize - 1});
  memcpy(slot, begin, length);
  slot[length] = '\0';
}

void copyText(char* field, const char* text) {
  const size_t length = strnlen(text, kMapTextSize - 1);
  memcpy(field, text, length);
  field[length] = '\0';
}

const char* skipBlanks(const char* p) {
  while (*p == ' ')
    ++p;
  return p;
}

const char* skipWord(const char* p) {
  return p + strcspn(p, " ");
}

// "0x" and one to sixteen hexadecimal digits, nothing else, for a value below 2^32: the address
// of a symbol line in the linker's memory map.
bool readSymbolAddress(const char* token, uint32_t* address) {
  if (token[0] != '0' || (token[1] != 'x' && token[1] != 'X')) return false;
  uint64_t value = 0;
  unsigned digits = 0;
  for (const char* p = token + 2; *p != '\0'; ++p) {
    const int digit = hexDigitValue(*p);
    if (digit < 0 || ++digits > kMaxSymbolDigits) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  if (digits == 0 || value > UINT32_MAX) return false;
  *address = static_cast<uint32_t>(value);
  return true;
}

void makeLabel(MapEntry* entry, uint32_t address, const char* name) {
  entry->address = address;
  entry->kind = EntryKind::kFunction;
  copyText(entry->name, name);
  entry->description[0] = '\0';
}

// The blank between the two words of a normalised line that has exactly two, or nullptr.
const char* blankOfTwoWords(const char* line) {
  const char* blank = strchr(line, ' ');
  if (blank == nullptr || blank == line || blank[1] == '\0') return nullptr;
  return strchr(blank + 1, ' ') == nullptr ? blank : nullptr;
}

// Any two-word line under the old compiler's text input sections is a label.
bool textSymbolEntry(const char* line, TokenArea* tokens, MapEntry* entry) {
  const char* blank = blankOfTwoWords(line);
  if (blank == nullptr) return false;
  storeToken(tokens->slot[0], line, blank);
  makeLabel(entry, readHex(tokens->slot[0]), blank + 1);
  return true;
}

// In the memory map only an address and a name are a label: not two numbers (the second line of
// a wrapped section name), not an assignment, not a 64-bit value.
bool memoryMapEntry(const char* line, TokenArea* tokens, MapEntry* entry) {
  // Most lines of the memory map name sections and files: not worth looking at further.
  if (line[0] != '0' || (line[1] != 'x' && line[1] != 'X')) return false;
  const char* blank = blankOfTwoWords(line);
  if (blank == nullptr) return false;
  storeToken(tokens->slot[0], line, blank);
  uint32_t address = 0;
  if (!readSymbolAddress(tokens->slot[0], &address)) return false;
  if (blank[1] >= '0' && blank[1] <= '9') return false;
  // A function of MIPS16e or microMIPS code carries the instruction-set bit in its address.
  makeLabel(entry, address & ~1u, blank + 1);
  return true;
}

// A report line with a description, or without one (a function's own section).
bool sectionEntry(MapState state, const char* line, TokenArea* tokens, MapEntry* entry) {
  if (!isSectionLine(state, line)) return false;
  const unsigned count = parseLine(line, tokens, kSectionTokens);
  if (count != kSectionTokens && count != kBareSectionTokens) return false;
  entry->address = readHex(tokens->slot[1]);
  entry->kind = EntryKind::kSection;
  copyText(entry->name, tokens->slot[0]);
  copyText(entry->description, count == kSectionTokens ? tokens->slot[4] : "");
  return true;
}

// The entry a line makes in `state`, if any.
bool entryOfLine(MapState state, const char* line, TokenArea* tokens, MapEntry* entry) {
  if (state == kTextSymbols) return textSymbolEntry(line, tokens, entry);
  if (state == kMemoryMap) return memoryMapEntry(line, tokens, entry);
  return sectionEntry(state, line, tokens, entry);
}

// The memory map's input sections and the symbols under them, as instruction-set regions:
// within a section each symbol's range, up to the next symbol or the section's end, is
// compressed code when the symbol's address is odd; the bytes before the first symbol take its
// set, a guess (static functions of the section's file); a section without symbols takes the
// program's default.
constexpr unsigned kMaxSectionSymbols = 4096;
constexpr unsigned kRegionTokens = 4; // asking for more than 3 tells the lines apart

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

bool isHexNumber(const char* token) {
  return token[0] == '0' && (token[1] == 'x' || token[1] == 'X') && hexDigitValue(token[2]) >= 0;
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

void openSection(RegionReader* reader, const char* address, const char* size) {
  closeSection(reader);
  reader->inSection = true;
  reader->start = readHex(address);
  reader->end = reader->start + readHex(size);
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

// One line of the memory map: `raw` as read, `line` slimmed. An input section's line begins
// with one blank, an output section's at the margin, a symbol's after many blanks.
void readRegionLine(RegionReader* reader, const char raw[2], const char* line, TokenArea* tokens) {
  if (beginsWith(line, "LOAD ")) {
    readLoadLine(reader, line);
    return;
  }
  const bool margin = raw[0] != ' ' && raw[0] != '\t';
  const bool inputSection = raw[0] == ' ' && raw[1] != ' ' && line[0] == '.';
  if (margin && line[0] != '\0') {
    closeSection(reader);
    reader->namePending = false;
    return;
  }
  // Most lines of the memory map are none of these; only a section's lines are read whole.
  if (!inputSection && !reader->namePending && (!reader->inSection || line[0] != '0')) return;
  const unsigned count = parseLine(line, tokens, kRegionTokens);
  if (inputSection) {
    closeSection(reader);
    reader->namePending = count == 1;
    if (count >= 3 && isHexNumber(tokens->slot[1]) && isHexNumber(tokens->slot[2]))
      openSection(reader, tokens->slot[1], tokens->slot[2]);
    return;
  }
  if (reader->namePending) {
    reader->namePending = false;
    if (count >= 2 && isHexNumber(tokens->slot[0]) && isHexNumber(tokens->slot[1]))
      openSection(reader, tokens->slot[0], tokens->slot[1]);
    return;
  }
  uint32_t address = 0;
  if (count != 2 || !reader->inSection || !readSymbolAddress(tokens->slot[0], &address)) return;
  const uint32_t physical = physicalAddress(address & ~1u);
  const bool inside = physical - physicalAddress(reader->start) < reader->end - reader->start;
  if (inside && reader->symbolCount < kMaxSectionSymbols)
    reader->symbol[reader->symbolCount++] = address;
}

// What a long line's pieces make of a character: as slimDownLine reads it.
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

constexpr unsigned kPieceSize = 256; // a line is read 255 characters at a time, as fgets reads

// A line longer than a piece, kept as its pieces come in, in the line buffer: as slimDownLine and
// parseLine would see the whole line, but bounded. Each run of blanks becomes one blank and each
// word keeps kTokenSize - 1 characters; nothing after a CR or a NUL is kept.
struct LongLine {
  char* text;
  unsigned used;
  unsigned wordLength;
  bool cut;

  // Works in place too: a piece at `text` is never overtaken.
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

bool readMapLine(FILE* file, char* line) {
  unsigned count = readPiece(file, line, kPieceSize);
  if (count == 0) return false;
  if (line[count - 1] == '\n') return true; // most lines: whole in one piece
  LongLine longLine{line, 0, 0, false};
  longLine.keep(line, count);
  char piece[kPieceSize];
  for (bool ended = false; !ended && (count = readPiece(file, piece, kPieceSize)) != 0;) {
    longLine.keep(piece, count);
    ended = piece[count - 1] == '\n';
  }
  line[longLine.used] = '\0';
  return true;
}

char* slimDownLine(char* line) {
  const char* from = line;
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

unsigned parseLine(const char* line, TokenArea* tokens, unsigned maxTokens) {
  maxTokens = std::min(maxTokens, kMaxLineTokens);
  if (maxTokens == 0) return 0;
  unsigned count = 0;
  const char* p = line;
  while (count < maxTokens - 1) {
    p = skipBlanks(p);
    if (*p == '\0') return count;
    const char* end = skipWord(p);
    storeToken(tokens->slot[count++], p, end);
    p = end;
  }
  p = skipBlanks(p);
  if (*p == '\0') return count;
  storeToken(tokens->slot[count++], p, p + strlen(p));
  return count;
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
  char line[kMapLineSize];
  TokenArea tokens;
  MapEntry entry;
  RegionReader reader{};
  reader.regions = regions;
  if (regions != nullptr) clearRegions(regions);
  MapState state = kIdle;
  bool memoryMapRead = false;
  map->count = 0;
  map->overflowed = false;
  while (readMapLine(file, line)) {
    const char lead[2] = {line[0], line[0] != '\0' ? line[1] : '\0'};
    slimDownLine(line);
    MapState opened = kIdle;
    if (headingState(line, &opened)) {
      memoryMapRead = memoryMapRead || opened == kMemoryMap;
      state = opened == kIdle && memoryMapRead ? kMemoryMap : opened;
      continue;
    }
    if (regions != nullptr && memoryMapRead) readRegionLine(&reader, lead, line, &tokens);
    if (map->overflowed || !entryOfLine(state, line, &tokens, &entry)) continue;
    if (map->count == kMaxMapEntries) {
      map->overflowed = true;
      if (regions == nullptr) break;
      continue;
    }
    map->entry[map->count++] = entry;
  }
  if (regions != nullptr) {
    closeSection(&reader);
    sealRegions(regions);
  }
  indexMapTable(map);
  return map->count;
}
