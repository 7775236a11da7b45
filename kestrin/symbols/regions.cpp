// Instruction-set regions, their look-up and the PIC32MZ/MK reset pair.
#include "symbols/regions.h"

#include <algorithm>

#include "symbols/addresses.h"
#include "symbols/search.h"

void clearRegions(IsaRegions* regions) {
  regions->count = 0;
  regions->defaultSet = InstructionSet::kMips32;
}

void addRegion(IsaRegions* regions, uint32_t start, uint32_t end, InstructionSet set,
               bool guessed) {
  // The size is taken before the conversion: an end that is the first address of the next segment
  // would by itself become 0 and fall below its start.
  const uint32_t size = end - start;
  start = physicalAddress(start);
  end = start + size;
  // A reversed range goes too: start 0x200 and end 0x100 give size 0xFFFFFF00, and the sum wraps
  // back to 0x100, below the start.
  if (size == 0 || end < start || regions->count >= kMaxRegions) return;
  regions->region[regions->count++] = {start, end, set, guessed};
}

namespace {

// The regions open at a point of the sweep, the innermost last.
struct OpenRegions {
  const IsaRegion** region;
  unsigned count;
};

// Writes the pieces that the open regions give from `*from` up to `to`, closing those that end.
void emitUpTo(OpenRegions* open, uint32_t* from, uint64_t to, IsaRegion* out, unsigned* count) {
  // When the last open region has ended, the loop stops short of `to`, and the gap gets no piece.
  while (open->count != 0 && *from < to) {
    const IsaRegion& top = *open->region[open->count - 1];
    if (top.end <= *from) {
      --open->count;
      continue;
    }
    // `to` has 64 bits because the last call passes 2^32; the smaller of the two fits 32 bits
    // again.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(top.end, to));
    out[(*count)++] = {*from, end, top.set, top.guessed};
    *from = end;
  }
}

} // namespace

void sealRegions(IsaRegions* regions) {
  IsaRegion* first = regions->region;
  // The sort must be stable: of regions with one start, the one added last stays last, is opened
  // last and so holds first.
  std::stable_sort(first, first + regions->count,
                   [](const IsaRegion& a, const IsaRegion& b) { return a.start < b.start; });
  // Each region gives a piece where it starts and at most one where the region around it goes
  // on after it: at most twice as many pieces as regions.
  OpenRegions open{regions->open, 0};
  IsaRegion* pieces = regions->pieces;
  unsigned count = 0;
  uint32_t from = 0;
  // With A [0, 100) and B [40, 60), B's turn writes A [0, 40); the call after the loop writes B
  // [40, 60) and then A [60, 100).
  for (unsigned i = 0; i < regions->count; ++i) {
    emitUpTo(&open, &from, first[i].start, pieces, &count);
    from = first[i].start;
    open.region[open.count++] = &first[i];
  }
  emitUpTo(&open, &from, uint64_t{1} << 32, pieces, &count);
  std::copy(pieces, pieces + count, first);
  regions->count = count;
}

bool regionSetAt(const IsaRegions& regions, uint32_t address, RegionCursor* cursor,
                 InstructionSet* set, uint32_t* end) {
  const uint32_t physical = physicalAddress(address);
  // `end` goes back in the caller's segment: for a region [0x1D000000, 0x1D000100), address
  // 0x9D000040 gives 0x9D000100.
  const uint32_t segment = address & ~kPhysicalAddressMask;
  // Ends are exclusive, so a region that ends at the key is below it. As sealed regions are
  // disjoint, the first one not below is the only one that can hold the address.
  const auto below = [](const IsaRegion& region, uint32_t key) { return region.end <= key; };
  cursor->place = lowerBoundFrom(regions.region, regions.count, cursor->place, physical, below);
  const IsaRegion* next = cursor->place < regions.count ? &regions.region[cursor->place] : nullptr;
  if (next != nullptr && next->start <= physical) {
    *set = next->set;
    *end = segment | next->end;
    return true;
  }
  *end = next != nullptr ? segment | next->start : 0;
  return false;
}

bool inAnyRegion(const IsaRegions& regions, uint32_t address, RegionCursor* cursor) {
  InstructionSet set = InstructionSet::kMips32;
  uint32_t end = 0;
  return regions.count != 0 && regionSetAt(regions, address, cursor, &set, &end);
}

namespace {

// The reset code's bytes of a PIC32MZ/MK are microMIPS whatever the regions say.
InstructionSet withResetCode(bool microMipsReset, uint32_t address, InstructionSet set,
                             uint32_t* end) {
  if (!microMipsReset) return set;
  const uint32_t physical = physicalAddress(address);
  const uint32_t segment = address & ~kPhysicalAddressMask;
  if (physical >= kResetMicroMipsStart && physical < kResetMicroMipsEnd) {
    *end = segment | kResetMicroMipsEnd;
    return InstructionSet::kMicroMips;
  }
  // `end` must already hold regionSetAt's answer. It is cut at the pair so that a caller who keeps
  // one set up to `end` asks again there: for 0xBFC00000, an `end` of 0 becomes 0xBFC00008.
  const uint32_t changes = *end & kPhysicalAddressMask;
  if (physical < kResetMicroMipsStart && (*end == 0 || changes > kResetMicroMipsStart))
    *end = segment | kResetMicroMipsStart;
  return set;
}

} // namespace

void noteResetWord(ResetWords* reset, uint32_t address, uint32_t word) {
  const uint32_t physical = physicalAddress(address);
  if (physical != kResetAddress && physical != kResetAddress + 4) return;
  reset->word[(physical - kResetAddress) / 4] = word;
  reset->seen[(physical - kResetAddress) / 4] = true;
}

bool isMicroMipsReset(const ResetWords& reset) {
  // Both words must have been seen, as a second word that never came could hold zero and pass for
  // the empty delay slot.
  return reset.seen[0] && reset.seen[1] && isResetPair(reset.word[0], reset.word[1]);
}

bool inResetPair(uint32_t address) {
  const uint32_t physical = physicalAddress(address);
  return physical >= kResetMicroMipsStart && physical < kResetMicroMipsEnd;
}

InstructionSet setAt(const IsaRegions& regions, bool microMipsReset, uint32_t address,
                     RegionCursor* cursor, uint32_t* end, bool* guessed) {
  InstructionSet set = regions.defaultSet;
  const bool inRegion = regionSetAt(regions, address, cursor, &set, end);
  // `set` stays as the regions gave it, so that the test below can tell when the reset code
  // overrides a guess.
  const InstructionSet result = withResetCode(microMipsReset, address, set, end);
  if (guessed != nullptr)
    *guessed = inRegion && regions.region[cursor->place].guessed && result == set;
  return result;
}

bool setBelow(const IsaRegions& regions, const RegionCursor& cursor, InstructionSet* set) {
  // The cursor stands at the first region that ends above the address, or at `count` past them
  // all. With regions [0x100, 0x200) and [0x300, 0x400), address 0x250 leaves it at 1, and region
  // 0 is the nearest below.
  if (cursor.place == 0 || cursor.place > regions.count) return false;
  *set = regions.region[cursor.place - 1].set;
  return true;
}
