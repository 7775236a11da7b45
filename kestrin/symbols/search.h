// A search of a sorted array that starts where the last one ended, for lookups whose keys
// mostly come in ascending order (the listing's addresses).
#pragma once

#include <algorithm>
#include <cstdint>

// The place of the first of the `count` sorted elements from `first` that is not below `key`
// (`below(element, key)`), found by steps that double from `start` in the direction of the key
// and a binary search within the last step.
template <typename Element, typename Key, typename Below>
uint32_t lowerBoundFrom(const Element* first, uint32_t count, uint32_t start, const Key& key,
                        Below below) {
  // The next key is nearly always at the same place or the one after it.
  for (uint32_t place = start; place <= start + 1 && place <= count; ++place)
    if ((place == count || !below(first[place], key)) &&
        (place == 0 || below(first[place - 1], key)))
      return place;
  uint32_t low = 0;
  uint32_t high = count;
  start = std::min(start, count);
  if (start < count && below(first[start], key)) {
    low = start + 1;
    for (uint32_t step = 1; start + step < count; step *= 2) {
      if (!below(first[start + step], key)) {
        high = start + step;
        break;
      }
      low = start + step + 1;
    }
  } else {
    high = start;
    for (uint32_t step = 1; step <= start; step *= 2) {
      if (below(first[start - step], key)) {
        low = start - step + 1;
        break;
      }
      high = start - step;
    }
  }
  return static_cast<uint32_t>(std::lower_bound(first + low, first + high, key, below) - first);
}
