#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at `p` when it encodes a character from U+00A0
// on, or 0 (also for the C1 controls U+0080 to U+009F, which a terminal may obey).
unsigned printableSequenceLength(const unsigned char* p) {
  const unsigned char lead = p[0];
  unsigned length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrowed where overlong forms,
  unsigned char high = 0xBF; // surrogates, code points past U+10FFFF or C1 controls lie
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (p[1] < low || p[1] > high) return 0; // the terminator too: nothing after it is read
  for (unsigned i = 2; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return length;
}

bool isPrintableAscii(unsigned char c) {
  return c >= 0x20 && c < 0x7F;
}

// The escape of a byte that shows as no character of its own, into `text` (5 bytes); its length.
unsigned escapeByte(unsigned char c, char* text) {
  static constexpr char kLetters[] = "abtnvfr"; // \a is 7, \r is 13
  if (c >= '\a' && c <= '\r')
    return static_cast<unsigned>(snprintf(text, 5, "\\%c", kLetters[c - '\a']));
  return static_cast<unsigned>(snprintf(text, 5, "\\%03o", c));
}

// Hands `name` to `put` piece by piece as messages show it.
template <typename Put> void forEachShownPiece(const char* name, Put put) {
  if (!needsEscapes(name)) {
    put(name, strlen(name));
    return;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  while (*p != '\0') {
    char escape[5];
    if (*p == '\\' || *p == '"') {
      escape[0] = '\\';
      escape[1] = static_cast<char>(*p++);
      put(escape, 2);
    } else if (isPrintableAscii(*p)) {
      put(reinterpret_cast<const char*>(p++), 1);
    } else if (const unsigned length = printableSequenceLength(p)) {
      put(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      put(escape, escapeByte(*p++, escape));
    }
  }
}

} // namespace

bool needsEscapes(const char* name) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  while (*p != '\0') {
    if (isPrintableAscii(*p)) {
      ++p;
      continue;
    }
    const unsigned length = printableSequenceLength(p);
    if (length == 0) return true;
    p += length;
  }
  return false;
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

void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      putchar(*p);
      continue;
    }
    const char conversion = *++p;
    if (conversion == 's') {
      forEachShownPiece(va_arg(arguments, const char*),
                        [](const char* piece, size_t length) { fwrite(piece, 1, length, stdout); });
    } else if (conversion == 'u') {
      printf("%u", va_arg(arguments, unsigned));
    } else {
      putchar('%');
      if (conversion == '\0') break;
    }
  }
  va_end(arguments);
}
