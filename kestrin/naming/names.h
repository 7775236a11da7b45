// The names that -n shows where a listing has numbers: functions and objects over their ranges,
// peripheral registers at their addresses, from the ELF and the map, indexed once per run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Longest name shown; a longer one keeps its first characters, as the headings do.
constexpr unsigned kMaxShownName = 99;

// The peripheral registers' window, where the ELF's absolute symbols name registers.
constexpr uint32_t kPeripheralStart = 0xBF800000;
constexpr uint32_t kPeripheralEnd = 0xBF900000;

// Which of several names at one address a range takes: the first kind in this order.
enum class NameRank : uint8_t { kFunction, kObject, kLabel, kMapName };

// A name offered to the index, before it is built.
struct NameCandidate {
  uint32_t address; // the instruction-set bit cleared
  uint32_t size;    // 0: up to the next name
  NameRank rank;
  uint32_t order; // in the file that gave it, for a stable choice
  uint32_t name;  // offset of its terminated text in NameSources::pool
};

// What the readers found, for buildNameIndex.
struct NameSources {
  std::vector<NameCandidate> symbols;   // functions, objects, labels, map names
  std::vector<NameCandidate> registers; // absolute symbols in the peripheral window
  std::string pool;

  // Keeps the first kMaxShownName bytes of `text` in the pool; returns its offset.
  uint32_t keep(const char* text);
};

// One address's chosen name, valid from `start` below `end` (physical addresses).
struct NamedRange {
  uint32_t start;
  uint32_t end;
  uint32_t name;
  bool code; // a function or a label: what an odd word in data may point to
};

struct NamedRegister {
  uint32_t address;
  uint32_t name;
};

struct NameIndex {
  std::vector<NamedRange> ranges; // ascending, one a start
  std::vector<uint32_t> starts;   // the ranges' starts, searched apart for speed
  // Buckets of 2^bucketShift bytes from starts[0] on, each the index of the first start at or
  // above its base: a search looks only between two of them. As many as twice the ranges.
  std::vector<uint32_t> buckets;
  unsigned bucketShift;
  std::vector<NamedRegister> registers; // ascending, one an address
  std::string pool;

  const char* text(uint32_t name) const { return pool.c_str() + name; }
};

// Orders the candidates into `index`, taking the pool: one name an address, a range ending at
// the end of the largest size there or, unsized, at the next name (and within its memory).
// Several register names at one address: a name without the "bits" suffix first, then the
// shortest, then the first in byte order.
void buildNameIndex(NameSources* sources, NameIndex* index);

// A name found: its text and how far the address lies past its start.
struct NameHit {
  const char* name;
  uint32_t offset;
};

// The function or object whose range holds `address` (any kseg).
bool nameHolding(const NameIndex& index, uint32_t address, NameHit* hit);

// The function or object that starts at `word` exactly, or the code whose start is `word` less
// its instruction-set bit.
bool nameStartingAt(const NameIndex& index, uint32_t word, NameHit* hit);

// The peripheral register at `address`, or the one up to 15 bytes below it (a register's CLR,
// SET and INV words follow it).
bool registerHolding(const NameIndex& index, uint32_t address, NameHit* hit);

// What an address that code forms names: a register in the peripheral window, else a function
// or object in kseg0 or kseg1.
bool nameOfFormedAddress(const NameIndex& index, uint32_t address, NameHit* hit);
