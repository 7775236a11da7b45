// The listing of a HEX file in two passes: the first validates it and collects the branch and
// jump targets, the second writes the headings and a line for every instruction or data word.
#pragma once

#include <cstdio>
#include <cstring>

#include "listing/targets.h"
#include "naming/linenames.h"
#include "symbols/tables.h"

// The words the first pass decoded as MIPS32, how many of them no row matched, and the first
// words from the reset vector on: what tells a program of another set listed as MIPS32.
constexpr unsigned kCensusResetWords = 16;
struct WordCensus {
  uint32_t words;
  uint32_t unknown;
  uint32_t reset[kCensusResetWords];
  uint32_t resetSeen; // a bit for each of them
};

// What the first pass finds and the second reads: the targets, the words listed as data (the
// tables' and the literal pools and jump tables found in the code), and whether the reset code
// is a PIC32MZ/MK's. Megabytes: the caller keeps it off the stack.
struct FirstPassFindings {
  AddressTable targets;
  LiteralTable literals;
  bool microMipsReset;
  LiteralWords literalWords; // with names: the words of the literal pools
  WordCensus census;
};

enum class FirstPass {
  kCollected,
  kInvalidHex,     // a line fails validateHexFile's check
  kTooManyTargets, // more distinct targets than the table holds
};

struct HexRecord;

// What the first pass shows each data record as the file gives it, beside its own work: the
// check that an ELF is the input's build.
struct RecordWatch {
  void (*see)(void* context, const HexRecord& record);
  void* context;
};

// The first pass, from the start of `input`: validates the file as it goes and, when it is
// valid, fills `findings` and sorts the targets. Each record up to the first line that fails
// is shown to `watch`, when given.
FirstPass collectTargets(FILE* input, const ListingTables& tables, FirstPassFindings* findings,
                         const RecordWatch* watch = nullptr);

// The listing's two header lines, naming the input as typed and the output.
void writeListingHeader(FILE* out, const char* typedInput, const char* outputName);

// The listing's text on its way to the output, handed over in pieces of a quarter mebibyte:
// large enough that the writes cost little, small enough that the pages it takes cost little
// too. writeListing's own; the caller keeps it off the stack.
struct ListingText {
  FILE* out;
  size_t used;
  char text[1 << 18];

  // Makes room for `size` more characters.
  void reserve(size_t size) {
    if (used + size <= sizeof text) return;
    fwrite(text, 1, used, out);
    used = 0;
  }
  // Appends a string of at most kMapTextSize characters.
  void append(const char* piece) {
    const size_t length = strnlen(piece, kMapTextSize);
    memcpy(text + used, piece, length);
    used += length;
  }
  char* end() { return text + used; }
};

// The second pass, from the start of `input`: the headings before the bytes they name, and a
// line for every instruction or data word, labelled from the sorted targets. The listing leaves
// in large pieces gathered in `text`. Every
// line is checked again: false when one fails, the listing then cut short there.
bool writeListing(FILE* input, FILE* out, const ListingTables& tables,
                  const FirstPassFindings& findings, ListingText* text);
