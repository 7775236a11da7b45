// Follows a program's code through its HEX image alone: from the reset vector, the exception
// and interrupt entries and the application's entry, along branches, jumps, calls, jump
// tables and addresses built in code or kept in data, each in its instruction set. What it
// reaches is code, in the set it was reached in; everything else is data.
#pragma once

#include <cstdint>
#include <vector>

#include "follow/image.h"
#include "isa/instruction.h"

// What the follower found: for each halfword of the image (by its index in the image's bytes
// over 2), 0 when no code reached it, else 1 plus the set of the instruction that holds it.
struct FollowedCode {
  std::vector<uint8_t> owner;
  uint64_t decoded; // instructions decoded on the way: the work, bounded by the image's size
};

// The owner byte of a halfword that code of `set` holds.
constexpr uint8_t ownerOf(InstructionSet set) {
  return static_cast<uint8_t>(1 + static_cast<unsigned>(set));
}

// The owner byte's set, when it has one.
inline bool ownerSet(uint8_t owner, InstructionSet* set) {
  if (owner == 0) return false;
  *set = static_cast<InstructionSet>(owner - 1);
  return true;
}

void followCode(const Image& image, FollowedCode* code);
