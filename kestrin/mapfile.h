// The PIC32 linker's map file: one filler of the table of headings.
#pragma once

#include <cstdint>
#include <cstdio>

#include "headings.h"
#include "regions.h"

constexpr unsigned kMapLineSize = 256;   // a map line is read 255 characters at a time
constexpr unsigned kTokenSize = 100;     // a longer token keeps its first 99 characters
constexpr unsigned kMaxLineTokens = 100; // the most tokens parseLine stores

struct TokenArea {
  char slot[kMaxLineTokens][kTokenSize];
};

// Reads the whole map into `map`, indexes it and returns the number of entries. Entries beyond
// the table's capacity are dropped with one line on standard error that names `mapName`.
unsigned parseFile(FILE* file, MapTable* map, const char* mapName);

// The same, and the instruction-set regions that the memory map's input sections and their
// symbols give, with the program's default and compressed set.
unsigned parseFile(FILE* file, MapTable* map, const char* mapName, IsaRegions* regions);

// Cuts `line` at its line end and leaves its words separated by single blanks, in place.
char* slimDownLine(char* line);

// Splits `line` at blanks into at most `maxTokens` tokens, the last holding the rest of the
// line; returns how many were stored.
unsigned parseLine(const char* line, TokenArea* tokens, unsigned maxTokens);
