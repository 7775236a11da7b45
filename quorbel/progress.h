// How far a long transfer has come, shown on a terminal after what its line already says and
// erased again before the outcome is printed. When standard output is no terminal nothing is
// written, so that captured output keeps its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kProgressTextSize = 40;

// "37%", then, once a second has gone by, " (1:05 left)": the time the blocks still to come
// take at the pace so far. The text's length; it is cut to fit `size`.
size_t formatProgress(char* text, size_t size, uint32_t done, uint32_t total, int64_t elapsedMs);

class ProgressNote {
public:
  // `lead` goes before the text, such as a space after a bar of dots.
  ProgressNote(uint32_t total, const char* lead);
  ~ProgressNote() { erase(); }
  ProgressNote(const ProgressNote&) = delete;
  ProgressNote& operator=(const ProgressNote&) = delete;

  // `done` of the total blocks are through.
  void update(uint32_t done);
  // The line is left as it was before the first update.
  void erase();

private:
  void replaceShown(const char* text, size_t length);

  bool onTerminal;
  uint32_t total;
  const char* lead;
  int64_t startMs;
  char shown[kProgressTextSize] = ""; // what stands on the line now
  size_t shownLength = 0;
};
