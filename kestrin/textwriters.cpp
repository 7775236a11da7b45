#include "textwriters.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Every byte as its two upper-case hexadecimal digits, so that a word takes four steps.
struct HexPairs {
  char digits[256][2];
};

constexpr HexPairs makeHexPairs() {
  HexPairs pairs{};
  for (int byte = 0; byte < 256; ++byte) {
    pairs.digits[byte][0] = kHexDigits[byte >> 4];
    pairs.digits[byte][1] = kHexDigits[byte & 0xF];
  }
  return pairs;
}

constexpr HexPairs hexPairs = makeHexPairs();

} // namespace

const char* const reg[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", // 0-7
    "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7", // 8-15
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", // 16-23
    "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra", // 24-31
};

char* putRegister(char* p, uint32_t number) {
  return put(putChar(p, '$'), reg[number & 0x1F]);
}

char* putHexByte(char* p, uint32_t byte) {
  memcpy(p, hexPairs.digits[byte & 0xFF], 2);
  return p + 2;
}

char* putHalf(char* p, uint32_t value) {
  p[0] = '0';
  p[1] = 'x';
  return putHexByte(putHexByte(p + 2, value >> 8), value);
}

char* putWord(char* p, uint32_t value) {
  p = putHalf(p, value >> 16);
  return putHexByte(putHexByte(p, value >> 8), value);
}

char* putHex(char* p, uint32_t value) {
  int digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0)
    ++digits;
  for (int i = digits - 1; i >= 0; --i)
    *p++ = kHexDigits[(value >> (4 * i)) & 0xF];
  return p;
}

char* putUnsigned(char* p, uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0)
    *p++ = digits[--count];
  return p;
}

char* putSigned(char* p, int value) {
  if (value >= 0) return putUnsigned(p, static_cast<uint32_t>(value));
  return putUnsigned(putChar(p, '-'), 0u - static_cast<uint32_t>(value));
}
