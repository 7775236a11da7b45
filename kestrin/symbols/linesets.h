// The line table as evidence of compressed code where neither the ELF's symbols nor the map say
// which instruction set the bytes are in (a static MIPS16e function whose symbol was stripped).
#pragma once

#include <cstdint>

#include "symbols/elffile.h"
#include "symbols/sourcelines.h"
#include "symbols/tables.h"

// The one compressed set that the ELF states: by its header's ASE flags and by the sets of its
// compressed functions. False when it names none, or both.
bool statedCompressedSet(uint32_t elfFlags, const ElfSymbols& symbols, InstructionSet* set);

// Adds to the map's regions, in the ELF's compressed set, the bytes of the line table's
// compressed spans that no ELF symbol, no map symbol and no object places, and that no data
// section holds; a section's bytes that the map only guesses take them too. Nothing when the
// ELF states no single compressed set.
void addLineTableSets(const SourceLines& lines, const ElfSymbols& symbols, ListingTables* tables);
