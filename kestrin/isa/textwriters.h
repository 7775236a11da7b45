// Writers of the listing's text fields. Each puts its text at `p` and returns where it ends; no
// text is terminated, the callers that hand a string on do that once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The registers' names as the listing writes them, by number.
extern const char* const reg[32];

// A short text from a table, kept in a block of its own so that it is copied in one move. The
// move stores the whole block: every buffer that such a text is written into has room for a
// block behind the place where the text begins.
template <unsigned N> struct TextBlock {
  char text[N];
  uint8_t length;
};

constexpr unsigned kTextBlock = 8;
using BlockText = TextBlock<kTextBlock>;

// A mnemonic and its separator where they are longer than a block (microMIPS's "jraddiusp"):
// stored only where an instruction's text begins, which has room for it.
constexpr unsigned kLongTextBlock = 16;
using LongBlockText = TextBlock<kLongTextBlock>;

// `head` followed by `tail` as a block; a text longer than the block does not compile.
template <typename Block = BlockText>
constexpr Block blockText(const char* head, const char* tail = "") {
  Block block{};
  const char* const parts[] = {head, tail};
  for (const char* part : parts)
    for (const char* c = part; *c != '\0'; ++c) {
      if (block.length == sizeof block.text) throw "text longer than a block";
      block.text[block.length++] = *c;
    }
  return block;
}

// Each of `kCount` rows' mnemonic (`mnemonic(i)`) and the separator before its operands
// (`separator(i)`) as one block, so that a line takes them in one move.
template <typename Block, size_t kCount> struct MnemonicTexts { Block text[kCount]; };

template <typename Block, size_t kCount, typename Mnemonic, typename Separator>
constexpr MnemonicTexts<Block, kCount> mnemonicTexts(Mnemonic mnemonic, Separator separator) {
  MnemonicTexts<Block, kCount> texts{};
  for (size_t i = 0; i < kCount; ++i)
    texts.text[i] = blockText<Block>(mnemonic(i), separator(i));
  return texts;
}

inline char* putChar(char* p, char c) {
  *p = c;
  return p + 1;
}

inline char* put(char* p, const char* text) {
  while (*text != '\0')
    *p++ = *text++;
  return p;
}

// A string literal, copied whole: its length is known where it is written.
template <unsigned N> char* putLiteral(char* p, const char (&text)[N]) {
  memcpy(p, text, N - 1);
  return p + (N - 1);
}

template <unsigned N> inline char* put(char* p, const TextBlock<N>& text) {
  memcpy(p, text.text, N);
  return p + text.length;
}

// "$" and the name of each register, by number.
struct RegisterTexts {
  BlockText text[32];
};
extern const RegisterTexts registerTexts;

// "$" and the register's name.
inline char* putRegister(char* p, uint32_t number) {
  return put(p, registerTexts.text[number & 0x1F]);
}

// The byte's two upper-case hexadecimal digits.
char* putHexByte(char* p, uint32_t byte);

// "0x" and four digits, as "0x%04X" writes it.
char* putHalf(char* p, uint32_t value);

// "0x" and eight digits, as "0x%08X" writes it: every digit at once, each nibble spread to a
// byte of its own and turned into its digit without a branch.
inline char* putWord(char* p, uint32_t value) {
  uint64_t x = value;
  x = (x | x << 16) & 0x0000FFFF0000FFFFu;
  x = (x | x << 8) & 0x00FF00FF00FF00FFu;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu; // byte i holds nibble i, counted from the lowest
  const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
  x += 0x3030303030303030u + 7 * letters; // '0' + nibble, and 'A' - '0' - 10 more for A to F
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  x = __builtin_bswap64(x); // the highest digit first in memory
#endif
  p[0] = '0';
  p[1] = 'x';
  memcpy(p + 2, &x, sizeof x);
  return p + 10;
}

// Upper-case hexadecimal without leading zeros, as "%X" writes it.
char* putHex(char* p, uint32_t value);

// `value` in decimal, as "%u" writes it.
char* putUnsigned(char* p, uint32_t value);

// Decimal with a minus sign when negative, as "%d" writes it.
char* putSigned(char* p, int value);

// The operands the three instruction sets share ------------------------------------------------

inline char* putComma(char* p) {
  return putChar(p, ',');
}

// "$a,$b" and "$a,$b,$c".
inline char* putRegisterPair(char* p, uint32_t first, uint32_t second) {
  return putRegister(putComma(putRegister(p, first)), second);
}
inline char* putRegisterTriple(char* p, uint32_t first, uint32_t second, uint32_t third) {
  return putRegister(putComma(putRegisterPair(p, first, second)), third);
}

// An added immediate as addiu shows it: "0x%04X (%d)".
inline char* putArithmetic(char* p, int value) {
  p = putLiteral(putHalf(p, static_cast<uint32_t>(value) & 0xFFFF), " (");
  return putChar(putSigned(p, value), ')');
}

// "offset($base)", the offset in decimal, as the compressed sets show their memory operands.
inline char* putDecimalOffset(char* p, int offset, uint32_t base) {
  return putChar(putRegister(putChar(putSigned(p, offset), '('), base), ')');
}
