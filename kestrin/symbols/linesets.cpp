// Compressed code that only the line table's odd addresses place.
#include "symbols/linesets.h"

#include <algorithm>
#include <vector>

namespace {

// The ELF header's flags for the compressed sets a program was built with.
struct AseFlag {
  uint32_t bit;
  InstructionSet set;
};

constexpr AseFlag kAseFlags[] = {
    {0x04000000, InstructionSet::kMips16e},   // EF_MIPS_ARCH_ASE_M16
    {0x02000000, InstructionSet::kMicroMips}, // EF_MIPS_ARCH_ASE_MICROMIPS
};

// The sets seen, a bit for each.
unsigned bitOf(InstructionSet set) {
  return 1u << static_cast<unsigned>(set);
}

// The regions that say which set their bytes are in. An unflagged label's MIPS32 code, which
// runs up to whatever symbol comes next, is no such word, nor is a section's guess.
void addPlacing(const IsaRegions& regions, bool labels, std::vector<CodeSpan>* placed) {
  for (unsigned i = 0; i < regions.count; ++i) {
    const IsaRegion& region = regions.region[i];
    const bool guess = labels ? region.set == InstructionSet::kMips32 : region.guessed;
    if (!guess) placed->push_back({region.start, region.end});
  }
}

void addAll(const IsaRegions& regions, std::vector<CodeSpan>* placed) {
  for (unsigned i = 0; i < regions.count; ++i)
    placed->push_back({regions.region[i].start, regions.region[i].end});
}

// The bytes whose set or data the ELF's functions, its flagged labels, its objects, the map's
// symbols or its data sections give, ascending and disjoint.
std::vector<CodeSpan> placedBytes(const ListingTables& tables) {
  std::vector<CodeSpan> placed;
  addAll(tables.functions, &placed);
  addPlacing(tables.elfRegions, true, &placed);
  addAll(tables.objects, &placed);
  addPlacing(tables.regions, false, &placed);
  addDataSections(tables.map, &placed);
  joinSpans(&placed);
  return placed;
}

// The map's region boundaries, each once: a piece added inside a guessed region must start at or
// after the region's start, so that it holds over that region when the regions are sealed again.
std::vector<uint32_t> regionBoundaries(const IsaRegions& regions) {
  std::vector<uint32_t> boundaries;
  for (unsigned i = 0; i < regions.count; ++i) {
    boundaries.push_back(regions.region[i].start);
    boundaries.push_back(regions.region[i].end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  return boundaries;
}

// [start, end) cut at the boundaries inside it.
void addCut(uint32_t start, uint32_t end, const std::vector<uint32_t>& boundaries,
            std::vector<CodeSpan>* pieces) {
  auto cut = std::upper_bound(boundaries.begin(), boundaries.end(), start);
  for (; cut != boundaries.end() && *cut < end; ++cut) {
    pieces->push_back({start, *cut});
    start = *cut;
  }
  pieces->push_back({start, end});
}

// The bytes of `span` that no placed span holds, cut at the boundaries.
void addUnplaced(const CodeSpan& span, const std::vector<CodeSpan>& placed,
                 const std::vector<uint32_t>& boundaries, std::vector<CodeSpan>* pieces) {
  uint32_t from = span.start;
  auto other = std::upper_bound(placed.begin(), placed.end(), from,
                                [](uint32_t at, const CodeSpan& one) { return at < one.end; });
  for (; other != placed.end() && other->start < span.end && from < span.end; ++other) {
    if (other->start > from) addCut(from, other->start, boundaries, pieces);
    from = other->end;
  }
  if (from < span.end) addCut(from, span.end, boundaries, pieces);
}

// Takes the pieces, ascending and disjoint, out of the sealed `regions`.
void takeOut(const std::vector<CodeSpan>& pieces, IsaRegions* regions) {
  std::vector<IsaRegion> kept;
  auto piece = pieces.begin();
  for (unsigned i = 0; i < regions->count; ++i) {
    IsaRegion rest = regions->region[i];
    while (piece != pieces.end() && piece->end <= rest.start)
      ++piece;
    for (auto hole = piece; hole != pieces.end() && hole->start < rest.end; ++hole) {
      if (hole->start > rest.start)
        kept.push_back({rest.start, hole->start, rest.set, rest.guessed});
      rest.start = std::max(rest.start, hole->end);
    }
    if (rest.start < rest.end) kept.push_back(rest);
  }
  std::copy(kept.begin(), kept.end(), regions->region);
  regions->count = static_cast<unsigned>(kept.size());
}

} // namespace

bool statedCompressedSet(uint32_t elfFlags, const ElfSymbols& symbols, InstructionSet* set) {
  unsigned stated = 0;
  for (const AseFlag& flag : kAseFlags)
    if ((elfFlags & flag.bit) != 0) stated |= bitOf(flag.set);
  for (unsigned i = 0; i < symbols.count; ++i) {
    const ElfSymbol& symbol = symbols.symbol[i];
    if (symbol.kind != SymbolKind::kFunction) continue;
    if (symbol.isa == SymbolIsa::kMips16e) stated |= bitOf(InstructionSet::kMips16e);
    if (symbol.isa == SymbolIsa::kMicroMips) stated |= bitOf(InstructionSet::kMicroMips);
  }
  for (const InstructionSet one : {InstructionSet::kMips16e, InstructionSet::kMicroMips})
    if (stated == bitOf(one)) {
      *set = one;
      return true;
    }
  return false;
}

void addLineTableSets(const SourceLines& lines, const ElfSymbols& symbols, ListingTables* tables) {
  InstructionSet set = InstructionSet::kMips32;
  if (lines.compressed.empty() || !statedCompressedSet(lines.elfFlags, symbols, &set)) return;
  const std::vector<CodeSpan> placed = placedBytes(*tables);
  const std::vector<uint32_t> boundaries = regionBoundaries(tables->regions);
  std::vector<CodeSpan> pieces;
  for (const CodeSpan& span : lines.compressed)
    addUnplaced(span, placed, boundaries, &pieces);
  // All or none: a table too full for them keeps what the symbols said.
  const size_t room = 2 * kMaxRegions;
  if (pieces.empty() || tables->regions.count + pieces.size() > kMaxRegions ||
      tables->elfRegions.count + pieces.size() > room)
    return;
  // Where an unflagged label's guess held, the map's regions now decide.
  takeOut(pieces, &tables->elfRegions);
  for (const CodeSpan& piece : pieces)
    addRegion(&tables->regions, piece.start, piece.end, set);
  sealRegions(&tables->regions);
}
