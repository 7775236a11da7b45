#include "listing.h"

#include <cstring>

#include "hexrecord.h"
#include "instruction.h"
#include "lines.h"

namespace {

// The halfwords of a record from byte `offset` on.
CodeHalves halvesAt(const HexRecord& record, unsigned offset) {
  const unsigned half = offset / 2;
  const unsigned halves = 2 * record.wordCount;
  const auto at = [&record](unsigned i) {
    return static_cast<uint16_t>(record.words[i / 2] >> (16 * (i % 2)));
  };
  const bool hasSecond = half + 1 < halves;
  return CodeHalves{at(half), hasSecond ? at(half + 1) : uint16_t{0}, hasSecond};
}

// Listing text on its way to the stream, handed over in pieces of a quarter mebibyte: large
// enough that the writes cost little, small enough that the pages it takes cost little too.
struct PendingText {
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
};

// The longest heading: "\n", a name, " (", a description and ")\n\n".
constexpr size_t kHeadingSize = 2 * kMapTextSize + 6;

// Writes the headings for `address`, found from `cursor`; a section heading switches the
// listing mode.
void printHeadings(PendingText* pending, const MapTable* map, uint32_t address, MapCursor cursor,
                   bool* dataMode) {
  while (const MapEntry* found = nextEntryAt(map, address, &cursor)) {
    const MapEntry& entry = *found;
    pending->reserve(kHeadingSize);
    pending->append("\n");
    pending->append(entry.name);
    if (entry.kind == EntryKind::kFunction) {
      pending->append(":\n");
      continue;
    }
    // A function's own section has no description in the report.
    if (entry.description[0] != '\0') {
      pending->append(" (");
      pending->append(entry.description);
      pending->append(")");
    }
    pending->append("\n\n");
    *dataMode = isDataSection(entry.name);
  }
}

// Where the second pass stands: the listing mode and the cursors of its lookups.
struct ListingState {
  bool dataMode;
  LabelCursor labels;
  MapCursor headings;
};

// A word's line of data; returns the bytes it covers.
unsigned writeDataLine(PendingText* pending, const HexRecord& record, unsigned offset) {
  pending->used +=
      formatData(pending->text + pending->used, record.address + offset, record.words[offset / 4]);
  return 4;
}

// An instruction's line; returns the bytes it covers.
unsigned writeCodeLine(PendingText* pending, const HexRecord& record, unsigned offset,
                       const AddressTable* table, ListingState* state) {
  const uint32_t address = record.address + offset;
  const InstructionSet set = InstructionSet::kMips32;
  // A whole MIPS32 word goes the short way, split and decoded once.
  if (set == InstructionSet::kMips32 && offset % 4 == 0) {
    pending->used += formatInstruction(pending->text + pending->used, address,
                                       record.words[offset / 4], table, &state->labels);
    return 4;
  }
  const Instruction instruction = decodeInstruction(set, address, halvesAt(record, offset));
  if (instruction.length == 0) return writeDataLine(pending, record, offset);
  pending->used += formatCodeLine(pending->text + pending->used, address, set, instruction, table,
                                  &state->labels);
  return instruction.length;
}

void writeRecord(PendingText* pending, const HexRecord& record, const AddressTable* table,
                 const MapTable* map, ListingState* state) {
  const unsigned size = 4 * record.wordCount;
  for (unsigned offset = 0; offset < size;) {
    const uint32_t address = record.address + offset;
    if (hasMapEntry(map, address, &state->headings))
      printHeadings(pending, map, address, state->headings, &state->dataMode);
    pending->reserve(kLineSize);
    offset += state->dataMode ? writeDataLine(pending, record, offset)
                              : writeCodeLine(pending, record, offset, table, state);
  }
}

} // namespace

bool collectTargets(FILE* input, AddressTable* table) {
  static HexRecord record;
  HexRecordReader reader;
  clearAddressTable(table);
  while (reader.importHexRecord(input, &record) == 0) {
    const unsigned size = 4 * record.wordCount;
    for (unsigned offset = 0; offset < size;) {
      const uint32_t address = record.address + offset;
      const InstructionSet set = InstructionSet::kMips32;
      const Instruction instruction =
          set == InstructionSet::kMips32 && offset % 4 == 0
              ? decodeMips32(address, record.words[offset / 4])
              : decodeInstruction(set, address, halvesAt(record, offset));
      addTargetOf(table, instruction);
      offset += instruction.length != 0 ? instruction.length : 4;
    }
  }
  sortAddressTable(table);
  return !table->overflowed;
}

void writeListingHeader(FILE* out, const char* typedInput, const char* outputName) {
  fprintf(out, "Automatic translation from IntelHex file \"%s\" to \"%s\n\n", typedInput,
          outputName);
  fprintf(out, "ADDRESS\t\tINSTR. CODE\tMNEMONIC\n");
}

void writeListing(FILE* input, FILE* out, const AddressTable* table, const MapTable* map) {
  static HexRecord record;
  static PendingText pending;
  pending.out = out;
  pending.used = 0;
  ListingState state{};
  HexRecordReader reader;
  while (reader.importHexRecord(input, &record) == 0)
    writeRecord(&pending, record, table, map, &state);
  fwrite(pending.text, 1, pending.used, out);
}
