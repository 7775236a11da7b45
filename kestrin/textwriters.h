// Writers of the listing's text fields. Each puts its text at `p` and returns where it ends; no
// text is terminated, the callers that hand a string on do that once.
#pragma once

#include <cstdint>
#include <cstring>

// The registers' names as the listing writes them, by number.
extern const char* const reg[32];

inline char* putChar(char* p, char c) {
  *p = c;
  return p + 1;
}

inline char* put(char* p, const char* text) {
  while (*text != '\0')
    *p++ = *text++;
  return p;
}

// "$" and the register's name.
char* putRegister(char* p, uint32_t number);

// The byte's two upper-case hexadecimal digits.
char* putHexByte(char* p, uint32_t byte);

// "0x" and four digits, as "0x%04X" writes it.
char* putHalf(char* p, uint32_t value);

// "0x" and eight digits, as "0x%08X" writes it.
char* putWord(char* p, uint32_t value);

// Upper-case hexadecimal without leading zeros, as "%X" writes it.
char* putHex(char* p, uint32_t value);

// `value` in decimal, as "%u" writes it.
char* putUnsigned(char* p, uint32_t value);

// Decimal with a minus sign when negative, as "%d" writes it.
char* putSigned(char* p, int value);
