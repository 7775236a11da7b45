// The listing's text fields: registers, hexadecimal and decimal numbers.
#include "isa/textwriters.h"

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

// Every number below 100 as two decimal digits.
struct DecimalPairs {
  char digits[100][2];
};

constexpr DecimalPairs makeDecimalPairs() {
  DecimalPairs pairs{};
  for (int value = 0; value < 100; ++value) {
    pairs.digits[value][0] = static_cast<char>('0' + value / 10);
    pairs.digits[value][1] = static_cast<char>('0' + value % 10);
  }
  return pairs;
}

constexpr DecimalPairs decimalPairs = makeDecimalPairs();

} // namespace

constexpr const char* const reg[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", // 0-7
    "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7", // 8-15
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", // 16-23
    "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra", // 24-31
};

namespace {

constexpr RegisterTexts makeRegisterTexts() {
  RegisterTexts texts{};
  for (int number = 0; number < 32; ++number)
    texts.text[number] = blockText("$", reg[number]);
  return texts;
}

} // namespace

constexpr RegisterTexts registerTexts = makeRegisterTexts();

char* putHexByte(char* p, uint32_t byte) {
  memcpy(p, hexPairs.digits[byte & 0xFF], 2);
  return p + 2;
}

char* putHalf(char* p, uint32_t value) {
  p[0] = '0';
  p[1] = 'x';
  return putHexByte(putHexByte(p + 2, value >> 8), value);
}

char* putHex(char* p, uint32_t value) {
  const int bits = value == 0 ? 1 : 32 - __builtin_clz(value);
  for (int shift = (bits - 1) / 4 * 4; shift >= 0; shift -= 4)
    *p++ = kHexDigits[(value >> shift) & 0xF];
  return p;
}

namespace {

// The least value of more than `n` digits, by `n`: any value takes more than none.
constexpr uint32_t kMoreDigitsFrom[10] = {0,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};

// How many decimal digits `value` takes: from its bit length, which tells the count but for one,
// and one comparison, without a loop whose end the processor would have to guess.
unsigned decimalDigits(uint32_t value) {
  const unsigned bits = 32 - static_cast<unsigned>(__builtin_clz(value | 1));
  const unsigned guess = bits * 1233 >> 12; // bits * log10(2), at most one too few
  return guess + (value >= kMoreDigitsFrom[guess] ? 1 : 0);
}

} // namespace

char* putUnsigned(char* p, uint32_t value) {
  const unsigned digits = decimalDigits(value);
  char* end = p + digits;
  // Two digits a step, from the last.
  for (; value >= 100; value /= 100) {
    end -= 2;
    memcpy(end, decimalPairs.digits[value % 100], 2);
  }
  if (value >= 10)
    memcpy(end - 2, decimalPairs.digits[value], 2);
  else
    end[-1] = static_cast<char>('0' + value);
  return p + digits;
}

char* putSigned(char* p, int value) {
  if (value >= 0) return putUnsigned(p, static_cast<uint32_t>(value));
  return putUnsigned(putChar(p, '-'), 0u - static_cast<uint32_t>(value));
}
