// Names in messages, with C escapes for what a terminal would act on or a quote would end.
#include "shownname.h"

#include <cstring>

namespace {

struct NamedEscape {
  unsigned char byte;
  char letter; // after the backslash
};

constexpr NamedEscape kNamedEscapes[] = {
    {'\a', 'a'},  // 0x07
    {'\b', 'b'},  // 0x08
    {'\t', 't'},  // 0x09
    {'\n', 'n'},  // 0x0A
    {'\v', 'v'},  // 0x0B
    {'\f', 'f'},  // 0x0C
    {'\r', 'r'},  // 0x0D
    {'"', '"'},   // 0x22
    {'\\', '\\'}, // 0x5C
};

// The length of the well-formed UTF-8 character at `text` when it is no C1 control (U+0080 to
// U+009F), else 0. Never reads past a terminator: it fails the byte's range.
unsigned printableUtf8(const unsigned char* text) {
  const unsigned char lead = text[0];
  unsigned length = 0;
  unsigned char low = 0x80, high = 0xBF; // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0; // C2 80 to C2 9F are the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // no overlong form
    if (lead == 0xED) high = 0x9F; // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;  // no overlong form
    if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text[1] < low || text[1] > high) return 0;
  for (unsigned i = 2; i < length; ++i)
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  return length;
}

bool showsAsItIs(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

// The escape of a byte that shows as no character of its own, into `text` (5 bytes); its length.
unsigned escapeByte(unsigned char byte, char* text) {
  for (const NamedEscape& escape : kNamedEscapes) {
    if (escape.byte == byte) {
      text[0] = '\\';
      text[1] = escape.letter;
      return 2;
    }
  }
  return static_cast<unsigned>(snprintf(text, 5, "\\%03o", byte));
}

// Hands `name` to `put` piece by piece as messages show it.
template <typename Put> void forEachShownPiece(const char* name, Put put) {
  if (!needsEscapes(name)) {
    put(name, strlen(name));
    return;
  }
  const unsigned char* at = reinterpret_cast<const unsigned char*>(name);
  while (*at != '\0') {
    if (showsAsItIs(*at)) {
      put(reinterpret_cast<const char*>(at++), 1);
    } else if (const unsigned length = *at >= 0x80 ? printableUtf8(at) : 0) {
      put(reinterpret_cast<const char*>(at), length);
      at += length;
    } else {
      char escape[5];
      put(escape, escapeByte(*at++, escape));
    }
  }
}

} // namespace

bool needsEscapes(const char* name) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(name);
  while (*at != '\0') {
    const unsigned length = showsAsItIs(*at) ? 1 : *at >= 0x80 ? printableUtf8(at) : 0;
    if (length == 0) return true;
    at += length;
  }
  return false;
}

void showName(FILE* out, const char* name) {
  forEachShownPiece(name,
                    [out](const char* piece, size_t length) { fwrite(piece, 1, length, out); });
}

const char* showName(char* shown, size_t size, const char* name) {
  size_t used = 0;
  bool full = false;
  forEachShownPiece(name, [&](const char* piece, size_t length) {
    full = full || used + length >= size;
    if (full) return;
    memcpy(shown + used, piece, length);
    used += length;
  });
  shown[used] = '\0';
  return shown;
}
