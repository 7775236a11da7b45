// The ELF's symbols put into the listing's tables.
#include "symbols/elfheadings.h"

#include <cstring>

namespace {

InstructionSet setOf(SymbolIsa isa) {
  switch (isa) {
  case SymbolIsa::kMips16e: return InstructionSet::kMips16e;
  case SymbolIsa::kMicroMips: return InstructionSet::kMicroMips;
  case SymbolIsa::kMips32: break;
  }
  return InstructionSet::kMips32;
}

// Whether the map already heads `address` with the function `name`.
bool mapNames(const MapTable& map, uint32_t address, const char* name) {
  for (int i = checkMapInfo(&map, address, 0); i >= 0;
       i = checkMapInfo(&map, address, static_cast<unsigned>(i) + 1))
    if (map.entry[i].kind == EntryKind::kFunction && strcmp(map.entry[i].name, name) == 0)
      return true;
  return false;
}

// Whether one of the rows from `first` on, all of `address`, names `name` already.
bool elfNames(const ElfHeadings& headings, unsigned first, const char* name) {
  for (unsigned row = first; row < headings.count; ++row)
    if (strcmp(headings.symbols->symbol[headings.row[row].symbol].name, name) == 0) return true;
  return false;
}

// Labels that the compiler and assembler make for themselves (".L..", and names with a control
// character such as "L0\001") mark branch targets and line records, not code of another set.
bool isLocalLabel(const ElfSymbol& symbol) {
  if (strncmp(symbol.name, ".L", 2) == 0) return true;
  for (const char* p = symbol.name; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 0x20) return true;
  return false;
}

// Where a label's code ends: at the next symbol above it, leaving out the local labels (a
// flagged label's code runs through its function's branch targets) unless `anyLabel`.
// The symbols are ordered physically, and a kseg1 label may be followed by a kseg0 symbol: the
// end is given in the label's segment.
uint32_t nextSymbolAbove(const ElfSymbols& symbols, unsigned index, bool anyLabel) {
  const uint32_t address = symbols.symbol[index].address;
  const uint32_t from = physicalAddress(address);
  for (unsigned i = index + 1; i < symbols.count; ++i) {
    const uint32_t next = physicalAddress(symbols.symbol[i].address);
    if (next > from && (anyLabel || !isLocalLabel(symbols.symbol[i])))
      return address + (next - from);
  }
  return address + 2;
}

// A label starts code: a flagged one of its set; an unflagged one (C32's MIPS32 islands in
// MIPS16e functions) MIPS32 code up to the next symbol of any kind, where the compressed code
// it returns to goes on. A name with a leading dot (the linker's ".dinit") is no code's.
void addLabelRegion(const ElfSymbols& symbols, unsigned index, ListingTables* tables) {
  const ElfSymbol& label = symbols.symbol[index];
  const bool flagged = label.isa != SymbolIsa::kMips32;
  if (isLocalLabel(label) || (!flagged && label.name[0] == '.')) return;
  addRegion(&tables->elfRegions, label.address, nextSymbolAbove(symbols, index, !flagged),
            setOf(label.isa));
}

// The symbol's heading, unless the map or the ELF heads its address with its name already.
void addHeading(const ElfSymbols& symbols, unsigned index, ListingTables* tables) {
  ElfHeadings& headings = tables->elfHeadings;
  const ElfSymbol& symbol = symbols.symbol[index];
  const uint32_t physical = physicalAddress(symbol.address);
  unsigned first = headings.count;
  while (first > 0 && headings.row[first - 1].address == physical)
    --first;
  if (mapNames(tables->map, symbol.address, symbol.name) || elfNames(headings, first, symbol.name))
    return;
  headings.row[headings.count++] = {physical, index};
}

} // namespace

void addElfSymbols(const ElfSymbols& symbols, ListingTables* tables) {
  tables->elfUsed = true;
  tables->elfHeadings.symbols = &symbols;
  tables->elfHeadings.count = 0;
  for (unsigned i = 0; i < symbols.count; ++i) {
    const ElfSymbol& symbol = symbols.symbol[i];
    switch (symbol.kind) {
    case SymbolKind::kFunction:
      addRegion(&tables->elfRegions, symbol.address, symbol.address + symbol.size,
                setOf(symbol.isa));
      addRegion(&tables->functions, symbol.address, symbol.address + symbol.size,
                setOf(symbol.isa));
      break;
    case SymbolKind::kObject:
      addRegion(&tables->objects, symbol.address, symbol.address + symbol.size,
                InstructionSet::kMips32);
      break;
    case SymbolKind::kLabel: addLabelRegion(symbols, i, tables); continue;
    }
    addHeading(symbols, i, tables);
  }
  sealRegions(&tables->elfRegions);
  sealRegions(&tables->functions);
  sealRegions(&tables->objects);
}
