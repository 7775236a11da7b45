// Branch and jump targets found in the first pass, and their "@L" labels.
#pragma once

#include <cstdint>

#include "isa/instruction.h"
#include "symbols/addresses.h"

constexpr uint32_t kMaxTargets = 1048575; // labels up to @L1048574
constexpr unsigned kLabelSize = 10;       // "@L" and up to seven digits

// The flash as the listing addresses it (kseg0), where nearly all targets lie: a bit for each
// of its halfwords, since compressed code has targets at every even address. Labels count the
// set bits before a target's, so that finding one takes no search. The kseg1 or physical
// address of a flash word is another target, with a label of its own. The program flash's bits
// reach on over 16 MiB, eight times the largest flash, so that a long test program's branches
// keep their targets in bits too, not in the sorted table, whose searches grow with it.
struct FlashRange {
  uint32_t start;
  uint32_t end; // the first address after it
};
constexpr uint32_t kProgramWindowSize = 16u << 20;
static_assert(kProgramWindowSize >= kProgramFlashSize);
constexpr FlashRange kProgramFlash = {kKseg0 | kProgramFlashStart,
                                      kKseg0 | (kProgramFlashStart + kProgramWindowSize)};
constexpr FlashRange kBootFlash = {kKseg0 | kBootFlashStart,
                                   kKseg0 | (kBootFlashStart + kBootFlashSize)};
constexpr uint32_t kFlashBits =
    (kProgramFlash.end - kProgramFlash.start) / 2 + (kBootFlash.end - kBootFlash.start) / 2;
constexpr uint32_t kFlashWords = kFlashBits / 64;

// Targets elsewhere (odd ones as well) are batched in order of discovery, repeats and all, and
// sorted in once the table is sorted, or when the batch would reach the capacity. When fewer
// than kExactMargin more targets fit, the count must be exact: each new target is then looked
// up among the sorted ones, and the batched ones are kept in a set as well, so that a target
// offered again is found without a scan: linear probing at half load, its buckets from random
// keys drawn when the set is first needed, so that no input can choose addresses that collide.
constexpr uint32_t kExactMargin = 1u << 16;
constexpr uint32_t kBatchBucketBits = 17;
constexpr uint32_t kBatchBuckets = 1u << kBatchBucketBits;

struct BatchSet {
  uint32_t address[kBatchBuckets];
  uint64_t used[kBatchBuckets / 64]; // one bit per bucket: any address is a valid target
  uint32_t key[4][256];              // a random word for each value of each address byte
  bool keyed;
};

// Once sorted, the other targets' addresses cut into spans of 2^shift each, from the lowest, at
// least as many as the targets up to kMaxSpans: a label is looked up within the span of its
// address only.
constexpr uint32_t kMaxSpans = 1u << 19;

struct SpanDirectory {
  uint32_t base;
  uint32_t shift;
  uint32_t spans;
  uint32_t first[kMaxSpans + 1]; // the place of each span's first target, then the count
};

struct AddressTable {
  uint64_t flash[kFlashWords];           // the program flash's halfwords, then the boot flash's
  uint32_t flashBefore[kFlashWords + 1]; // once sorted: set bits in the words before each
  uint32_t flashCount;                   // set bits
  // The other targets: `sorted` of them ascending and distinct, then `batched` more in order of
  // discovery, which may repeat each other and the sorted ones unless the count is exact.
  uint32_t other[kMaxTargets];
  uint32_t sorted;
  uint32_t batched;
  bool exact;              // near the capacity: a target is looked up before it is batched
  bool overflowed;         // a new target was offered when the table was full
  uint32_t otherBefore[2]; // once sorted: other targets below each flash range's start
  bool otherInFlash;       // once sorted: an odd target lies within a flash range
  SpanDirectory directory;
  BatchSet batchSet; // used only while the count is exact
  uint32_t scratch[kMaxTargets];
};

// Empties the table, as before the first pass.
void clearAddressTable(AddressTable* table);

// Adds `address` unless the table holds it already; a full table sets `overflowed` instead.
void insertAddressInTable(AddressTable* table, uint32_t address);

// Adds the target of an instruction that branches.
void addTargetOf(AddressTable* table, const Instruction& instruction);

// Numbers the targets in ascending unsigned order, for the labels; more targets may be added
// and the table sorted again.
void sortAddressTable(AddressTable* table);

// The number of distinct targets a sorted table holds.
uint32_t targetCount(const AddressTable* table);

// Writes the targets of a sorted table in ascending order to `out` (room for targetCount) and
// returns how many they are.
uint32_t copyTargets(const AddressTable* table, uint32_t* out);

// Sorts `count` addresses from `first` into ascending unsigned order.
void shellSort(uint32_t* first, uint32_t count);

// Writes "@L" and the address's place among the targets of the sorted table into `label`
// (kLabelSize characters), or the empty string when the table does not hold the address.
void getLabel(const AddressTable* table, uint32_t address, char* label);

// Where the last label lookup among the targets outside the flash ended: the place of the
// first target above the address looked up when that was a target, else of the first not below
// it. The next address of an ascending walk is found there or at the place after it without a
// search. Zero starts anywhere.
struct LabelCursor {
  uint32_t place;
};

// putLabel for an address that may be a target.
char* putTargetLabel(char* text, const AddressTable* table, uint32_t address, LabelCursor* cursor);

// Writes the label of `address` as getLabel does at `text`, without a terminator, searching
// from `cursor` and leaving it at the address; returns where the label ends. Most addresses of a
// listing have none, which the flash's bit or the targets around the cursor tell here, where the
// caller's code takes it in.
inline char* putLabel(char* text, const AddressTable* table, uint32_t address,
                      LabelCursor* cursor) {
  const uint32_t inProgram = address - kProgramFlash.start;
  if (inProgram < kProgramFlash.end - kProgramFlash.start) {
    const uint32_t bit = inProgram / 2;
    if (inProgram % 2 == 0 && ((table->flash[bit / 64] >> (bit % 64)) & 1) == 0) return text;
  } else if (address - kBootFlash.start >= kBootFlash.end - kBootFlash.start) {
    // Outside the flash an ascending walk's address mostly lies between the target before the
    // cursor and the one at it.
    const uint32_t next = cursor->place;
    const uint32_t* other = table->other;
    if (next < table->sorted && address < other[next] && (next == 0 || other[next - 1] < address))
      return text;
  }
  return putTargetLabel(text, table, address, cursor);
}
