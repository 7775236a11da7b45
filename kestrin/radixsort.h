// A stable sort by a 32-bit key, a byte at a time from the lowest: linear in the elements,
// however they come.
#pragma once

#include <cstdint>
#include <utility>

// Sorts `count` elements by `key(element)`, keeping the order of equal keys; `scratch` has
// room for `count` elements. The sorted elements end where they began.
template <typename Element, typename Key>
void radixSort(Element* elements, Element* scratch, uint32_t count, Key key) {
  uint32_t start[4][257] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = key(elements[i]);
    ++start[0][(value & 0xFF) + 1];
    ++start[1][((value >> 8) & 0xFF) + 1];
    ++start[2][((value >> 16) & 0xFF) + 1];
    ++start[3][(value >> 24) + 1];
  }
  Element* from = elements;
  Element* to = scratch;
  for (unsigned digit = 0; digit < 4; ++digit) {
    uint32_t* place = start[digit];
    bool alike = false; // every element has the same byte here: nothing to move
    for (unsigned value = 0; value < 256; ++value) {
      alike = alike || place[value + 1] == count;
      place[value + 1] += place[value];
    }
    if (alike) continue;
    for (uint32_t i = 0; i < count; ++i)
      to[place[(key(from[i]) >> (8 * digit)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != elements)
    for (uint32_t i = 0; i < count; ++i)
      elements[i] = from[i];
}
