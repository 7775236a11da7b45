// The PIC32 linker's map file: one filler of the table of headings.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/textblocks.h"
#include "symbols/headings.h"
#include "symbols/regions.h"

constexpr unsigned kTokenSize = 100; // a longer word keeps its first 99 characters
// A map line is read whole, however long, but a line longer than a piece of 255 characters is
// kept with its words cut to a token's length and its runs of blanks to one, in this much room.
constexpr unsigned kMapLineSize = 101 * kTokenSize;
// The words of a line that its readers look at: a section line's four fields and the first word
// of its description.
constexpr unsigned kMapLineWords = 5;
// Characters readable after a line's end, for the word scans that read eight at a time.
constexpr unsigned kMapLineSlack = 8;

// One line of the map, split where it lies: words end at a blank (space or tab), the line at a
// LF, a CR or a NUL.
struct MapLine {
  char lead[2];   // its first two characters as read, before any blank is dropped
  char* text;     // the line's first word, or its end
  unsigned count; // its words, at most kMapLineWords (the last one's rest follows it)
  char* word[kMapLineWords];
  unsigned length[kMapLineWords];
};

// Finds the words of the line at `text` (followed by kMapLineSlack readable characters) in
// place.
void splitMapLine(char* text, MapLine* line);

// The line from its word `index` on with its words separated by single blanks, made so in
// place: the words after it are no longer found where `line` says.
char* restOfLine(MapLine* line, unsigned index);

// The map's lines, read from the file in blocks and taken where they lie: a line of at most 254
// characters as it is, a longer one (or the last, without a LF) as its pieces of 255 characters
// would leave it, each run of blanks kept as one, each word cut to kTokenSize - 1 characters
// and nothing kept after a CR or a NUL, so that its words are those of the whole line.
class MapLineReader {
public:
  // The next line, valid until the next call; false at the end of the file.
  bool next(FILE* file, MapLine* line);

private:
  static constexpr unsigned kBlockSize = 1u << 14;
  // The line from the unread text's start, longer than a piece, into `long_`.
  void readLongLine(FILE* file, MapLine* line);

  TextBlocks<kBlockSize, kMapLineSlack> blocks_;
  char long_[kMapLineSize + kMapLineSlack] = {};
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

// Cuts `line` at its line end and leaves its words separated by single blanks, in place.
char* slimDownLine(char* line);
