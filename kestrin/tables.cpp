/*
 * Marks halfwords of the two flash windows as data in one bit array, and resets the tables that
 * hold it. Marking and asking share one address-to-bit conversion, so they agree in every segment.
 */
#include "tables.h"

#include <cstring>

namespace {

// The literal bit of a halfword, or false when it lies outside both flash windows.
bool literalBit(uint32_t address, uint32_t* bit) {
  const uint32_t physical = physicalAddress(address);
  // The subtraction is unsigned: an address below the window wraps to a huge value, so one
  // comparison checks both bounds.
  if (physical - kProgramFlashStart < kProgramFlashSize) {
    *bit = (physical - kProgramFlashStart) / 2;
    return true;
  }
  if (physical - kBootFlashStart < kBootFlashSize) {
    *bit = kProgramFlashSize / 2 + (physical - kBootFlashStart) / 2;
    return true;
  }
  return false;
}

} // namespace

void addLiteral(LiteralTable* literals, uint32_t address, uint32_t size) {
  for (uint32_t at = 0; at < size; at += 2) {
    uint32_t bit = 0;
    if (literalBit(address + at, &bit)) literals->bits[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

bool isLiteral(const LiteralTable& literals, uint32_t address) {
  uint32_t bit = 0;
  // An odd address is refused first, as the halving would give it its neighbour's bit.
  return address % 2 == 0 && literalBit(address, &bit) &&
         ((literals.bits[bit / 64] >> (bit % 64)) & 1) != 0;
}

void clearListingTables(ListingTables* tables) {
  tables->map.count = 0;
  tables->map.overflowed = false;
  tables->elfHeadings.symbols = nullptr;
  tables->elfHeadings.count = 0;
  tables->elfUsed = false;
  clearRegions(&tables->regions);
  clearRegions(&tables->elfRegions);
  clearRegions(&tables->functions);
  clearRegions(&tables->objects);
  memset(&tables->literals, 0, sizeof tables->literals);
}
