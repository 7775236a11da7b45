// The reset code's words decoded in both sets, up to the first run's end.
#include "follow/hint.h"

#include "isa/decoders.h"

namespace {

// The halfwords of the reset words seen from the vector on, in order: the words before the
// first one missing.
unsigned resetHalves(const WordCensus& census, uint16_t* halves) {
  unsigned count = 0;
  for (unsigned i = 0; i < kCensusResetWords && ((census.resetSeen >> i) & 1) != 0; ++i) {
    halves[count++] = static_cast<uint16_t>(census.reset[i]);
    halves[count++] = static_cast<uint16_t>(census.reset[i] >> 16);
  }
  return count;
}

// Whether the run from the first halfword decodes in `set` up to its end or the halfwords' end.
bool decodesToItsEnd(InstructionSet set, const uint16_t* halves, unsigned count) {
  bool endsAfterThis = false;
  for (unsigned at = 0; at < count;) {
    const CodeHalves code{halves[at], at + 1 < count ? halves[at + 1] : uint16_t{0},
                          at + 1 < count};
    const Instruction instruction = decodeInstruction(set, kKseg0 | (kResetAddress + 2 * at), code);
    if (instruction.length == 0) return true; // the halfwords end inside it
    if (instruction.row == kNoRow) return false;
    if (endsAfterThis) return true;
    const Flow kind = instruction.flow.kind;
    const bool ends = kind == Flow::kJump || kind == Flow::kReturn || kind == Flow::kIndirectJump;
    if (ends && !instruction.flow.delaySlot) return true;
    endsAfterThis = ends;
    at += instruction.length / 2;
  }
  return true;
}

} // namespace

bool looksLikeMicroMips(const WordCensus& census) {
  if (census.words != 0 && census.unknown > census.words / 2) return true;
  uint16_t halves[2 * kCensusResetWords];
  const unsigned count = resetHalves(census, halves);
  if (count < 4) return false;
  if (isResetPair(census.reset[0], census.reset[1])) return false;
  return !decodesToItsEnd(InstructionSet::kMips32, halves, count) &&
         decodesToItsEnd(InstructionSet::kMicroMips, halves, count);
}
