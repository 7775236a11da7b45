// Section and function names from the PIC32 linker's map file.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr unsigned kMaxMapEntries = 16384;
constexpr unsigned kMapTextSize = 100;   // 99 characters and the terminator
constexpr unsigned kMapLineSize = 256;   // a map line is read 255 characters at a time
constexpr unsigned kTokenSize = 100;     // a longer token keeps its first 99 characters
constexpr unsigned kMaxLineTokens = 100; // the most tokens parseLine stores

struct MapEntry {
  uint32_t address;
  char name[kMapTextSize];
  char description[kMapTextSize]; // "PRG_LAB" for a function label, empty for a bare section
};

// An entry's place in the lookup order: by physical address, then by position in the map.
struct MapIndexRow {
  uint32_t address; // the low 29 bits of the entry's address
  uint32_t entry;
};

struct MapTable {
  MapEntry entry[kMaxMapEntries];
  unsigned count;
  MapIndexRow index[kMaxMapEntries]; // the first `count` rows, built by indexMapTable
};

struct TokenArea {
  char slot[kMaxLineTokens][kTokenSize];
};

// Reads the whole map into `map`, indexes it and returns the number of entries. Entries beyond
// the table's capacity are dropped with one line on standard error that names `mapName`.
unsigned parseFile(FILE* file, MapTable* map, const char* mapName);

// Cuts `line` at its line end and leaves its words separated by single blanks, in place.
char* slimDownLine(char* line);

// Splits `line` at blanks into at most `maxTokens` tokens, the last holding the rest of the
// line; returns how many were stored.
unsigned parseLine(const char* line, TokenArea* tokens, unsigned maxTokens);

// Orders the first `count` entries for checkMapInfo; parseFile does this itself.
void indexMapTable(MapTable* map);

// Index of the first entry at or after `start` whose address has the physical address of
// `address` (a kseg1 entry heads its kseg0 word), or -1.
int checkMapInfo(const MapTable* map, uint32_t address, unsigned start);

// Where a walk through the listing stands in the map's index; zero starts it.
struct MapCursor {
  unsigned row;
};

// Whether checkMapInfo finds an entry for `address`, looked up from `cursor`, which is left at
// the address: addresses in ascending order take a step or two each, any other a search.
bool hasMapEntry(const MapTable* map, uint32_t address, MapCursor* cursor);
