#include "mapfile.h"

#include <algorithm>
#include <cstring>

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

// The section lines each usage table contributes; ".vector" covers .vector_0 and so on.
constexpr SectionPrefix sectionPrefixes[] = {
    {kKseg0Program, ".text"},      {kKseg0Program, ".rodata"}, {kKseg0Program, ".data"},
    {kKseg0Program, ".dinit"},     {kKseg0Boot, ".startup"},   {kExceptionMemory, ".app_excpt"},
    {kExceptionMemory, ".vector"}, {kKseg1Boot, ".reset"},     {kKseg1Boot, ".bev_excpt"},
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

// Any two-word line under the old compiler's text input sections is a label.
// The blank between the two words of a normalised line that has exactly two, or nullptr.
const char* blankOfTwoWords(const char* line) {
  const char* blank = strchr(line, ' ');
  if (blank == nullptr || blank == line || blank[1] == '\0') return nullptr;
  return strchr(blank + 1, ' ') == nullptr ? blank : nullptr;
}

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
  makeLabel(entry, address, blank + 1);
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

} // namespace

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

unsigned parseFile(FILE* file, MapTable* map, const char* mapName) {
  static char line[kMapLineSize];
  static TokenArea tokens;
  static MapEntry entry;
  MapState state = kIdle;
  bool memoryMapRead = false;
  map->count = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    slimDownLine(line);
    MapState opened = kIdle;
    if (headingState(line, &opened)) {
      memoryMapRead = memoryMapRead || opened == kMemoryMap;
      state = opened == kIdle && memoryMapRead ? kMemoryMap : opened;
      continue;
    }
    if (!entryOfLine(state, line, &tokens, &entry)) continue;
    if (map->count == kMaxMapEntries) {
      fprintf(stderr, "Map file \"%s\" has more than %u entries; kept the first %u\n", mapName,
              kMaxMapEntries, kMaxMapEntries);
      break;
    }
    map->entry[map->count++] = entry;
  }
  indexMapTable(map);
  return map->count;
}
