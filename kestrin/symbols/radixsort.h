// A stable sort by a 32-bit key, eleven bits at a time from the lowest: linear in the elements,
// however they come.
#pragma once

#include <cstdint>
#include <utility>

// Sorts `count` elements by `key(element)`, keeping the order of equal keys; `scratch` has
// room for `count` elements. The sorted elements end where they began.
template <typename Element, typename Key>
void radixSort(Element* elements, Element* scratch, uint32_t count, Key key) {
  constexpr unsigned kDigitBits = 11;
  constexpr unsigned kDigits = (32 + kDigitBits - 1) / kDigitBits;
  constexpr uint32_t kValues = 1u << kDigitBits;
  const auto digitOf = [&key](const Element& element, unsigned digit) {
    return (key(element) >> (kDigitBits * digit)) & (kValues - 1);
  };
  static_assert(kDigits == 3, "the counting below takes three digits");
  uint32_t start[kDigits][kValues + 1] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = key(elements[i]);
    ++start[0][(value & (kValues - 1)) + 1];
    ++start[1][((value >> kDigitBits) & (kValues - 1)) + 1];
    ++start[2][(value >> (2 * kDigitBits)) + 1];
  }
  Element* from = elements;
  Element* to = scratch;
  for (unsigned digit = 0; digit < kDigits; ++digit) {
    uint32_t* place = start[digit];
    bool alike = false; // every element has the same digit here: nothing to move
    for (uint32_t value = 0; value < kValues; ++value) {
      alike = alike || place[value + 1] == count;
      place[value + 1] += place[value];
    }
    if (alike) continue;
    for (uint32_t i = 0; i < count; ++i)
      to[place[digitOf(from[i], digit)]++] = from[i];
    std::swap(from, to);
  }
  if (from != elements)
    for (uint32_t i = 0; i < count; ++i)
      elements[i] = from[i];
}
