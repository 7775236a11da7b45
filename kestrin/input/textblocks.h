// A text file read a block at a time into a buffer of two blocks, whose lines are taken where
// they lie: what a reader has not taken yet moves to the front before the next block.
#pragma once

#include <cstdio>
#include <cstring>

// `kSlack` characters after the two blocks stay readable for scans that read past a line's end.
template <unsigned kBlockSize, unsigned kSlack = 0> struct TextBlocks {
  unsigned begin = 0; // the unread text: [begin, end) of text
  unsigned end = 0;
  bool exhausted = false;                  // the file has nothing more to read
  char text[2 * kBlockSize + kSlack] = {}; // a line's start left over from the last block, a block

  // Moves the unread text to the front and reads a block behind it, unless the file is
  // exhausted already. The lines read ahead are still to come, so the file's end-of-file
  // indicator is left off; a read error stays on record.
  void refill(FILE* file) {
    const unsigned unread = end - begin;
    memmove(text, text + begin, unread);
    begin = 0;
    end = unread;
    if (exhausted) return;
    const size_t read = fread(text + end, 1, kBlockSize, file);
    end += static_cast<unsigned>(read);
    if (read == kBlockSize) return;
    exhausted = true;
    if (ferror(file) == 0) clearerr(file);
  }

  // The unread text, with its first LF in `*newline`: refilled first when what was read holds
  // none, and nullptr there when the refilled text holds none either.
  char* lineAhead(FILE* file, const void** newline) {
    char* line = text + begin;
    *newline = memchr(line, '\n', end - begin);
    if (*newline == nullptr) {
      refill(file);
      line = text;
      *newline = memchr(line, '\n', end);
    }
    return line;
  }
};
