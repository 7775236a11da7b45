#include "shownname.h"

namespace {

struct NamedEscape {
  unsigned char byte;
  char letter; // after the backslash
};

constexpr NamedEscape namedEscapes[] = {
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

void putEscaped(FILE* out, unsigned char byte) {
  for (const NamedEscape& escape : namedEscapes) {
    if (escape.byte == byte) {
      fputc('\\', out);
      fputc(escape.letter, out);
      return;
    }
  }
  fprintf(out, "\\%03o", byte);
}

} // namespace

void showName(FILE* out, const char* name) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(name);
  while (*at != '\0') {
    const unsigned char byte = *at;
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      fputc(byte, out);
      ++at;
    } else if (const unsigned length = byte >= 0x80 ? printableUtf8(at) : 0) {
      fwrite(at, 1, length, out);
      at += length;
    } else {
      putEscaped(out, byte);
      ++at;
    }
  }
}
