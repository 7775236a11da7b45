#include "elfheadings.h"

#include <cstring>

#include "hexrecord.h"

namespace {

InstructionSet setOf(SymbolIsa isa) {
  switch (isa) {
  case SymbolIsa::kMips16e: return InstructionSet::kMips16e;
  case SymbolIsa::kMicroMips: return InstructionSet::kMicroMips;
  case SymbolIsa::kMips32: break;
  }
  return InstructionSet::kMips32;
}

// Whether the map already heads `address` with `name`: a function named by both gets one.
bool mapNames(const MapTable& map, unsigned mapCount, uint32_t address, const char* name) {
  for (int i = checkMapInfo(&map, address, 0); i >= 0 && static_cast<unsigned>(i) < mapCount;
       i = checkMapInfo(&map, address, static_cast<unsigned>(i) + 1))
    if (strcmp(map.entry[i].name, name) == 0) return true;
  return false;
}

void addHeading(MapTable* map, uint32_t address, const char* name) {
  if (map->count == kMaxMapEntries) return;
  MapEntry& entry = map->entry[map->count++];
  entry.address = kKseg0 | physicalAddress(address);
  entry.kind = EntryKind::kFunction;
  entry.description[0] = '\0';
  const size_t length = strnlen(name, kMapTextSize - 1);
  memcpy(entry.name, name, length);
  entry.name[length] = '\0';
}

// Compiler-made local labels (".L..") mark branch targets, not code of another set.
bool isLocalLabel(const ElfSymbol& symbol) {
  return strncmp(symbol.name, ".L", 2) == 0;
}

// Where a flagged label's code ends: at the next symbol above it.
uint32_t nextSymbolAbove(const ElfSymbols& symbols, unsigned index) {
  const uint32_t from = physicalAddress(symbols.symbol[index].address);
  for (unsigned i = index + 1; i < symbols.count; ++i)
    if (physicalAddress(symbols.symbol[i].address) > from && !isLocalLabel(symbols.symbol[i]))
      return symbols.symbol[i].address;
  return symbols.symbol[index].address + 2;
}

} // namespace

void addElfSymbols(const ElfSymbols& symbols, ListingTables* tables) {
  const unsigned mapCount = tables->map.count;
  for (unsigned i = 0; i < symbols.count; ++i) {
    const ElfSymbol& symbol = symbols.symbol[i];
    switch (symbol.kind) {
    case SymbolKind::kFunction:
      addRegion(&tables->elfRegions, symbol.address, symbol.address + symbol.size,
                setOf(symbol.isa));
      break;
    case SymbolKind::kObject:
      addRegion(&tables->objects, symbol.address, symbol.address + symbol.size,
                InstructionSet::kMips32);
      break;
    case SymbolKind::kLabel:
      if (symbol.isa != SymbolIsa::kMips32 && !isLocalLabel(symbol))
        addRegion(&tables->elfRegions, symbol.address, nextSymbolAbove(symbols, i),
                  setOf(symbol.isa));
      continue;
    }
    if (!mapNames(tables->map, mapCount, symbol.address, symbol.name))
      addHeading(&tables->map, symbol.address, symbol.name);
  }
  sealRegions(&tables->elfRegions);
  sealRegions(&tables->objects);
  indexMapTable(&tables->map);
}

bool isSameBuild(FILE* input, const ElfSegments& segments, uint32_t* firstDifference) {
  static BuildCheck check;
  static HexRecord record;
  startBuildCheck(&check);
  HexRecordReader reader;
  // The record's own bytes: a short last word's padding is no byte of the file.
  while (reader.importHexRecord(input, &record) == 0)
    if (record.wordCount != 0)
      compareHexBytes(&check, segments, physicalAddress(record.address), record.bytes,
                      record.byteCount);
  return finishBuildCheck(&check, segments, firstDifference);
}
