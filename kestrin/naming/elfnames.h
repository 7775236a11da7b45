// The ELF's names for -n: every function, object and flagged label wherever it lies (RAM too),
// and the absolute symbols that name the peripheral registers.
#pragma once

#include "naming/names.h"
#include "symbols/elffile.h"
#include "symbols/headings.h"

// What adds the ELF's names to `sources` as readElfFile reads its symbols; they are the ELF's
// only once the reader has accepted it.
ElfSymbolVisitor elfNamesVisitor(NameSources* sources);

// Adds the map's function names (which name the RAM's objects too) to `sources`.
void addMapNames(const MapTable& map, NameSources* sources);
