// The HEX file's bytes in address order, and their look-up by physical address.
#include "follow/image.h"

#include <algorithm>
#include <cstring>

#include "input/hexrecord.h"
#include "symbols/addresses.h"
#include "symbols/runlookup.h"

bool Image::locate(uint32_t physical, size_t* index, uint32_t* left) const {
  const ImageSpan* span = findRunFrom(spans, &ImageSpan::start, physical, &lastSpan_);
  if (span == nullptr) return false;
  *index = span->offset + (physical - span->start);
  *left = span->size - (physical - span->start);
  return true;
}

bool Image::halvesAt(uint32_t physical, CodeHalves* halves) const {
  size_t index = 0;
  uint32_t left = 0;
  if (physical % 2 != 0 || !locate(physical, &index, &left) || left < 2) return false;
  halves->first = static_cast<uint16_t>(bytes[index] | bytes[index + 1] << 8);
  halves->hasSecond = left >= 4;
  halves->second =
      halves->hasSecond ? static_cast<uint16_t>(bytes[index + 2] | bytes[index + 3] << 8) : 0;
  return true;
}

bool Image::wordAt(uint32_t physical, uint32_t* word) const {
  CodeHalves halves{};
  if (physical % 4 != 0 || !halvesAt(physical, &halves) || !halves.hasSecond) return false;
  *word = halves.first | static_cast<uint32_t>(halves.second) << 16;
  return true;
}

namespace {

// Records in file order, their bytes kept one after another: a record that goes on where the
// one before it ended only lengthens its piece.
struct Pieces {
  struct Piece {
    uint32_t start;
    uint32_t size;
    size_t offset; // in `bytes`
  };
  std::vector<Piece> piece;
  std::vector<uint8_t> bytes;

  void add(uint32_t start, const uint8_t* data, uint32_t size) {
    if (size == 0) return;
    if (!piece.empty() && piece.back().start + piece.back().size == start &&
        piece.back().offset + piece.back().size == bytes.size())
      piece.back().size += size;
    else
      piece.push_back({start, size, bytes.size()});
    bytes.insert(bytes.end(), data, data + size);
  }
};

void build(Pieces* pieces, Image* image) {
  image->spans.clear();
  image->bytes.clear();
  image->bytes.reserve(pieces->bytes.size() + 4 * pieces->piece.size());
  std::stable_sort(
      pieces->piece.begin(), pieces->piece.end(),
      [](const Pieces::Piece& a, const Pieces::Piece& b) { return a.start < b.start; });
  for (const Pieces::Piece& piece : pieces->piece) {
    const uint8_t* from = pieces->bytes.data() + piece.offset;
    ImageSpan* last = image->spans.empty() ? nullptr : &image->spans.back();
    if (last != nullptr && piece.start <= last->start + last->size) {
      // Overlapping or adjacent: the span grows, the later bytes win.
      const uint32_t end = std::max(last->start + last->size, piece.start + piece.size);
      image->bytes.resize(last->offset + (end - last->start));
      memcpy(image->bytes.data() + last->offset + (piece.start - last->start), from, piece.size);
      last->size = end - last->start;
      continue;
    }
    size_t offset = image->bytes.size();
    offset += (piece.start - offset) % 4; // the same place in a word as the address
    image->bytes.resize(offset + piece.size);
    memcpy(image->bytes.data() + offset, from, piece.size);
    image->spans.push_back({piece.start, piece.size, offset});
  }
}

} // namespace

void buildImage(const std::vector<ImagePiece>& pieces, Image* image) {
  Pieces all;
  for (const ImagePiece& piece : pieces)
    all.add(piece.start, piece.bytes.data(), static_cast<uint32_t>(piece.bytes.size()));
  build(&all, image);
}

void readImage(FILE* input, Image* image) {
  Pieces pieces;
  HexRecordReader reader(false);
  HexRecord record;
  while (reader.importHexRecord(input, &record) == 0) {
    if (record.wordCount == 0) continue; // no data record in the flash
    pieces.add(physicalAddress(record.address), record.bytes, record.byteCount);
  }
  build(&pieces, image);
}
