// The PIC32 linker's map file: one filler of the table of headings.
#pragma once

#include <cstdint>
#include <cstdio>

#include "symbols/headings.h"
#include "symbols/regions.h"

constexpr unsigned kTokenSize = 100;     // a longer token keeps its first 99 characters
constexpr unsigned kMaxLineTokens = 100; // the most tokens parseLine stores
// A map line is read whole, however long, but kept with its words cut to a token's length and
// its runs of blanks to one: room for a token area's words, each with its blank, and a blank
// in front holds all that parseLine could take from the whole line.
constexpr unsigned kMapLineSize = (kMaxLineTokens + 1) * kTokenSize;

struct TokenArea {
  char slot[kMaxLineTokens][kTokenSize];
};

// Reads the whole map into `map`, indexes it and returns the number of entries. Entries beyond
// the table's capacity are dropped, and the table says so (`overflowed`).
unsigned parseFile(FILE* file, MapTable* map);

// The same, and the instruction-set regions that the memory map's input sections and their
// symbols give, with the program's default and compressed set.
unsigned parseFile(FILE* file, MapTable* map, IsaRegions* regions);

// The note on a map whose entries did not all fit, naming it as `mapName`, on standard error;
// nothing for one that fit.
void sayMapOverflow(const MapTable& map, const char* mapName);

// Reads the next line into `line` (kMapLineSize characters), however long, to its LF: as it is
// when it comes in one piece of 255 characters, else with each run of blanks kept as one, each
// word cut to kTokenSize - 1 characters and nothing after a CR or a NUL, so that slimDownLine
// and parseLine give what they would give for the whole line. False at the end of the file.
bool readMapLine(FILE* file, char* line);

// Cuts `line` at its line end and leaves its words separated by single blanks, in place.
char* slimDownLine(char* line);

// Splits `line` at blanks into at most `maxTokens` tokens, the last holding the rest of the
// line; returns how many were stored.
unsigned parseLine(const char* line, TokenArea* tokens, unsigned maxTokens);
