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

// The rows in ascending physical address, one for each address at most (its table's last), and
// the names of their files, each terminated, once each. Bounded by the size of the file's line
// table.
struct SourceLines {
  std::vector<SourceRow> rows;
  std::vector<uint32_t> files; // where each file's name begins in `names`
  std::vector<char> names;

  const char* fileName(uint32_t file) const { return names.data() + files[file]; }
  const char* fileOf(const SourceRow& row) const { return fileName(row.file); }
};

// Reads the line table of every compilation unit of the ELF open on `fd`. False, with the
// reason in `why`, when the debug information has none or cannot be read; `lines` is then
// empty.
bool readSourceLines(int fd, SourceLines* lines, char* why, size_t whySize);
