// The follower's code and data as regions, literal halfwords and data objects of the tables.
#include "follow/fill.h"

#include "symbols/addresses.h"

namespace {

// A stretch of halfwords that the follower decides alone: code of one set (kind 1 + set), or
// bytes it did not reach (kind 0).
struct Stretch {
  uint32_t start;
  uint32_t end;
  uint8_t kind;
};

// The cursors of what the map and the ELF already decide, walked through ascending addresses:
// their regions, and the sections that the map's headings list as data.
struct Decided {
  const ListingTables* tables;
  RegionCursor cursor[4];
  std::vector<CodeSpan> dataSections;
  size_t section;

  bool inDataSection(uint32_t physical) {
    while (section < dataSections.size() && dataSections[section].end <= physical)
      ++section;
    return section < dataSections.size() && dataSections[section].start <= physical;
  }

  bool at(uint32_t address) {
    const ListingTables& t = *tables;
    return inDataSection(physicalAddress(address)) || inAnyRegion(t.regions, address, &cursor[0]) ||
           inAnyRegion(t.elfRegions, address, &cursor[1]) ||
           inAnyRegion(t.functions, address, &cursor[2]) ||
           inAnyRegion(t.objects, address, &cursor[3]);
  }
};

std::vector<Stretch> stretchesOf(const Image& image, const FollowedCode& code,
                                 const ListingTables& tables) {
  std::vector<Stretch> stretches;
  Decided decided{&tables, {}, {}, 0};
  addDataSections(tables.map, &decided.dataSections);
  for (const ImageSpan& span : image.spans) {
    bool open = false;
    for (uint32_t at = 0; at < span.size; at += 2) {
      const uint32_t address = span.start + at;
      if (decided.at(kKseg0 | address)) {
        open = false;
        continue;
      }
      const uint8_t kind = code.owner[(span.offset + at) / 2];
      const uint32_t end = address + (span.size - at >= 2 ? 2 : 1);
      if (open && stretches.back().kind == kind) {
        stretches.back().end = end;
      } else {
        stretches.push_back({address, end, kind});
      }
      open = true;
    }
  }
  return stretches;
}

bool isCompressed(uint8_t kind) {
  return kind != 0 && kind != ownerOf(InstructionSet::kMips32);
}

bool inFlash(uint32_t start, uint32_t end) {
  uint32_t bit = 0;
  return literalBit(start, &bit) && literalBit(end - 1, &bit);
}

// The set that a gap between two stretches goes in: a compressed neighbour's, whose walk
// lists the gap's halfwords as data when they are marked; 0 for a word-aligned MIPS32 one.
uint8_t gapKind(const std::vector<Stretch>& stretches, size_t i) {
  const Stretch& gap = stretches[i];
  if (i > 0 && stretches[i - 1].end == gap.start && isCompressed(stretches[i - 1].kind))
    return stretches[i - 1].kind;
  if (i + 1 < stretches.size() && stretches[i + 1].start == gap.end &&
      isCompressed(stretches[i + 1].kind))
    return stretches[i + 1].kind;
  return 0;
}

// Adds the code regions, one for each run of one set (a MIPS32 region runs on over the data
// between its code, which the data objects list).
class RegionWriter {
public:
  explicit RegionWriter(IsaRegions* regions) : regions_(regions) {}
  void add(uint32_t start, uint32_t end, InstructionSet set, bool joins) {
    if (open_ && joins && set == set_ && start >= end_) {
      end_ = end;
      return;
    }
    flush();
    open_ = true;
    start_ = start;
    end_ = end;
    set_ = set;
  }
  void flush() {
    if (open_) addRegion(regions_, kKseg0 | start_, kKseg0 | end_, set_);
    open_ = false;
  }

private:
  IsaRegions* regions_;
  bool open_ = false;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  InstructionSet set_ = InstructionSet::kMips32;
};

} // namespace

void addFollowedCode(const Image& image, const FollowedCode& code, bool codeOnly,
                     ListingTables* tables) {
  const std::vector<Stretch> stretches = stretchesOf(image, code, *tables);
  RegionWriter writer(&tables->regions);
  bool objectsAdded = false;
  for (size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& stretch = stretches[i];
    const bool joins = i > 0 && stretches[i - 1].end == stretch.start;
    InstructionSet set = InstructionSet::kMips32;
    if (ownerSet(stretch.kind, &set)) {
      writer.add(stretch.start, stretch.end, set, joins);
      continue;
    }
    if (codeOnly) continue;
    const uint8_t kind = gapKind(stretches, i);
    if (ownerSet(kind, &set) && inFlash(stretch.start, stretch.end)) {
      writer.add(stretch.start, stretch.end, set, joins);
      addLiteral(&tables->literals, stretch.start, stretch.end - stretch.start);
      continue;
    }
    addRegion(&tables->objects, kKseg0 | stretch.start, kKseg0 | stretch.end,
              InstructionSet::kMips32);
    objectsAdded = true;
  }
  writer.flush();
  sealRegions(&tables->regions);
  if (objectsAdded) sealRegions(&tables->objects);
}

void followInput(FILE* input, bool codeOnly, ListingTables* tables) {
  Image image;
  readImage(input, &image);
  FollowedCode code{};
  followCode(image, &code);
  addFollowedCode(image, code, codeOnly, tables);
}
