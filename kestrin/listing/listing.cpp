// The two passes over the HEX file's bytes, each in its instruction set, and the listing's text.
#include "listing/listing.h"

#include <algorithm>
#include <cstring>

#include "input/hexrecord.h"
#include "isa/decoders.h"
#include "isa/instruction.h"
#include "listing/jumptables.h"
#include "listing/lines.h"
#include "naming/linenames.h"
#include "symbols/addresses.h"
#include "symbols/search.h"

namespace {

// A record's bytes in address order, after those that the record before could not list (fewer
// than its last line needed) when this one goes on where that one ended.
struct CodeRun {
  uint32_t address; // of byte[0]
  unsigned count;
  uint8_t byte[4 * kMaxRecordWords + 3];

  // The bytes are little-endian: on such a host, as they lie.
  uint16_t half(unsigned at) const {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t value;
    memcpy(&value, byte + at, sizeof value);
    return value;
#else
    return static_cast<uint16_t>(byte[at] | byte[at + 1] << 8);
#endif
  }
  uint32_t word(unsigned at) const {
    return half(at) | static_cast<uint32_t>(half(at + 2)) << 16;
  }
};

// The bytes at a run's end that make no whole line, waiting for the record after them. When
// that record goes on elsewhere, or none comes, they make the line they began, padded with
// zeros as the record reader pads a short word.
struct Carry {
  enum class Line : uint8_t { kCode, kData, kHalves };
  unsigned count; // 0 to 3
  uint32_t address;
  uint8_t byte[4];
  Line line;
};

void fillRun(CodeRun* run, const HexRecord& record, const Carry& carry) {
  run->address = record.address - carry.count;
  if (carry.count != 0) memcpy(run->byte, carry.byte, carry.count); // mostly none
  memcpy(run->byte + carry.count, record.bytes, record.byteCount);
  run->count = carry.count + record.byteCount;
}

// Where a walk stands before the next place that the map or the ELF heads: the walk asks of
// nearly every address, and looks the tables up again only once it has got there.
struct StartCursor {
  uint32_t from; // physical; no heading lies in [from, next)
  uint32_t next; // physical, or kNoEntryAfter
  MapCursor map;
  unsigned elf;
  bool known;

  // Whether a map entry or an ELF heading stands at `address`: the tables' answer, whatever
  // the cursor was asked before, which only spares it lookups.
  bool at(const ListingTables& tables, uint32_t address) {
    const uint32_t physical = physicalAddress(address);
    if (!known || physical < from || physical > next) {
      next = nextMapEntry(&tables.map, address, &map);
      if (tables.elfHeadings.count != 0)
        next = std::min(next, nextElfHeading(tables.elfHeadings, address, &elf));
      from = physical;
      known = true;
    }
    return physical == next;
  }
};

// Where a walk through the bytes stands in the instruction-set regions.
struct RegionState {
  RegionCursor cursor;
  RegionCursor elfCursor;
  StartCursor starts;  // looked up where a line would end and, for the headings, where it begins
  bool microMipsReset; // the reset pair's bytes are microMIPS
  bool known;
  uint32_t from; // the set below holds from here
  uint32_t end;  // up to here (0: up to the top)
  InstructionSet set;
};

// The earlier of two places where a set may change; 0 stands for the top.
uint32_t nearer(uint32_t a, uint32_t b) {
  return a == 0 ? b : b == 0 ? a : a < b ? a : b;
}

// The ELF's regions where it has one, else the map's. Where the map only guesses (the bytes
// before a section's first symbol) and the ELF names nothing, the code goes on in the set of
// the ELF's code below it, as objdump reads the ELF; with none below, in the default set.
void lookUpSet(const ListingTables& tables, RegionState* state, uint32_t address) {
  InstructionSet set = InstructionSet::kMips32;
  uint32_t elfEnd = 0;
  const bool inElf = regionSetAt(tables.elfRegions, address, &state->elfCursor, &set, &elfEnd);
  uint32_t end = 0;
  bool guessed = false;
  InstructionSet mapped =
      setAt(tables.regions, state->microMipsReset, address, &state->cursor, &end, &guessed);
  if (!inElf && guessed && tables.elfUsed &&
      !setBelow(tables.elfRegions, state->elfCursor, &mapped))
    mapped = tables.regions.defaultSet;
  state->set = inElf ? set : mapped;
  state->end = nearer(end, elfEnd);
  state->from = address;
  state->known = true;
}

// The set at `address`: most addresses lie where the last lookup's answer holds.
inline InstructionSet setAt(const ListingTables& tables, RegionState* state, uint32_t address) {
  if (!state->known || address < state->from || (state->end != 0 && address >= state->end))
    lookUpSet(tables, state, address);
  return state->set;
}

// Whether a section, a symbol or a function starts at `address`, where no line may run across.
bool startsAt(const ListingTables& tables, RegionState* state, uint32_t address) {
  if (state->known && state->end == address) return true;
  return state->starts.at(tables, address);
}

// Keeps the last `count` bytes of `run`, from `at`, for the record after it.
void carryOver(const CodeRun& run, unsigned at, Carry::Line line, Carry* carry) {
  carry->count = run.count - at;
  carry->address = run.address + at;
  memcpy(carry->byte, run.byte + at, carry->count);
  carry->line = line;
}

// After a MIPS32 word that nothing cut, at `at`, the words that follow it up to the next place
// where a heading stands, the set may change or the sink has something of its own to do: each
// a code line, as the walk below would find it, without its questions at every word. Returns
// where the walk goes on.
template <typename Sink>
unsigned walkPlainWords(const CodeRun& run, unsigned at, const RegionState& regions, Sink* sink) {
  // The walk looked the headings up at the last word's second half: none lies before `next`.
  const uint32_t next = regions.starts.next;
  for (; at + 4 <= run.count; at += 4) {
    const uint32_t address = run.address + at;
    if (physicalAddress(address) + 2 >= next) break;
    if (regions.end != 0 && address + 2 >= regions.end) break;
    if (!sink->plainWord(address)) break;
    const InstructionSet set = InstructionSet::kMips32;
    sink->code(address, set,
               decodeInstruction(set, address, {run.half(at), run.half(at + 2), true}));
  }
  return at;
}

// Walks the bytes of `run` as both passes see them, handing each line's bytes to `sink`: a
// decoded instruction of any set, or data (a word, or a halfword that belongs to no
// instruction, or the first half of a line that a start of something would cut). Bytes at the
// end too few for their line go to `carry`. With `headed`, the run's first address has had its
// headings already.
template <typename Sink>
void walkRun(const CodeRun& run, const ListingTables& tables, RegionState* regions, Carry* carry,
             bool headed, Sink* sink) {
  for (unsigned at = 0; at < run.count;) {
    const uint32_t address = run.address + at;
    const unsigned remaining = run.count - at;
    if (remaining >= 2 && sink->defers(address, run.half(at))) {
      at += 2;
      continue;
    }
    if (!headed || at != 0) sink->emitHeadings(address, &regions->starts);
    if (sink->isData(address)) {
      if (remaining >= 2 && startsAt(tables, regions, address + 2)) {
        sink->dataHalf(address, run.half(at));
        at += 2;
        continue;
      }
      if (remaining < 4) return carryOver(run, at, Carry::Line::kData, carry);
      sink->dataWord(address, run.word(at));
      at += 4;
      continue;
    }
    const InstructionSet set = setAt(tables, regions, address);
    const bool cut = remaining >= 2 && startsAt(tables, regions, address + 2);
    if (set == InstructionSet::kMips32) {
      // A halfword between a MIPS32 word and compressed code belongs to neither.
      if (address % 4 == 2 || cut) {
        if (remaining < 2) return carryOver(run, at, Carry::Line::kHalves, carry);
        sink->dataHalf(address, run.half(at));
        at += 2;
        continue;
      }
      if (remaining < 4) return carryOver(run, at, Carry::Line::kCode, carry);
      sink->code(address, set,
                 decodeInstruction(set, address, {run.half(at), run.half(at + 2), true}));
      at = walkPlainWords(run, at + 4, *regions, sink);
      continue;
    }
    // Compressed code's literal pools and jump tables; a table of halfwords may end mid-word.
    if (sink->isLiteral(address)) {
      const bool word = address % 4 == 0 && !cut && sink->isLiteral(address + 2);
      if (word && remaining >= 4) {
        sink->dataWord(address, run.word(at));
        at += 4;
        continue;
      }
      if (!word && remaining >= 2) {
        sink->dataHalf(address, run.half(at));
        at += 2;
        continue;
      }
    }
    if (remaining < 2) return carryOver(run, at, Carry::Line::kHalves, carry);
    const bool whole = remaining >= 4 && !cut;
    const CodeHalves halves{run.half(at), whole ? run.half(at + 2) : uint16_t{0}, whole};
    const Instruction instruction = sink->decode(set, address, halves);
    if (instruction.length == 0 && cut) {
      sink->dataHalf(address, run.half(at));
      at += 2;
      continue;
    }
    if (instruction.length == 0) return carryOver(run, at, Carry::Line::kHalves, carry);
    sink->code(address, set, instruction);
    at += instruction.length;
  }
}

// The line that carried bytes began, when no record goes on after them.
template <typename Sink> void flushCarry(Carry* carry, Sink* sink) {
  if (carry->count == 0) return;
  memset(carry->byte + carry->count, 0, sizeof carry->byte - carry->count);
  const uint32_t word = carry->byte[0] | carry->byte[1] << 8 | carry->byte[2] << 16 |
                        static_cast<uint32_t>(carry->byte[3]) << 24;
  switch (carry->line) {
  case Carry::Line::kCode: {
    const CodeHalves halves{static_cast<uint16_t>(word), static_cast<uint16_t>(word >> 16), true};
    const InstructionSet set = InstructionSet::kMips32;
    sink->code(carry->address, set, decodeInstruction(set, carry->address, halves));
    break;
  }
  case Carry::Line::kData: sink->dataWord(carry->address, word); break;
  case Carry::Line::kHalves:
    sink->dataHalf(carry->address, static_cast<uint16_t>(word));
    if (carry->count > 2) sink->dataHalf(carry->address + 2, static_cast<uint16_t>(word >> 16));
    break;
  }
  carry->count = 0;
}

// One pass over the file: every record's bytes walked in file order, joined with the bytes that
// the record before left when it goes on where they end.
template <typename Sink>
void walkFile(FILE* input, HexRecordReader* reader, const ListingTables& tables,
              bool microMipsReset, Sink* sink) {
  HexRecord record;
  CodeRun run;
  RegionState regions{};
  regions.microMipsReset = microMipsReset;
  Carry carry{};
  while (reader->importHexRecord(input, &record) == 0) {
    if (record.wordCount == 0) continue;
    sink->record(record);
    const bool joined = carry.count != 0 && record.address == carry.address + carry.count;
    if (!joined) flushCarry(&carry, sink);
    fillRun(&run, record, carry);
    carry.count = 0;
    walkRun(run, tables, &regions, &carry, joined, sink);
  }
  flushCarry(&carry, sink);
}

// Counts a MIPS32 word the first pass decoded at `address`.
void countWord(WordCensus* census, uint32_t address, const Instruction& instruction) {
  ++census->words;
  if (instruction.row == kNoRow) ++census->unknown;
  const uint32_t at = (physicalAddress(address) - kResetAddress) / 4;
  if (physicalAddress(address) >= kResetAddress && at < kCensusResetWords) {
    census->reset[at] = instruction.code;
    census->resetSeen |= 1u << at;
  }
}

// The first pass: targets of every instruction in its own set, code and data alike, the words
// that MIPS16e code loads and the jump tables after compressed code's table jumps. The eight bytes
// after the reset code's first two words wait for the end of the pass, when the reset code's set is
// known.
struct TargetSink {
  const ListingTables* tables;
  FirstPassFindings* findings;
  // The reset pair at its own two addresses: the census also keeps the words of a record that
  // starts off a word boundary there.
  ResetWords reset;
  uint16_t deferred[4];
  bool deferredSeen[4];
  bool deferring;
  JumpTableScanner jumps;
  const RecordWatch* watch;

  void record(const HexRecord& record) {
    if (watch != nullptr) watch->see(watch->context, record);
  }

  bool defers(uint32_t address, uint16_t half) {
    if (!deferring || !inResetPair(address)) return false;
    const uint32_t at = (physicalAddress(address) - kResetMicroMipsStart) / 2;
    deferred[at] = half;
    deferredSeen[at] = true;
    return true;
  }
  void emitHeadings(uint32_t, StartCursor*) {}
  bool isData(uint32_t) { return false; }
  // Whether a MIPS32 word at `address` is only its code to this pass.
  bool plainWord(uint32_t address) const { return !deferring || !inResetPair(address); }
  static Instruction decode(InstructionSet set, uint32_t address, const CodeHalves& halves) {
    return decodeFlow(set, address, halves);
  }
  bool isLiteral(uint32_t address) const { return ::isLiteral(findings->literals, address); }
  // The words that compressed code loads, kept when the second pass names them.
  void dataWord(uint32_t address, uint32_t word) {
    if (tables->names != nullptr) findings->literalWords.note(address, word);
  }
  void dataHalf(uint32_t, uint16_t) {}
  // Only the length, the flow and the target, but for the reset words, the literal pools and
  // the jump tables of compressed code.
  void code(uint32_t address, InstructionSet set, const Instruction& instruction) {
    addTargetOf(&findings->targets, instruction);
    if (set == InstructionSet::kMips32) {
      noteResetWord(&reset, address, instruction.code);
      countWord(&findings->census, address, instruction);
      return;
    }
    if (instruction.loads) addLiteral(&findings->literals, instruction.literal);
    findJumpTable(address, set, instruction);
  }
  void findJumpTable(uint32_t address, InstructionSet set, const Instruction& instruction) {
    JumpTable table{};
    if (scanJumpTable(&jumps, set, address, instruction, &table))
      addLiteral(&findings->literals, table.start, table.size);
  }
};

// The reset code's second pair in the set its first two words call for, walked at the kseg0
// address of its halfwords.
void settleResetCode(TargetSink* sink) {
  sink->deferring = false;
  sink->findings->microMipsReset = isMicroMipsReset(sink->reset);
  CodeRun run;
  RegionState regions{};
  regions.microMipsReset = sink->findings->microMipsReset;
  for (unsigned i = 0; i < 4;) {
    run.count = 0;
    run.address = kKseg0 | (kResetMicroMipsStart + 2 * i);
    for (; i < 4 && sink->deferredSeen[i]; ++i) {
      run.byte[run.count++] = static_cast<uint8_t>(sink->deferred[i]);
      run.byte[run.count++] = static_cast<uint8_t>(sink->deferred[i] >> 8);
    }
    Carry carry{};
    walkRun(run, *sink->tables, &regions, &carry, false, sink);
    flushCarry(&carry, sink);
    while (i < 4 && !sink->deferredSeen[i])
      ++i;
  }
}

// The longest heading: "\n", a name, " (", a description and ")\n\n".
constexpr size_t kHeadingSize = 2 * kMapTextSize + 6;

void printFunctionHeading(ListingText* pending, const char* name) {
  pending->reserve(kHeadingSize);
  pending->append("\n");
  pending->append(name);
  pending->append(":\n");
}

// Writes the map's headings for `address`, found from `cursor`; a section heading switches the
// listing mode.
void printHeadings(ListingText* pending, const MapTable* map, uint32_t address, MapCursor cursor,
                   bool* dataMode) {
  while (const MapEntry* found = nextEntryAt(map, address, &cursor)) {
    const MapEntry& entry = *found;
    if (entry.kind == EntryKind::kFunction) {
      printFunctionHeading(pending, entry.name);
      continue;
    }
    pending->reserve(kHeadingSize);
    pending->append("\n");
    pending->append(entry.name);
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

// The longest file name a source line shows, far beyond any real path.
constexpr int kMaxSourceName = 4096;

// Where the listing stands in the source rows: the rows up to a line's address go before it,
// those inside the line before went past it and go before this one too.
struct SourceCursor {
  size_t next;       // the first row not yet listed
  uint32_t expected; // where the line before ended (physical)
  bool following;    // a line before it ended there
};

// The longest line of a source row: "# ", its name, ":", its number, and its text after "#\t",
// cut with "…".
constexpr size_t kSourceRowSize = kMaxSourceName + kMaxSourceText + 32;

// The text of a source line after "#\t", cut at a character's start beyond kMaxSourceText.
void printSourceText(ListingText* pending, const char* text, size_t length) {
  const bool cut = length > kMaxSourceText;
  if (cut) {
    length = kMaxSourceText;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
      --length;
  }
  memcpy(pending->end(), "#\t", 2);
  memcpy(pending->end() + 2, text, length);
  pending->used += 2 + length;
  if (cut) pending->append("\xE2\x80\xA6");
  pending->append("\n");
}

void printSourceRow(ListingText* pending, const ListingTables& tables, const SourceRow& row) {
  pending->reserve(kSourceRowSize);
  pending->used +=
      static_cast<size_t>(snprintf(pending->end(), kMaxSourceName + 16, "# %.*s:%u\n",
                                   kMaxSourceName, tables.sources->fileOf(row), row.line));
  if (tables.texts == nullptr) return;
  const char* text = nullptr;
  size_t length = 0;
  if (tables.texts->file[row.file].line(row.line, &text, &length))
    printSourceText(pending, text, length);
}

// Writes the rows due before the line of `length` bytes at `address`.
void printSourceRows(ListingText* pending, const ListingTables& tables, SourceCursor* cursor,
                     uint32_t address, unsigned length) {
  const std::vector<SourceRow>& rows = tables.sources->rows;
  const uint32_t at = physicalAddress(address);
  if (!cursor->following || at != cursor->expected) {
    const auto below = [](const SourceRow& row, uint32_t physical) {
      return row.physical < physical;
    };
    cursor->next = lowerBoundFrom(rows.data(), static_cast<uint32_t>(rows.size()),
                                  static_cast<uint32_t>(cursor->next), at, below);
  }
  for (; cursor->next < rows.size() && rows[cursor->next].physical <= at; ++cursor->next)
    printSourceRow(pending, tables, rows[cursor->next]);
  cursor->expected = at + length;
  cursor->following = true;
}

// The second pass: headings and lines.
struct LineSink {
  const ListingTables* tables;
  const FirstPassFindings* findings;
  ListingText* pending;
  bool dataMode;
  LabelCursor labels;
  MapCursor headings;
  unsigned elfHeadings;
  RegionCursor objects;
  RegionCursor functions;
  SourceCursor sourceRows;
  LineNamer names; // with -n: its index set

  // The source rows due before the line of `length` bytes at `address`, when they are listed.
  void sourceLines(uint32_t address, unsigned length) {
    if (tables->sources != nullptr) printSourceRows(pending, *tables, &sourceRows, address, length);
  }
  // Room for the next line, where it begins.
  char* line() {
    pending->reserve(names.index != nullptr ? kLineSize + kLineNamesSize : kLineSize);
    return pending->end();
  }
  bool defers(uint32_t, uint16_t) { return false; }
  void record(const HexRecord&) {}
  // The text needs no more than the first pass asks; the names follow the registers too.
  Instruction decode(InstructionSet set, uint32_t address, const CodeHalves& halves) const {
    return names.index != nullptr ? decodeInstruction(set, address, halves)
                                  : decodeFlow(set, address, halves);
  }
  // An ELF function's bytes are code, whatever section heading stands before them.
  bool isData(uint32_t address) {
    return (dataMode && !inAnyRegion(tables->functions, address, &functions)) ||
           inAnyRegion(tables->objects, address, &objects);
  }
  // Whether a MIPS32 word at `address`, where no heading stands, is a code line: in no object
  // and under no heading of data.
  bool plainWord(uint32_t) const { return !dataMode && tables->objects.count == 0; }
  // `starts`: the walk's cursor, asked where a line begins as it is where one would end.
  void emitHeadings(uint32_t address, StartCursor* starts) {
    if (!starts->at(*tables, address)) return;
    if (hasMapEntry(&tables->map, address, &headings)) {
      printHeadings(pending, &tables->map, address, headings, &dataMode);
      names.heading();
    }
    const ElfHeadings& elf = tables->elfHeadings;
    if (elf.count == 0 || !hasElfHeading(elf, address, &elfHeadings)) return;
    names.heading();
    unsigned walk = elfHeadings;
    while (const char* name = nextElfHeadingAt(elf, address, &walk))
      printFunctionHeading(pending, name);
  }
  bool isLiteral(uint32_t address) const { return ::isLiteral(findings->literals, address); }
  void dataWord(uint32_t address, uint32_t word) {
    sourceLines(address, 4);
    char* at = line();
    const unsigned length = formatData(at, address, word);
    pending->used += names.index != nullptr ? names.nameData(at, length, word) : length;
  }
  void dataHalf(uint32_t address, uint16_t half) {
    sourceLines(address, 2);
    pending->used += formatHalfData(line(), address, half);
  }
  void code(uint32_t address, InstructionSet set, const Instruction& instruction) {
    sourceLines(address, instruction.length);
    char* at = line();
    const unsigned length =
        formatCodeLine(at, address, set, instruction, &findings->targets, &labels);
    pending->used += names.index != nullptr ? names.nameCode(at, length, set, instruction) : length;
  }
};

} // namespace

FirstPass collectTargets(FILE* input, const ListingTables& tables, FirstPassFindings* findings,
                         const RecordWatch* watch) {
  clearAddressTable(&findings->targets);
  findings->literals = tables.literals;
  findings->microMipsReset = false;
  findings->literalWords.clear();
  findings->census = {};
  TargetSink sink{};
  sink.tables = &tables;
  sink.findings = findings;
  sink.deferring = true;
  sink.watch = watch;
  HexRecordReader reader(true);
  walkFile(input, &reader, tables, false, &sink);
  if (reader.validation() != kHexValid) return FirstPass::kInvalidHex;
  settleResetCode(&sink);
  findings->literalWords.sort();
  sortAddressTable(&findings->targets);
  return findings->targets.overflowed ? FirstPass::kTooManyTargets : FirstPass::kCollected;
}

void writeListingHeader(FILE* out, const char* typedInput, const char* outputName) {
  fprintf(out, "Automatic translation from IntelHex file \"%s\" to \"%s\n\n", typedInput,
          outputName);
  fprintf(out, "ADDRESS\t\tINSTR. CODE\tMNEMONIC\n");
}

bool writeListing(FILE* input, FILE* out, const ListingTables& tables,
                  const FirstPassFindings& findings, ListingText* text) {
  ListingText& pending = *text;
  pending.out = out;
  pending.used = 0;
  LineSink sink{&tables, &findings, &pending, false, {}, {}, 0, {}, {}, {}, {}};
  sink.names.index = tables.names;
  sink.names.literals = &findings.literalWords;
  HexRecordReader reader(true); // the file may have changed since the first pass checked it
  walkFile(input, &reader, tables, findings.microMipsReset, &sink);
  fwrite(pending.text, 1, pending.used, out);
  return reader.validation() == kHexValid;
}
