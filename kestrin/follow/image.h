// The HEX file's bytes held in memory for the code follower: ascending runs of contiguous
// physical addresses, each a halfword index of its own, so that a bitmap over the halfwords
// costs a bit for every two bytes of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "isa/instruction.h"

// [start, start + size) of physical addresses, from `offset` in the image's bytes; `offset` has
// the alignment of `start` modulo 4, so a word of the flash is a word of the bytes.
struct ImageSpan {
  uint32_t start;
  uint32_t size;
  size_t offset;
};

struct Image {
  std::vector<ImageSpan> spans; // ascending, disjoint, not adjacent
  std::vector<uint8_t> bytes;

  // The index in `bytes` of the byte at `physical`, and how many bytes its span holds from
  // there; false when no span holds it.
  bool locate(uint32_t physical, size_t* index, uint32_t* left) const;
  // The halfwords from `physical` on (even), the second only when the span holds it.
  bool halvesAt(uint32_t physical, CodeHalves* halves) const;
  // The word at `physical` (a multiple of 4), when the span holds all of it.
  bool wordAt(uint32_t physical, uint32_t* word) const;
  size_t halfCount() const { return (bytes.size() + 1) / 2; }

private:
  mutable size_t lastSpan_ = 0; // where the last look-up ended: the code goes on there mostly
};

// The data records of `input` from where it stands, in address order; bytes given twice keep
// the later record's value. Reads to the end of the file without checking it.
void readImage(FILE* input, Image* image);

// The same from records already in hand: (physical address, bytes) in file order.
struct ImagePiece {
  uint32_t start;
  std::vector<uint8_t> bytes;
};
void buildImage(const std::vector<ImagePiece>& pieces, Image* image);
