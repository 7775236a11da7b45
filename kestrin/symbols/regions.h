// Which instruction set the code at each address is in: regions of MIPS32 or compressed code
// (MIPS16e or microMIPS) with a default for every other address. The map and the ELF readers
// fill them, the line table and the code follower add to them; the reset code of a PIC32MZ/MK is
// found in the HEX file itself, by the first pass.
#pragma once

#include <cstdint>

#include "isa/instruction.h"

constexpr unsigned kMaxRegions = 16384;

// [start, end) in physical addresses.
struct IsaRegion {
  uint32_t start;
  uint32_t end;
  InstructionSet set;
  bool guessed; // no symbol starts it: the bytes before a section's first symbol
};

struct IsaRegions {
  // Ascending and disjoint once sealed; a region inside another splits it in two, hence the
  // room for twice as many as are added.
  IsaRegion region[2 * kMaxRegions];
  unsigned count;
  InstructionSet defaultSet; // outside every region: microMIPS on a PIC32MM
  // sealRegions' own room: the regions open at a point of its sweep, the innermost last, and
  // the pieces it cuts before they take the regions' place.
  const IsaRegion* open[kMaxRegions];
  IsaRegion pieces[2 * kMaxRegions];
};

// The start-up code of a PIC32MZ/MK: a branch over three words at 0x1FC00000 and its delay
// slot, then eight bytes of microMIPS code that a core starting in microMIPS mode runs.
constexpr uint32_t kResetBranch = 0x10000003;
constexpr uint32_t kResetAddress = 0x1FC00000;
constexpr uint32_t kResetMicroMipsStart = 0x1FC00008;
constexpr uint32_t kResetMicroMipsEnd = 0x1FC00010;

// Whether the two words at kResetAddress are that branch and its empty delay slot.
constexpr bool isResetPair(uint32_t first, uint32_t second) {
  return first == kResetBranch && second == 0;
}

// The two words at kResetAddress as the first pass finds them.
struct ResetWords {
  uint32_t word[2];
  bool seen[2];
};

// Keeps `word`, found at `address`, when it is one of the two.
void noteResetWord(ResetWords* reset, uint32_t address, uint32_t word);

// Whether the bytes from kResetMicroMipsStart to kResetMicroMipsEnd are microMIPS: the reset
// words are the branch over them and its empty delay slot.
bool isMicroMipsReset(const ResetWords& reset);

// Whether `address` lies in those bytes, whose set waits for the reset words.
bool inResetPair(uint32_t address);

// No regions: everything MIPS32.
void clearRegions(IsaRegions* regions);

// Adds a region; a full table takes no more, and their bytes keep the default.
void addRegion(IsaRegions* regions, uint32_t start, uint32_t end, InstructionSet set,
               bool guessed = false);

// Orders the regions and makes them disjoint: where regions overlap, the one that starts last
// holds until it ends, and then the one it lies in again (a label's code inside a function).
void sealRegions(IsaRegions* regions);

// Where a walk through ascending addresses stands in the regions; zero starts it.
struct RegionCursor {
  unsigned place;
};

// The set of the code at `address` (any segment: compared physically), and in `end` the first
// address above it where the set may change (0 when nothing changes up to the top). With
// `microMipsReset` the reset pair's bytes are microMIPS whatever the regions say. With
// `guessed`, whether the set is a guessed region's.
InstructionSet setAt(const IsaRegions& regions, bool microMipsReset, uint32_t address,
                     RegionCursor* cursor, uint32_t* end, bool* guessed = nullptr);

// The same, false when `address` lies in no region: then `end` is where the next one starts.
bool regionSetAt(const IsaRegions& regions, uint32_t address, RegionCursor* cursor,
                 InstructionSet* set, uint32_t* end);
// Whether any region holds `address`, looked up from `cursor` as regionSetAt does.
bool inAnyRegion(const IsaRegions& regions, uint32_t address, RegionCursor* cursor);

// After regionSetAt found no region for an address, the set of the nearest region below it;
// false when there is none.
bool setBelow(const IsaRegions& regions, const RegionCursor& cursor, InstructionSet* set);
