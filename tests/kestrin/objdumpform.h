// The form in which the decoder tests compare kestrin's text with GNU objdump's: the mnemonic,
// then each register as "r<n>" and each number as "#<value>", however either tool wrote it.
// The rules of one instruction set (its aliases, register runs, PC-relative operands) stay in
// that set's test.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

struct Normal {
  std::string mnemonic;              // "" when it is no instruction
  std::vector<std::string> operands; // "r5" for a register, "#-12" for a number, else as printed
  bool operator==(const Normal& other) const {
    return mnemonic == other.mnemonic && operands == other.operands;
  }
};

inline std::string show(const Normal& normal) {
  std::string text = normal.mnemonic.empty() ? "(not an instruction)" : normal.mnemonic;
  for (size_t i = 0; i < normal.operands.size(); ++i)
    text += (i == 0 ? " " : ",") + normal.operands[i];
  return text;
}

inline constexpr const char* kAbiNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", // 0-7
    "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7", // 8-15
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", // 16-23
    "t8",   "t9", "k0", "k1", "gp", "sp", "s8", "ra", // 24-31
};

inline std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A register by its ABI name, with or without "$" ("fp" is "s8" to objdump); -1 when it is none.
inline int abiRegisterNumber(const std::string& text) {
  const std::string name = !text.empty() && text[0] == '$' ? text.substr(1) : text;
  if (name == "fp") return 30;
  for (int i = 0; i < 32; ++i)
    if (name == kAbiNames[i]) return i;
  return -1;
}

// A register by its ABI name or as "$n"; -1 when it is none.
inline int registerNumber(const std::string& text) {
  const int named = abiRegisterNumber(text);
  if (named >= 0) return named;
  if (text.size() > 1 && text[0] == '$' && isdigit(static_cast<unsigned char>(text[1]))) {
    char* end = nullptr;
    const long number = strtol(text.c_str() + 1, &end, 10);
    if (*end == '\0' && number < 32) return static_cast<int>(number);
  }
  return -1;
}

// A number in decimal or hexadecimal ("0x", or none when `bareHex`), signed or not.
inline bool parseNumber(const std::string& text, bool bareHex, long long* value) {
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  std::string digits = negative ? text.substr(1) : text;
  int base = bareHex ? 16 : 10;
  if (digits.rfind("0x", 0) == 0) {
    digits = digits.substr(2);
    base = 16;
  }
  if (digits.empty()) return false;
  char* end = nullptr;
  const long long magnitude = strtoll(digits.c_str(), &end, base);
  if (*end != '\0') return false;
  *value = negative ? -magnitude : magnitude;
  return true;
}
