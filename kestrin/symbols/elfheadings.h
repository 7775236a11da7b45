// The ELF file as a filler of the listing's tables: function and object names as headings,
// objects listed as data, and the instruction sets its symbols flag.
#pragma once

#include "symbols/elffile.h"
#include "symbols/tables.h"

// Adds what the ELF's symbols say to `tables`, whose map (if any) has been read already.
void addElfSymbols(const ElfSymbols& symbols, ListingTables* tables);
