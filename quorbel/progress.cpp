// The progress of a long transfer on a terminal.
#include "progress.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "monotonic.h"

namespace {

constexpr int64_t kEstimateAfterMs = 1000; // a pace measured over less says little

// Every character is stepped over with a backspace: the text stays on one short line, and
// a terminal needs no control sequence of its own for it.
void stepBack(size_t count) {
  for (size_t i = 0; i < count; ++i)
    putchar('\b');
}

void blanks(size_t count) {
  for (size_t i = 0; i < count; ++i)
    putchar(' ');
}

} // namespace

size_t formatProgress(char* text, size_t size, uint32_t done, uint32_t total, int64_t elapsedMs) {
  if (size == 0) return 0;
  const uint64_t percent = total == 0 ? 100 : uint64_t{done} * 100 / total;
  int length = 0;
  if (done == 0 || done >= total || elapsedMs < kEstimateAfterMs) {
    length = snprintf(text, size, "%u%%", static_cast<unsigned>(percent));
  } else {
    const uint64_t leftMs = static_cast<uint64_t>(elapsedMs) * (total - done) / done;
    const uint64_t leftSeconds = (leftMs + 999) / 1000;
    length =
        snprintf(text, size, "%u%% (%u:%02u left)", static_cast<unsigned>(percent),
                 static_cast<unsigned>(leftSeconds / 60), static_cast<unsigned>(leftSeconds % 60));
  }
  if (length < 0) length = 0;
  return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

ProgressNote::ProgressNote(uint32_t total, const char* lead)
    : onTerminal(isatty(STDOUT_FILENO) == 1), total(total), lead(lead),
      startMs(monotonicMilliseconds()) {}

void ProgressNote::update(uint32_t done) {
  if (!onTerminal) return;
  char text[kProgressTextSize];
  const size_t leadLength = strlen(lead) < sizeof text - 1 ? strlen(lead) : sizeof text - 1;
  memcpy(text, lead, leadLength);
  const size_t length = leadLength + formatProgress(text + leadLength, sizeof text - leadLength,
                                                    done, total, monotonicMilliseconds() - startMs);
  // Most blocks change nothing that is shown.
  if (length == shownLength && memcmp(text, shown, length) == 0) return;
  replaceShown(text, length);
}

void ProgressNote::erase() {
  if (shownLength == 0) return;
  replaceShown("", 0);
}

void ProgressNote::replaceShown(const char* text, size_t length) {
  stepBack(shownLength);
  fwrite(text, 1, length, stdout);
  if (length < shownLength) {
    blanks(shownLength - length);
    stepBack(shownLength - length);
  }
  fflush(stdout);
  memcpy(shown, text, length);
  shownLength = length;
}
