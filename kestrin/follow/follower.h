// Follows a program's code through its HEX image alone: from the reset vector, the exception
// and interrupt entries and the application's entry, along branches, jumps, calls, jump
// tables and addresses built in code or kept in data, each in its instruction set. What it
// reaches is code, in the set it was reached in; everything else is data.
#pragma once

#include <cstdint>
#include <vector>

#include "follow/image.h"
#include "isa/instruction.h"

// Where the follower stands: an address as the code sees it (kseg0 or kseg1) and its set.
struct CodePlace {
  uint32_t address;
  InstructionSet set;
};

// What the follower found: for each halfword of the image (by its index in the image's bytes
// over 2), 0 when no code reached it, else 1 plus the set of the instruction that holds it.
struct FollowedCode {
  std::vector<uint8_t> owner;
  InstructionSet startupSet;    // the reset code's
  InstructionSet compressedSet; // the one that jalx and odd addresses lead into
  uint32_t ebase;               // where the exception vectors were looked for
  uint32_t vectorSpacing;
  uint64_t decoded; // instructions decoded on the way: the work, bounded by the image's size
};

// The owner byte's set, when it has one.
inline bool ownerSet(uint8_t owner, InstructionSet* set) {
  if (owner == 0) return false;
  *set = static_cast<InstructionSet>(owner - 1);
  return true;
}

// The reset vector, and what the PIC32MX's start-up code leaves when it writes neither the
// exception base nor the vector spacing.
constexpr uint32_t kResetVector = 0xBFC00000;
constexpr uint32_t kDefaultEbase = 0x9FC01000;
constexpr uint32_t kDefaultVectorSpacing = 0x20;
constexpr uint32_t kApplicationEntry = 0x9D000000;

void followCode(const Image& image, FollowedCode* code);
