// Section and function names from the PIC32 linker's map file.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr unsigned kMaxMapEntries = 16384;
constexpr unsigned kMapTextSize = 100;

struct MapEntry {
  uint32_t address;
  char name[kMapTextSize];
  char description[kMapTextSize]; // "PRG_LAB" for a function label
};

struct MapTable {
  MapEntry entry[kMaxMapEntries];
  unsigned count;
};

// Reads the whole map into `map` and returns the number of entries.
unsigned parseFile(FILE* file, MapTable* map);

// Index of the first entry at or after `start` whose address is `address`, or -1.
int checkMapInfo(const MapTable* map, uint32_t address, unsigned start);
