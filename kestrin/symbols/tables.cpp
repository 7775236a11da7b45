// The tables the readers fill before the passes.
#include "symbols/tables.h"

#include <cstring>

void addLiteral(LiteralTable* literals, uint32_t address, uint32_t size) {
  // Each halfword is placed by itself, so those outside both flash windows are skipped and the
  // others still marked.
  for (uint32_t at = 0; at < size; at += 2) {
    uint32_t bit = 0;
    if (literalBit(address + at, &bit)) literals->bits[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

void clearListingTables(ListingTables* tables) {
  tables->map.count = 0;
  tables->map.overflowed = false;
  tables->names = nullptr;
  // This also sets the default back to MIPS32, so another default has to be set after this call.
  clearRegions(&tables->regions);
  tables->elfHeadings.symbols = nullptr;
  tables->elfHeadings.count = 0;
  tables->elfUsed = false;
  tables->sources = nullptr;
  tables->texts = nullptr;
  clearRegions(&tables->elfRegions);
  clearRegions(&tables->functions);
  clearRegions(&tables->objects);
  memset(&tables->literals, 0, sizeof tables->literals);
}
