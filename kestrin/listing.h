// The listing of a HEX file in two passes: the first validates it and collects the branch and
// jump targets, the second writes the headings and a line for every instruction or data word.
#pragma once

#include <cstdio>

#include "addresses.h"
#include "headings.h"
#include "regions.h"
#include "targets.h"

// The words that MIPS16e code loads PC-relative (its literal pools) and the entries of the jump
// tables after compressed code's table jumps, listed as data: a bit for each halfword of the
// program flash and the boot flash, by physical address.
struct LiteralTable {
  uint64_t bits[(kProgramFlashSize + kBootFlashSize) / 2 / 64];
};

// Marks the `size` bytes from `address` (a word unless told).
void addLiteral(LiteralTable* literals, uint32_t address, uint32_t size = 4);
// Whether the halfword at `address` is marked.
bool isLiteral(const LiteralTable& literals, uint32_t address);

// Everything the passes use, filled before them (the map's headings and regions) and by the
// first pass (targets, literals, the reset code's set). Megabytes: the caller keeps it static.
struct ListingTables {
  AddressTable targets;
  MapTable map;
  ElfHeadings elfHeadings; // the ELF's names that the map does not give
  IsaRegions regions;      // from the map, with the program's default
  IsaRegions elfRegions;   // from the ELF's symbols: they decide, the default elsewhere
  IsaRegions functions;    // the ELF's functions, code under any heading
  IsaRegions objects;      // the ELF's objects, listed as data (their set unused)
  LiteralTable literals;
  bool elfUsed;
};

// No headings, no regions and no literals: the state before a map or an ELF is read.
void clearListingTables(ListingTables* tables);

enum class FirstPass {
  kCollected,
  kInvalidHex,     // a line fails validateHexFile's check
  kTooManyTargets, // more distinct targets than the table holds
};

// The first pass, from the start of `input`: validates the file as it goes and, when it is
// valid, fills and sorts the targets; adds to the literals that the ELF gave.
FirstPass collectTargets(FILE* input, ListingTables* tables);

// The listing's two header lines, naming the input as typed and the output.
void writeListingHeader(FILE* out, const char* typedInput, const char* outputName);

// The second pass, from the start of `input`: the headings before the bytes they name, and a
// line for every instruction or data word, labelled from the sorted targets. With
// `startWriteback` the system begins writing each piece to disk as it leaves, for a listing
// that must be on disk before it replaces an older one. Every line is checked again: false when
// one fails, the listing then cut short there.
bool writeListing(FILE* input, FILE* out, const ListingTables& tables, bool startWriteback);
