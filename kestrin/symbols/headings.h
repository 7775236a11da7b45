// The headings of a listing: section and function names at addresses, whichever file they come
// from, and the rule of which sections are listed as data.
#pragma once

#include <cstdint>
#include <vector>

#include "symbols/elffile.h"
#include "symbols/sourcelines.h"

constexpr unsigned kMaxMapEntries = 16384;
constexpr unsigned kMapTextSize = 100; // 99 characters and the terminator

enum class EntryKind : uint8_t { kSection, kFunction };

struct MapEntry {
  uint32_t address;
  EntryKind kind;
  char name[kMapTextSize];
  char description[kMapTextSize]; // of a section; empty for a bare section and a function
};

// An entry's place in the lookup order: by physical address, then by position in the map.
struct MapIndexRow {
  uint32_t address; // the low 29 bits of the entry's address
  uint32_t entry;
};

struct MapTable {
  MapEntry entry[kMaxMapEntries];
  unsigned count;
  bool overflowed; // the map had more entries than the table holds: the first of them kept
  MapIndexRow index[kMaxMapEntries];       // the first `count` rows, built by indexMapTable
  unsigned rowOf[kMaxMapEntries];          // each entry's row in `index`
  MapIndexRow sortScratch[kMaxMapEntries]; // indexMapTable's own room
};

// Orders the first `count` entries for checkMapInfo; a filler of the table does this itself.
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

// What the next-entry lookups answer when no entry lies at or after the address.
constexpr uint32_t kNoEntryAfter = 0xFFFFFFFF;

// The physical address of the first entry at or after `address`'s, looked up from `cursor` as
// hasMapEntry does, or kNoEntryAfter: a walk need not ask again before it gets there.
uint32_t nextMapEntry(const MapTable* map, uint32_t address, MapCursor* cursor);

// After hasMapEntry found an entry for `address` with a cursor, the entries of that address in
// map order, one a call from a copy of the cursor, which the call moves on; then nullptr.
const MapEntry* nextEntryAt(const MapTable* map, uint32_t address, MapCursor* walk);

// The ELF's function and object names that head words: rows of the symbols, in their order (by
// physical address, then in symbol table order). As large as the symbol table, so that no name
// is left out, and apart from the map's table, whose limit is the map's own.
struct ElfHeadingRow {
  uint32_t address; // physical
  uint32_t symbol;  // index in `symbols`
};

struct ElfHeadings {
  const ElfSymbols* symbols; // null when no ELF is used
  unsigned count;
  ElfHeadingRow row[kMaxElfSymbols];
};

// Whether the ELF heads `address`, looked up from `cursor` (a row; zero starts a walk), which
// is left at the address's first row.
bool hasElfHeading(const ElfHeadings& headings, uint32_t address, unsigned* cursor);

// The physical address of the ELF's first heading at or after `address`'s, looked up from
// `cursor` as hasElfHeading does, or kNoEntryAfter.
uint32_t nextElfHeading(const ElfHeadings& headings, uint32_t address, unsigned* cursor);

// After hasElfHeading found `address` with a cursor, its names one a call from a copy of the
// cursor, which the call moves on; then nullptr.
const char* nextElfHeadingAt(const ElfHeadings& headings, uint32_t address, unsigned* walk);

// Whether the words after a section's heading are listed as data: the sections of constants,
// initialised data and the linker's own records (kDataSections).
bool isDataSection(const char* name);

// Adds to `spans` the bytes under the map's data section headings, from each to the next
// section heading (the last to the top of the physical addresses): ascending and disjoint.
void addDataSections(const MapTable& map, std::vector<CodeSpan>* spans);
