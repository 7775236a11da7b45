// The source line of each address, from the DWARF line table of the ELF file beside the HEX
// file, read with elfutils' libdw: the places where the file or the line changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A place where the line table, in address order, names another file or line.
struct SourceRow {
  uint32_t physical; // the row's address, the instruction-set bit cleared
  uint32_t file;     // its file's index in SourceLines::files
  uint32_t line;
};

// Bytes [start, end) at physical addresses.
struct CodeSpan {
  uint32_t start;
  uint32_t end;
};

// The rows in ascending physical address, one for each address at most (its table's last), and
// the names of their files, each terminated, once each. Bounded by the size of the file's line
// table.
struct SourceLines {
  std::vector<SourceRow> rows;
  std::vector<uint32_t> files; // where each file's name begins in `names`
  std::vector<char> names;
  // Where the table's rows have odd addresses, the instruction-set bit of compressed code: from
  // each such row up to the next of its sequence, ascending, touching spans joined.
  std::vector<CodeSpan> compressed;
  uint32_t elfFlags; // the ELF header's e_flags, which name the compressed sets built for

  const char* fileName(uint32_t file) const { return names.data() + files[file]; }
  const char* fileOf(const SourceRow& row) const { return fileName(row.file); }
};

// Orders `spans` and joins those that overlap or touch.
void joinSpans(std::vector<CodeSpan>* spans);

// Reads the line table of every compilation unit of the ELF open on `fd`. False, with the
// reason in `why`, when the debug information has none or cannot be read; `lines` is then
// empty.
bool readSourceLines(int fd, SourceLines* lines, char* why, size_t whySize);
