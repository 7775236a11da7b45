// The names that -n adds to the listing's lines: behind a branch's or jump's target, and after a
// tab at the end of a line that forms an address or holds one as data.
#pragma once

#include <cstdint>
#include <vector>

#include "isa/instruction.h"
#include "naming/names.h"
#include "naming/tracker.h"

// The most that the names add to one line.
constexpr unsigned kLineNamesSize = 2 * (kMaxShownName + 16);

// The words that MIPS16e code loads PC-relative, as the first pass meets them in its literal
// pools, for the second pass, which names a load before its pool is listed.
struct LiteralWords {
  std::vector<uint64_t> entries; // physical address in the high half, the word in the low

  void clear() { entries.clear(); }
  void note(uint32_t address, uint32_t word);
  void sort(); // before find
  bool find(uint32_t address, uint32_t* word) const;
};

// The second pass's naming, fed every line in listing order.
struct LineNamer {
  const NameIndex* index;
  const LiteralWords* literals;
  RegisterTracker tracker;

  // A heading ends what is known of the registers.
  void heading() { forgetRegisters(&tracker); }
  // The code line of `length` bytes at `line` (its label, if any, behind the address) with its
  // names; returns the new length.
  unsigned nameCode(char* line, unsigned length, InstructionSet set,
                    const Instruction& instruction);
  // The data line of a word with the name it points to.
  unsigned nameData(char* line, unsigned length, uint32_t word) const;
};
