// The HEX file's bytes in address order, and their look-up by physical address.
#include "follow/image.h"

#include <algorithm>
#include <cstring>

#include "input/hexrecord.h"
#include "symbols/addresses.h"

bool Image::locate(uint32_t physical, size_t* index, uint32_t* left) const {
  const auto after = std::upper_bound(
      spans.begin(), spans.end(), physical,
      [](uint32_t address, const ImageSpan& span) { return address < span.start; });
  if (after == spans.begin()) return false;
  const ImageSpan& span = *(after - 1);
  if (physical - span.start >= span.size) return false;
  *index = span.offset + (physical - span.start);
  *left = span.size - (physical - span.start);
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

void buildImage(std::vector<ImagePiece> pieces, Image* image) {
  image->spans.clear();
  image->bytes.clear();
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const ImagePiece& a, const ImagePiece& b) { return a.start < b.start; });
  for (const ImagePiece& piece : pieces) {
    if (piece.bytes.empty()) continue;
    const uint32_t size = static_cast<uint32_t>(piece.bytes.size());
    ImageSpan* last = image->spans.empty() ? nullptr : &image->spans.back();
    if (last != nullptr && piece.start <= last->start + last->size) {
      // Overlapping or adjacent: the span grows, the later bytes win.
      const uint32_t end = std::max(last->start + last->size, piece.start + size);
      image->bytes.resize(last->offset + (end - last->start));
      memcpy(image->bytes.data() + last->offset + (piece.start - last->start), piece.bytes.data(),
             size);
      last->size = end - last->start;
      continue;
    }
    size_t offset = image->bytes.size();
    offset += (piece.start - offset) % 4; // the same place in a word as the address
    image->bytes.resize(offset + size);
    memcpy(image->bytes.data() + offset, piece.bytes.data(), size);
    image->spans.push_back({piece.start, size, offset});
  }
}

void readImage(FILE* input, Image* image) {
  std::vector<ImagePiece> pieces;
  HexRecordReader reader(false);
  HexRecord record;
  while (reader.importHexRecord(input, &record) == 0) {
    if (record.wordCount == 0) continue; // no data record in the flash
    pieces.push_back({physicalAddress(record.address),
                      std::vector<uint8_t>(record.bytes, record.bytes + record.byteCount)});
  }
  buildImage(std::move(pieces), image);
}
