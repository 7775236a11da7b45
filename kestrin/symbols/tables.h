// The tables that the map and the ELF readers fill before either pass reads them (and that the
// line table's sets under -l and the code follower under -f add to): headings, instruction-set
// regions and the words that compressed code keeps as data.
#pragma once

#include <cstdint>

#include "symbols/addresses.h"
#include "symbols/headings.h"
#include "symbols/regions.h"
#include "symbols/sourcelines.h"
#include "symbols/sourcetexts.h"

struct NameIndex; // the names of -n, built after these tables

// The words that MIPS16e code loads PC-relative (its literal pools) and the entries of the jump
// tables after compressed code's table jumps, listed as data: a bit for each halfword of the
// program flash and the boot flash, by physical address.
struct LiteralTable {
  uint64_t bits[(kProgramFlashSize + kBootFlashSize) / 2 / 64];
};

// The literal bit of a halfword, or false when it lies outside both flash windows.
inline bool literalBit(uint32_t address, uint32_t* bit) {
  const uint32_t physical = physicalAddress(address);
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

// Marks the `size` bytes from `address` (a word unless told).
void addLiteral(LiteralTable* literals, uint32_t address, uint32_t size = 4);

// Whether the halfword at `address` is marked; both passes ask it of every compressed
// instruction.
inline bool isLiteral(const LiteralTable& literals, uint32_t address) {
  uint32_t bit = 0;
  return address % 2 == 0 && literalBit(address, &bit) &&
         ((literals.bits[bit / 64] >> (bit % 64)) & 1) != 0;
}

// What the map and the ELF say, read by both passes. Megabytes: the caller keeps it off the
// stack.
struct ListingTables {
  MapTable map;
  ElfHeadings elfHeadings; // the ELF's names that the map does not give
  IsaRegions regions;      // from the map (and -l's line table, -f's code), with the default
  IsaRegions elfRegions;   // from the ELF's symbols: they decide, the default elsewhere
  IsaRegions functions;    // the ELF's functions, code under any heading
  IsaRegions objects;      // the ELF's objects (and -f's unreached bytes), listed as data
  LiteralTable literals;   // the ELF's jump tables (and -f's halfwords between compressed code)
  bool elfUsed;
  const SourceLines* sources; // the ELF's source lines, to be listed; nullptr: none
  const SourceTexts* texts;   // their files' text, to be shown with them; nullptr: none
  const NameIndex* names;     // the names to show (-n); nullptr: none
};

// No headings, no regions and no literals: the state before a map or an ELF is read.
void clearListingTables(ListingTables* tables);
