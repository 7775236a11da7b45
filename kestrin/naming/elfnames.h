// The ELF's names for -n: every function, object and flagged label wherever it lies (RAM too),
// and the absolute symbols that name the peripheral registers.
#pragma once

#include <cstddef>

#include "naming/names.h"
#include "symbols/headings.h"

// Adds the ELF's names from `elfName` (a file the ELF reader has accepted) to `sources`; false
// with the reason in `why` when its symbols cannot be read again.
bool readElfNames(const char* elfName, NameSources* sources, char* why, size_t whySize);

// Adds the map's function names (which name the RAM's objects too) to `sources`.
void addMapNames(const MapTable& map, NameSources* sources);
