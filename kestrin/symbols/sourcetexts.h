// The text of the source files that the ELF's line table names, found where the program was
// built, beside the ELF, or under folders the user gives, so that the listing can show a line's
// text beside its number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbols/sourcelines.h"

// The longest text of a line shown; a longer one is cut and ends with "…".
constexpr size_t kMaxSourceText = 500;

// One file's bytes and where each of its lines begins; empty when it was not found.
struct SourceText {
  std::vector<char> bytes;
  std::vector<uint32_t> lineStart; // of line 1, 2, ...; lineStart.size() lines

  // The text of line `line` (from 1) without its line end: false when the file has no such line.
  bool line(uint32_t line, const char** text, size_t* length) const;
};

// The files of `lines`, by their index there.
struct SourceTexts {
  std::vector<SourceText> file;
};

// Where a file is looked for: as recorded, then relative to the ELF's folder, then under each
// of `folders` by the longest trailing part of its path that is there (a Windows path, with a
// drive letter or backslashes, split at both slashes, its parts' case ignored where no exact
// match exists).
struct SourceSearch {
  const char* elfName;
  const std::vector<const char*>* folders;
};

// Reads every file of `lines` that can be found; the indexes of those that cannot, in `missing`.
void readSourceTexts(const SourceLines& lines, const SourceSearch& search, SourceTexts* texts,
                     std::vector<uint32_t>* missing);
