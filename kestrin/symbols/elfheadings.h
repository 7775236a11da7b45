// The ELF file as a filler of the listing's tables: function and object names as headings,
// objects listed as data, and the instruction sets its symbols flag; and the check that it is
// the build of the HEX file.
#pragma once

#include <cstdio>

#include "symbols/elffile.h"
#include "symbols/tables.h"

// Adds what the ELF's symbols say to `tables`, whose map (if any) has been read already.
void addElfSymbols(const ElfSymbols& symbols, ListingTables* tables);

// Compares the HEX file, read from its start, with the ELF's loadable flash bytes. False with
// the first difference's physical address when they are not the same build. `check` is the
// comparison's room, large: the caller keeps it off the stack.
bool isSameBuild(FILE* input, const ElfSegments& segments, BuildCheck* check,
                 uint32_t* firstDifference);
