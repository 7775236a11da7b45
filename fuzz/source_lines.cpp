// Any bytes as the ELF file beside a HEX file, its DWARF line table read as kestrin -l reads it.
// A table that is read gives rows in ascending order, one for each address at most, each
// naming a file it holds and differing from the row before, and compressed spans ascending and
// apart, whose regions, added to empty tables, stay ordered and disjoint; one that is not gives a
// reason and no rows.
#include <cstring>

#include "fuzzinput.h"
#include "symbols/linesets.h"
#include "symbols/sourcelines.h"

namespace {

void checkRows(const SourceLines& lines) {
  FUZZ_CHECK(lines.names.empty() || lines.names.back() == '\0');
  for (const uint32_t start : lines.files)
    FUZZ_CHECK(start < lines.names.size());
  for (size_t i = 0; i < lines.rows.size(); ++i) {
    const SourceRow& row = lines.rows[i];
    FUZZ_CHECK((row.physical & 1) == 0);
    FUZZ_CHECK(row.file < lines.files.size());
    if (i == 0) continue;
    const SourceRow& before = lines.rows[i - 1];
    FUZZ_CHECK(before.physical < row.physical);
    FUZZ_CHECK(before.file != row.file || before.line != row.line);
  }
}

void checkSpans(const SourceLines& lines) {
  for (size_t i = 0; i < lines.compressed.size(); ++i) {
    const CodeSpan& span = lines.compressed[i];
    FUZZ_CHECK(span.start < span.end && (span.start & 1) == 0 && (span.end & 1) == 0);
    FUZZ_CHECK(i == 0 || lines.compressed[i - 1].end < span.start);
  }
}

// The spans as the only word on the sets, in whichever compressed set the header states.
void checkRegions(const SourceLines& lines) {
  static ListingTables tables; // megabytes
  static ElfSymbols symbols;
  clearListingTables(&tables);
  symbols.count = 0;
  addLineTableSets(lines, symbols, &tables);
  const IsaRegions& regions = tables.regions;
  for (unsigned i = 0; i < regions.count; ++i) {
    FUZZ_CHECK(regions.region[i].start < regions.region[i].end);
    FUZZ_CHECK(regions.region[i].set != InstructionSet::kMips32);
    FUZZ_CHECK(i == 0 || regions.region[i - 1].end <= regions.region[i].start);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SourceLines lines;
  char why[256] = "";
  const bool read = readSourceLines(descriptorOf(data, size), &lines, why, sizeof why);
  if (!read) {
    FUZZ_CHECK(why[0] != '\0' && memchr(why, '\0', sizeof why) != nullptr);
    FUZZ_CHECK(lines.rows.empty() && lines.files.empty() && lines.names.empty() &&
               lines.compressed.empty());
    return 0;
  }
  checkRows(lines);
  checkSpans(lines);
  checkRegions(lines);
  return 0;
}
