// The DWARF line table read with libdw into the rows the listing pass prints.
#include "symbols/sourcelines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>
#include <string>
#include <unordered_map>

#include "symbols/addresses.h"

namespace {

// A row as the table gives it, before the rows of all units are ordered.
struct RawRow {
  uint32_t physical;
  uint32_t order; // its place in the tables, which decides among rows of one address
  uint32_t file;
  uint32_t line;
};

// libdw joins a name that does not begin with "/" to its unit's folder, a Windows path too
// ("/home/me/c:/users/me/main.c"): the path recorded on Windows is the one to show.
const char* recordedPath(const char* joined) {
  for (const char* p = joined; *p != '\0'; ++p)
    if (p != joined && p[-1] == '/' && isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
        (p[2] == '/' || p[2] == '\\'))
      return p;
  return joined;
}

// The names of the rows' files, each stored once.
struct FileNames {
  SourceLines* lines;
  std::unordered_map<std::string, uint32_t> index;
  const char* lastSource = nullptr; // libdw's own string of the row before, mostly the same
  uint32_t lastFile = 0;

  uint32_t of(const char* source) {
    if (source == lastSource) return lastFile;
    const std::string name = recordedPath(source);
    auto [found, added] = index.emplace(name, static_cast<uint32_t>(lines->files.size()));
    if (added) {
      lines->files.push_back(static_cast<uint32_t>(lines->names.size()));
      lines->names.insert(lines->names.end(), name.c_str(), name.c_str() + name.size() + 1);
    }
    lastSource = source;
    return lastFile = found->second;
  }
};

void clearSourceLines(SourceLines* lines) {
  lines->rows.clear();
  lines->files.clear();
  lines->names.clear();
  lines->compressed.clear();
  lines->elfFlags = 0;
}

void sayWhy(char* why, size_t whySize, const char* reason) {
  snprintf(why, whySize, "%s", reason != nullptr ? reason : "unreadable debug information");
}

// The compressed code from an odd row at `row` up to the row after it, at `next`.
void addCompressedSpan(Dwarf_Addr row, Dwarf_Addr next, std::vector<CodeSpan>* spans) {
  const uint32_t start = physicalAddress(static_cast<uint32_t>(row) & ~uint32_t{1});
  const uint32_t end = physicalAddress(static_cast<uint32_t>(next) & ~uint32_t{1});
  if (end > start) spans->push_back({start, end});
}

// The rows of one unit's table after those of the units before, and its compressed code's
// spans; false when it cannot be read.
bool addUnitRows(Dwarf_Die* unit, FileNames* files, std::vector<RawRow>* raw,
                 std::vector<CodeSpan>* compressed) {
  Dwarf_Lines* table = nullptr;
  size_t count = 0;
  if (dwarf_getsrclines(unit, &table, &count) != 0) return false;
  bool oddBefore = false; // the row before, of this sequence, has an odd address
  Dwarf_Addr before = 0;
  for (size_t i = 0; i < count; ++i) {
    Dwarf_Line* row = dwarf_onesrcline(table, i);
    Dwarf_Addr address = 0;
    int line = 0;
    bool endsSequence = false;
    if (row == nullptr || dwarf_lineaddr(row, &address) != 0 || dwarf_lineno(row, &line) != 0 ||
        dwarf_lineendsequence(row, &endsSequence) != 0)
      return false;
    if (oddBefore) addCompressedSpan(before, address, compressed);
    oddBefore = !endsSequence && (address & 1) != 0;
    before = address;
    if (endsSequence) continue; // the address after the sequence's last instruction
    const char* source = dwarf_linesrc(row, nullptr, nullptr);
    if (source == nullptr) return false;
    const uint32_t physical = physicalAddress(static_cast<uint32_t>(address) & ~uint32_t{1});
    raw->push_back({physical, static_cast<uint32_t>(raw->size()), files->of(source),
                    static_cast<uint32_t>(line)});
  }
  return true;
}

// The rows in address order where the file or the line changes, of one address its last.
void keepChanges(std::vector<RawRow>* raw, std::vector<SourceRow>* rows) {
  std::sort(raw->begin(), raw->end(), [](const RawRow& a, const RawRow& b) {
    return a.physical != b.physical ? a.physical < b.physical : a.order < b.order;
  });
  for (size_t i = 0; i < raw->size(); ++i) {
    const RawRow& row = (*raw)[i];
    if (i + 1 < raw->size() && (*raw)[i + 1].physical == row.physical) continue;
    if (!rows->empty() && rows->back().file == row.file && rows->back().line == row.line) continue;
    rows->push_back({row.physical, row.file, row.line});
  }
}

bool readUnits(Dwarf* dwarf, SourceLines* lines, char* why, size_t whySize) {
  FileNames files{lines, {}};
  std::vector<RawRow> raw;
  bool anyTable = false;
  Dwarf_Off offset = 0;
  Dwarf_Off next = 0;
  size_t headerSize = 0;
  int more = 0;
  while ((more = dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr)) == 0) {
    Dwarf_Die unit;
    Dwarf_Attribute statements;
    if (dwarf_offdie(dwarf, offset + headerSize, &unit) == nullptr) more = -1;
    if (more < 0) break;
    offset = next;
    if (dwarf_attr(&unit, DW_AT_stmt_list, &statements) == nullptr) continue;
    if (!addUnitRows(&unit, &files, &raw, &lines->compressed)) more = -1;
    if (more < 0) break;
    anyTable = true;
  }
  if (more < 0) {
    sayWhy(why, whySize, dwarf_errmsg(dwarf_errno()));
    return false;
  }
  if (!anyTable) {
    sayWhy(why, whySize, "no .debug_line table");
    return false;
  }
  keepChanges(&raw, &lines->rows);
  joinSpans(&lines->compressed);
  GElf_Ehdr header;
  Elf* elf = dwarf_getelf(dwarf);
  if (elf != nullptr && gelf_getehdr(elf, &header) != nullptr) lines->elfFlags = header.e_flags;
  return true;
}

} // namespace

void joinSpans(std::vector<CodeSpan>* spans) {
  std::sort(spans->begin(), spans->end(),
            [](const CodeSpan& a, const CodeSpan& b) { return a.start < b.start; });
  size_t kept = 0;
  for (const CodeSpan& span : *spans) {
    if (kept != 0 && span.start <= (*spans)[kept - 1].end)
      (*spans)[kept - 1].end = std::max((*spans)[kept - 1].end, span.end);
    else
      (*spans)[kept++] = span;
  }
  spans->resize(kept);
}

bool readSourceLines(int fd, SourceLines* lines, char* why, size_t whySize) {
  clearSourceLines(lines);
  dwarf_errno(); // an error of an earlier file must not stand for this one's
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (dwarf == nullptr) {
    const int error = dwarf_errno();
    sayWhy(why, whySize, error == 0 ? "no debug information" : dwarf_errmsg(error));
    return false;
  }
  const bool read = readUnits(dwarf, lines, why, whySize);
  dwarf_end(dwarf);
  if (!read) clearSourceLines(lines);
  return read;
}
