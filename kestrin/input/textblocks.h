// A text file read a block at a time into a buffer of two blocks, whose lines are taken where
// they lie: what a reader has not taken yet moves to the front before the next block.
#pragma once

#include <cstdio>
#include <cstring>

// Moves the unread text [*begin, *end) of `text` to its front and reads a block of `blockSize`
// behind it, unless the file is `*exhausted` already. The lines read ahead are still to come,
// so the file's end-of-file indicator is left off; a read error stays on record.
inline void refillBlocks(FILE* file, char* text, unsigned blockSize, unsigned* begin, unsigned* end,
                         bool* exhausted) {
  const unsigned unread = *end - *begin;
  memmove(text, text + *begin, unread);
  *begin = 0;
  *end = unread;
  if (*exhausted) return;
  const size_t read = fread(text + *end, 1, blockSize, file);
  *end += static_cast<unsigned>(read);
  if (read == blockSize) return;
  *exhausted = true;
  if (ferror(file) == 0) clearerr(file);
}
