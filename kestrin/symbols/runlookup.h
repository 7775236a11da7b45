// The look-up of an address in ascending, disjoint runs of addresses [start, start + size), which
// the follower's HEX image and the ELF's flash runs both keep.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The run that holds `address`, or nullptr; `start` is the member that holds a run's first
// address.
template <typename Run>
const Run* findRun(const std::vector<Run>& runs, uint32_t Run::*start, uint32_t address) {
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), address,
                       [start](uint32_t at, const Run& run) { return at < run.*start; });
  if (after == runs.begin()) return nullptr;
  const Run& run = *(after - 1);
  return address - run.*start < run.size ? &run : nullptr;
}

// The same, looked for first in the run at `*cursor` and the one after it, where look-ups that
// mostly ascend find the address; `*cursor` is left at the run found.
template <typename Run>
const Run* findRunFrom(const std::vector<Run>& runs, uint32_t Run::*start, uint32_t address,
                       size_t* cursor) {
  for (size_t i = *cursor; i < runs.size() && i <= *cursor + 1; ++i)
    if (address - runs[i].*start < runs[i].size) {
      *cursor = i;
      return &runs[i];
    }
  const Run* run = findRun(runs, start, address);
  if (run != nullptr) *cursor = static_cast<size_t>(run - runs.data());
  return run;
}
